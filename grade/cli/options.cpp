#include "cli/options.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <sstream>

#include "grading/submission_files.h"
#include "report/gradescope.h"
#include "report/terminal_text.h"

namespace dbgrade {

namespace {

constexpr int kMaxJobs = 1024;
constexpr int kMaxTimeout = 24 * 60 * 60;
constexpr int kMinMemoryMib = 16;
constexpr int kMaxMemoryMib = 1 << 20;
constexpr int kMaxOutputKib = 1 << 20;
constexpr int kMaxProcesses = 4096;
constexpr int kUsageError = 2;

// "" for a directory or an archive, else why the path cannot be graded.
std::string not_a_directory(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + ": no such directory";
  if (S_ISREG(st.st_mode) && is_archive_name(path)) return "";
  if (!S_ISDIR(st.st_mode)) return path + ": not a directory, nor a .zip, .tar or .tar.gz archive";
  return "";
}

// How many single-character edits make `a` into `b`.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The name of `known` nearest to `name`: within a third of its length in
// edits, at least one; "" when none is that near.
std::string nearest(const std::string& name, const std::vector<std::string>& known) {
  const size_t near = std::max<size_t>(1, name.size() / 3);
  std::string best;
  size_t best_distance = near + 1;
  for (const std::string& k : known) {
    const size_t d = edit_distance(name, k);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

// The first argument before "--" that looks like an option but is none of
// `app`'s, named with the nearest one when one is near; "" when there is none.
// CLI11 would otherwise take it for a SUBMISSION, or its value for one.
std::string unknown_option(const CLI::App& app, int argc, const char* const* argv) {
  std::vector<std::string> known;
  std::vector<std::string> with_value;  // those whose value is the next argument
  for (const CLI::Option* option : app.get_options()) {
    std::vector<std::string> names;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    known.insert(known.end(), names.begin(), names.end());
    if (option->get_expected_min() > 0)
      with_value.insert(with_value.end(), names.begin(), names.end());
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(known.begin(), known.end(), name) != known.end()) {
      const bool takes_next =
          name.size() == arg.size() &&
          std::find(with_value.begin(), with_value.end(), name) != with_value.end();
      if (takes_next) ++i;
      continue;
    }
    std::string message = "unknown option " + printable(name);
    const std::string best = nearest(name, known);
    if (!best.empty()) message += "; did you mean " + best + "?";
    return message;
  }
  return "";
}

}  // namespace

Parsed parse_options(int argc, const char* const* argv, const std::string& version) {
  Parsed parsed;
  Options& o = parsed.options;
  CLI::App app(
      "Grades db_table submissions: builds each against the grader's scenarios and runs every\n"
      "scenario in a sandboxed process of its own, with a time, memory and output limit.\n"
      "Each SUBMISSION is a directory or an archive (.zip, .tar, .tar.gz) holding database.h,\n"
      "exceptions.h and database.cpp, at its top or in a folder below; a directory given alone\n"
      "whose folders and archives hold two or more such sets is a class, each of them a "
      "submission.",
      "dbtable-grade");
  app.add_option("SUBMISSION", o.submissions,
                 "Submission directories or archives, or one class directory, graded in order")
      ->check(CLI::Validator(not_a_directory, "PATH", "directory or archive"));
  CLI::Option* out_option =
      app.add_option("--out", o.out, "Output directory")->capture_default_str();
  app.add_option("--jobs", o.jobs, "Processes at a time (default: one per core)")
      ->check(CLI::Range(1, kMaxJobs));
  app.add_option("--timeout", o.timeout_seconds, "Wall-clock limit per scenario, whole seconds")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxTimeout));
  app.add_option("--memory", o.memory_mib, "Address space per scenario, MiB")
      ->capture_default_str()
      ->check(CLI::Range(kMinMemoryMib, kMaxMemoryMib));
  app.add_option("--output-limit", o.output_limit_kib, "Output kept per scenario, KiB")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxOutputKib));
  app.add_option("--processes", o.processes, "Processes and threads per scenario")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxProcesses));
  app.add_option("--cpu", o.cpu_seconds,
                 "CPU time per scenario, summed over its processes, seconds (default: --timeout)")
      ->check(CLI::Range(1, kMaxTimeout));
  app.add_flag("--no-sandbox", o.no_sandbox, "Run with the limits alone, without bubblewrap");
  app.add_option("--junit", o.junit, "Also write the results as JUnit XML to this file");
  app.add_flag("--gradescope", o.gradescope,
               std::string("Grade one SUBMISSION (default ") + kGradescopeSubmission +
                   ")\ninto results.json in --out (default " + kGradescopeResults + ")");
  std::vector<std::string> visibilities(std::begin(kGradescopeVisibilities),
                                        std::end(kGradescopeVisibilities));
  app.add_option("--gradescope-visibility", o.gradescope_visibility,
                 "Visibility of the results and tests in results.json")
      ->capture_default_str()
      ->check(CLI::IsMember(visibilities));
  app.add_option("--explore-seconds", o.explore_seconds,
                 "Budget of the differential check per submission, seconds")
      ->capture_default_str()
      ->check(CLI::Range(0.0, static_cast<double>(kMaxTimeout)));
  uint64_t seed = 0;
  CLI::Option* seed_option =
      app.add_option("--explore-seed", seed, "Seed of the differential check (default: random)");
  app.add_flag("--no-explore", o.no_explore, "Skip the differential check");
  app.add_flag("--explore-decisions", o.explore_decisions,
               "Let the differential check also try the inputs of README's behaviour decisions");
  app.add_flag(
      "--check-sandbox", o.check_sandbox,
      "Report what this machine allows a sandbox, item by item; exit 0 with full isolation");
  app.add_flag("--quiet", o.quiet, "Print no progress on standard error");
  app.set_version_flag("--version", "dbtable-grade " + version);
  try {
    const std::string unknown = unknown_option(app, argc, argv);
    if (!unknown.empty()) throw CLI::ExtrasError(unknown, CLI::ExitCodes::ExtrasError);
    app.parse(argc, argv);
    // Checked here, not by CLI11: whether SUBMISSION is required depends on
    // --gradescope, which has a default for it.
    if (o.gradescope) {
      if (o.submissions.empty()) {
        o.submissions = {kGradescopeSubmission};
        const std::string problem = not_a_directory(kGradescopeSubmission);
        if (!problem.empty()) throw CLI::ValidationError("SUBMISSION", problem);
      }
      if (o.submissions.size() > 1) {
        throw CLI::ValidationError(
            "--gradescope", "grades one submission, not " + std::to_string(o.submissions.size()));
      }
      if (out_option->count() == 0) o.out = kGradescopeResults;
    } else if (o.submissions.empty() && !o.check_sandbox) {
      throw CLI::RequiredError("SUBMISSION");
    }
    if (seed_option->count() > 0) o.explore_seed = seed;
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(e, out, err);
    parsed.action = Parsed::Action::kExit;
    parsed.exit_status = status == 0 ? 0 : kUsageError;
    parsed.message = status == 0 ? out.str() : "dbtable-grade: " + err.str();
    if (status != 0 && parsed.message.find("--help") == std::string::npos) {
      parsed.message += "Run with --help for more information.\n";
    }
  }
  return parsed;
}

}  // namespace dbgrade
