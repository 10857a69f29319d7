/*
 * Turns the command line into a Parsed: filled Options with leave to grade, or an exit status with
 * the text to print. argv is scanned twice by hand around CLI11: first for arguments that read as
 * options but name existing files, then, once the app's options are declared, for unknown ones.
 * app.parse then writes straight into the fields of Options, and check_submissions applies the
 * rules that span several options and fills in the defaults that depend on them. Errors thrown
 * from the second scan on end in one catch, which makes them a message and a status.
 */
#include "cli/options.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include "course/course.h"
#include "course/limits.h"
#include "grading/submission_files.h"
#include "report/gradescope.h"
#include "report/outputs.h"
#include "report/terminal_text.h"

namespace dbgrade {

namespace {

// Stands for every failed parse: CLI11's own codes are folded into it at the end of parse_options.
constexpr int kUsageError = 2;

// CLI11's check that a number lies within `b`, for an option of type T.
template <typename T>
CLI::Range within(const NumberBounds& b) {
  // Range reads the text as the type of its arguments, so the casts decide how the value is
  // parsed: with int, "1.5" is refused. Both ends are allowed values.
  return CLI::Range(static_cast<T>(b.least), static_cast<T>(b.most));
}

// "" for a number of seconds the check's cap can be: finite, above 0, at
// most a day. NaN, infinities and 0 would make it no cap or no check.
std::string positive_seconds(const std::string& text) {
  double seconds = 0;
  try {
    size_t used = 0;
    seconds = std::stod(text, &used);
    // stod stops at the first character it cannot use and succeeds all the same: "5s" gives 5 with
    // used 1 of 2, so the length tells the leftover apart.
    if (used != text.size()) return text + ": not a number of seconds";
  } catch (const std::exception&) {
    // stod throws both for text with no number in it and for one too large for a double, such as
    // "1e999".
    return text + ": not a number of seconds";
  }
  // NaN compares false with both limits, so isfinite has to be asked as well.
  if (!std::isfinite(seconds) || seconds <= 0 ||
      seconds > static_cast<double>(bounds::kMostCheckSeconds)) {
    return text + ": not in (0, " + std::to_string(bounds::kMostCheckSeconds) + "] seconds";
  }
  return "";
}

// "" for a directory or an archive, else why the path cannot be graded.
std::string not_a_directory(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + ": no such directory";
  // The name counts only for a regular file: a directory called "a.zip" goes on to the next test
  // and passes as a directory. stat follows links, so a link is judged by what it points to.
  if (S_ISREG(st.st_mode) && is_archive_name(path)) return "";
  if (!S_ISDIR(st.st_mode)) return path + ": not a directory, nor a .zip, .tar or .tar.gz archive";
  return "";
}

// Declared ahead of its definition because unknown_option calls it.
bool reads_as_option(const std::string& arg);

// The first argument before "--" that looks like an option but is none of
// `app`'s, named with the nearest one when one is near; "" when there is none.
// CLI11 would otherwise take it for a SUBMISSION, or its value for one.
std::string unknown_option(const CLI::App& app, int argc, const char* const* argv) {
  // Names are kept with their dashes, to be compared with arguments as typed. SUBMISSION is
  // positional and has neither long nor short names, so it adds nothing.
  std::vector<std::string> known;
  std::vector<std::string> with_value;  // those whose value is the next argument
  for (const CLI::Option* option : app.get_options()) {
    std::vector<std::string> names;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    known.insert(known.end(), names.begin(), names.end());
    // Flags expect no value and have a minimum of 0, so the argument after one is examined in its
    // own right.
    if (option->get_expected_min() > 0)
      with_value.insert(with_value.end(), names.begin(), names.end());
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (!reads_as_option(arg)) continue;
    // Without "=", find gives npos and substr keeps the whole argument.
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(known.begin(), known.end(), name) != known.end()) {
      // The value is in the next argument only when "=" is absent. For "--out --odd" the name is
      // as long as the argument, so "--odd" is skipped as the value; for "--out=grades" it is
      // shorter and the next argument is still examined.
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

// Whether CLI11 reads `arg` as an option, as it tells them apart:
// "--NAME" or "--NAME=VALUE", and "-X..." unless X is a digit (no option is
// named by one, so "-1" is a value).
bool reads_as_option(const std::string& arg) {
  std::string name;
  std::string rest;
  // The long form is tried first. name[0] is read only after split_short succeeded, which is when
  // it holds the option's letter.
  if (CLI::detail::split_long(arg, name, rest)) return true;
  return CLI::detail::split_short(arg, name, rest) && (name[0] < '0' || name[0] > '9');
}

// The first argument before "--" that would be read as an option while a
// file or folder here has its very name: a class given as "*" in a folder
// that holds one named "--no-sandbox" or "--out=..". "" when there is none.
std::string option_named_like_a_file(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") break;
    struct stat st {};
    // lstat takes the whole argument, "=" and value included, as a path from the current
    // directory, and also finds a link whose target is gone. Arguments that do not read as options
    // are never looked up, so an ordinary submission path cannot stop the run here.
    if (reads_as_option(arg) && lstat(arg.c_str(), &st) == 0) return arg;
  }
  return "";
}

// The one-submission route `o` takes, as its option is named.
std::string route_name(const Options& o) {
  // Call it only when one_submission(o) holds: with no route set it would still answer
  // --github-classroom.
  if (o.gradescope) return "--gradescope";
  return o.prairielearn ? "--prairielearn" : "--github-classroom";
}

// --replay stands alone: neither SUBMISSION nor --gradescope goes with it.
void check_replay(const Options& o) {
  if (o.replay.empty()) return;
  if (o.gradescope) {
    throw CLI::ValidationError("--replay", "and --gradescope cannot be given together");
  }
  // one_submission also covers --gradescope, but that is ruled out above, so route_name gives one
  // of the other two.
  if (one_submission(o)) {
    throw CLI::ValidationError("--replay", "and " + route_name(o) + " cannot be given together");
  }
  if (!o.submissions.empty()) {
    throw CLI::ValidationError("--replay", "replays a graded submission, not SUBMISSION");
  }
}

// At most one route; --github-classroom grades the one SUBMISSION given and
// writes beside FILE unless --out says where; --prairielearn grades the
// grading root's student/ into its results/.
void check_routes(Options& o, bool out_given) {
  // Each route counts as 0 or 1, so --gradescope with --prairielearn makes 2 and is refused, while
  // none at all passes.
  if (static_cast<int>(o.gradescope) + static_cast<int>(!o.github_classroom.empty()) +
          static_cast<int>(o.prairielearn) >
      1) {
    throw CLI::ValidationError("--gradescope, --github-classroom and --prairielearn",
                               "grade for one platform: give one of them");
  }
  if (!o.github_classroom.empty()) {
    // Refuses none as well as several: this route has no default submission to fall back on.
    if (o.submissions.size() != 1) {
      throw CLI::ValidationError("--github-classroom", "grades one SUBMISSION, not " +
                                                           std::to_string(o.submissions.size()));
    }
    const std::filesystem::path file = o.github_classroom;
    // "out/result.json" gives "out". A bare "result.json" has no parent path, which would leave an
    // empty string, so "." stands for the current folder.
    if (!out_given) o.out = file.has_parent_path() ? file.parent_path().string() : ".";
  }
  if (o.prairielearn) {
    // Tested before the path below is filled in; from then on the list is never empty.
    if (!o.submissions.empty()) {
      throw CLI::ValidationError("--prairielearn",
                                 "grades the grading root's student/, not SUBMISSION");
    }
    // Not checked here: files that are missing are PrairieLearn's result
    // too ("not gradable"), written like any other.
    o.submissions = {prairielearn_root() + "/student"};
    if (!out_given) o.out = prairielearn_root() + "/results";
  }
}

// Checked here, not by CLI11: whether SUBMISSION is required depends on
// --gradescope, which has a default for it (as --out has, unless given).
void check_submissions(Options& o, bool out_given) {
  // Runs before the --rescore branch returns, so --replay's conflicts are reported first whatever
  // else is given.
  check_replay(o);
  if (o.rescore) {
    if (o.gradescope) {
      throw CLI::ValidationError("--rescore", "and --gradescope cannot be given together");
    }
    if (one_submission(o)) {
      throw CLI::ValidationError("--rescore", "and " + route_name(o) + " cannot be given together");
    }
    if (!o.replay.empty()) {
      throw CLI::ValidationError("--rescore", "and --replay cannot be given together");
    }
    if (!o.submissions.empty()) {
      throw CLI::ValidationError("--rescore", "scores the class in --out again, not SUBMISSION");
    }
    // Leaves before the SUBMISSION requirement at the end, which the empty list demanded here
    // would fail.
    return;
  }
  // Has to come before the --gradescope branch, which takes for granted that no other route is
  // set.
  check_routes(o, out_given);
  if (o.gradescope) {
    if (o.submissions.empty()) {
      o.submissions = {kGradescopeSubmission};
      // The validator on SUBMISSION sees only values from the command line, so the default path is
      // put through the same check by hand.
      const std::string problem = not_a_directory(kGradescopeSubmission);
      if (!problem.empty()) throw CLI::ValidationError("SUBMISSION", problem);
    }
    if (o.submissions.size() > 1) {
      throw CLI::ValidationError(
          "--gradescope", "grades one submission, not " + std::to_string(o.submissions.size()));
    }
    if (!out_given) o.out = kGradescopeResults;
  } else if (o.submissions.empty() && !one_submission(o) && !o.check_sandbox && !o.print_course &&
             o.replay.empty()) {
    // Reached when nothing replaces the submissions: a platform route, --check-sandbox,
    // --print-course and --replay each lift the requirement, as does --rescore by returning
    // earlier.
    throw CLI::RequiredError("SUBMISSION");
  }
}

}  // namespace

std::string prairielearn_root() {
  const char* env = std::getenv("PRAIRIELEARN_ROOT");
  // Unset, empty and relative values all give the default: "grade" is ignored, "/tmp/g" is
  // returned as it is. The null test must stay in front of the dereference.
  return env != nullptr && *env == '/' ? std::string(env) : kPrairieLearnRoot;
}

Parsed parse_options(int argc, const char* const* argv, const std::string& version) {
  Parsed parsed;
  // CLI11 keeps references to these fields and writes them during app.parse, so `o` must stay an
  // alias of what is returned; a copy would leave the result at its defaults.
  Options& o = parsed.options;
  // Read as an option it would change how the whole class is graded, and
  // the submission of that name would drop out unseen.
  const std::string ambiguous = option_named_like_a_file(argc, argv);
  // Returned before the app exists, so this message does not pass through the catch below and gets
  // no --help hint.
  if (!ambiguous.empty()) {
    parsed.action = Parsed::Action::kExit;
    parsed.exit_status = kUsageError;
    parsed.message = "dbtable-grade: " + printable(ambiguous) +
                     " is an option and also the name of a file or folder here; put -- before "
                     "the submissions (dbtable-grade --out grades -- submissions/*) or name "
                     "them ./*\n";
    return parsed;
  }
  CLI::App app(
      "Grades db_table submissions: builds each against the grader's scenarios and runs every\n"
      "scenario in a sandboxed process of its own, with a time, memory and output limit.\n"
      "Each SUBMISSION is a directory or an archive (.zip, .tar, .tar.gz) holding database.h,\n"
      "exceptions.h and database.cpp, at its top or in a folder below; a directory given alone\n"
      "whose folders and archives hold two or more such sets is a class, each of them a "
      "submission.",
      "dbtable-grade");
  // CLI11 runs the check on each value given and takes an empty string as a pass, any other as the
  // error text.
  app.add_option("SUBMISSION", o.submissions,
                 "Submission directories or archives, or one class directory, graded in order")
      ->check(CLI::Validator(not_a_directory, "PATH", "directory or archive"));
  // The pointer is kept for its count(), which later tells a given --out from the default.
  CLI::Option* out_option =
      app.add_option("--out", o.out, "Output directory")->capture_default_str();
  // The default of 0 means one per core, so the help text says so in words instead of capturing
  // the 0. The range applies only to a value given, and the default never goes through it.
  app.add_option(
         "--jobs", o.jobs,
         "Tasks at a time: a build, or a scenario's run of two boxes (default: one per core)")
      ->check(within<int>(bounds::kJobs));
  app.add_option("--timeout", o.timeout_seconds, "Wall-clock limit per scenario, whole seconds")
      ->capture_default_str()
      ->check(within<int>(bounds::kTimeout));
  app.add_option("--memory", o.memory_mib,
                 "Memory of each box, MiB: its processes' total, and each one's address space")
      ->capture_default_str()
      ->check(within<int>(bounds::kMemory));
  app.add_option("--output-limit", o.output_limit_kib, "Output kept per scenario, KiB")
      ->capture_default_str()
      ->check(within<int>(bounds::kOutputLimit));
  app.add_option("--processes", o.processes, "Processes and threads of each box")
      ->capture_default_str()
      ->check(within<int>(bounds::kProcesses));
  app.add_option("--cpu", o.cpu_seconds,
                 "CPU time of each box, summed over its processes, seconds (default: --timeout)")
      ->check(within<int>(bounds::kCpu));
  app.add_option("--build-memory", o.build_memory_mib,
                 "Memory of each build, MiB; builds at once stay within the grader's memory")
      ->capture_default_str()
      ->check(within<int>(bounds::kBuildMemory));
  app.add_flag("--no-sandbox", o.no_sandbox, "Run with the limits alone, without bubblewrap");
  // Kept so that --cache-dir can exclude it; giving both is refused in either order.
  CLI::Option* no_cache_option = app.add_flag(
      "--no-cache", o.no_cache, "Compile every submission, neither reading nor writing the cache");
  app.add_option("--cache-dir", o.cache_dir,
                 "The build cache's directory (default $XDG_CACHE_HOME/dbtable-grade,\n"
                 "else ~/.cache/dbtable-grade)")
      ->excludes(no_cache_option);
  app.add_option("--junit", o.junit, "Also write the results as JUnit XML to this file");
  app.add_flag("--gradescope", o.gradescope,
               std::string("Grade one SUBMISSION (default ") + kGradescopeSubmission +
                   ")\ninto results.json in --out (default " + kGradescopeResults + ")");
  app.add_option("--github-classroom", o.github_classroom,
                 "Grade one SUBMISSION into FILE, the JSON GitHub Classroom's autograding\n"
                 "reporter reads (base64-encode it into the step's output `result`)")
      ->type_name("FILE");
  app.add_flag("--prairielearn", o.prairielearn,
               std::string("Grade PrairieLearn's student/ of the grading root (default ") +
                   kPrairieLearnRoot + ", or $PRAIRIELEARN_ROOT)\ninto its results/results.json");
  std::vector<std::string> visibilities(std::begin(kGradescopeVisibilities),
                                        std::end(kGradescopeVisibilities));
  app.add_option("--gradescope-visibility", o.gradescope_visibility,
                 "Visibility of the results and of the scenarios' tests in results.json")
      ->capture_default_str()
      ->check(CLI::IsMember(visibilities));
  app.add_option("--gradescope-check-visibility", o.gradescope_check_visibility,
                 "Visibility of the differential check's test in results.json")
      ->capture_default_str()
      ->check(CLI::IsMember(visibilities));
  // write_gradescope_outputs looks the chosen word up in this same array and turns its index into
  // a CheckDetail. Taking the accepted words from it keeps each of them findable there.
  const std::vector<std::string> details(std::begin(kCheckDetails), std::end(kCheckDetails));
  app.add_option("--gradescope-check-detail", o.gradescope_check_detail,
                 "What the differential check's test shows of a difference: all (the\n"
                 "counterexample), call (the call, expected and got) or differs (that alone)")
      ->capture_default_str()
      ->check(CLI::IsMember(details));
  app.add_option("--explore-sequences", o.explore_sequences,
                 "Sequences the differential check tries per submission")
      ->capture_default_str()
      ->check(within<size_t>(bounds::kSequences));
  // Has its own check because the range is open at its lower end: 0.5 passes, 0 does not.
  app.add_option("--explore-seconds", o.explore_seconds,
                 "Cap on the differential check's wall-clock time per submission, seconds;\n"
                 "a check it stops is reported unfinished")
      ->capture_default_str()
      ->check(CLI::Validator(positive_seconds, "SECONDS", "seconds"));
  // Parsed into a plain integer and copied to the optional after the parse, and only when given,
  // so that an absent seed stays distinct from a seed of 0.
  uint64_t seed = 0;
  CLI::Option* seed_option =
      app.add_option("--explore-seed", seed, "Seed of the differential check (default: random)");
  app.add_flag("--no-explore", o.no_explore, "Skip the differential check");
  app.add_flag("--explore-decisions", o.explore_decisions,
               "Let the differential check also try the inputs of README's behaviour decisions");
  CLI::Option* fresh_option = app.add_flag(
      "--fresh", o.fresh, "Start the class in --out over: remove what dbtable-grade wrote there");
  CLI::Option* resume_option =
      app.add_flag("--resume", o.resume,
                   "Keep each result whose sources, options and seed are unchanged; grade the rest")
          ->excludes(fresh_option);
  // Together with --resume excluding --fresh, these two make the three options exclusive in every
  // pair.
  app.add_flag("--rescore", o.rescore,
               "Score the class in --out again from its records, under the course's points and "
               "visibility: nothing is built or run")
      ->excludes(fresh_option)
      ->excludes(resume_option);
  app.add_option("--starter", o.starter,
                 "The code handed out to every student: left out of the similarity hints")
      ->check(CLI::ExistingFile);
  app.add_option("--similarity-threshold", o.similarity_threshold,
                 "Share of shared fingerprints at which a pair is listed as similar")
      ->capture_default_str()
      ->check([](const std::string& text) {
        // Range alone lets "nan" through.
        try {
          const double v = std::stod(text);
          // Written as what is accepted, so NaN, which fails both comparisons, is refused.
          return v >= 0 && v <= 1 ? std::string() : "must be a share from 0 to 1";
        } catch (const std::exception&) {
          return std::string("must be a share from 0 to 1");
        }
      });
  // Only the path is stored: unlike --starter, it is not tested for existence here.
  app.add_option("--course", o.course,
                 "The course's settings: points, visibility, limits, the check's budget (TOML)");
  app.add_flag("--print-course", o.print_course,
               "Print every course setting at its default, as a course file to edit");
  app.add_flag("--publish", o.publish,
               "The grades are published: feedback also holds what the course shows\n"
               "after_due_date or after_published");
  app.add_option("--roster", o.roster,
                 "CSV of submission,student(,name,email,...): also write gradebook.csv");
  app.add_option("--gradebook-layout", o.gradebook_layout,
                 "The layout of gradebook.csv: canvas, moodle or moodle-worksheet")
      ->capture_default_str()
      ->check(CLI::IsMember({"canvas", "moodle", "moodle-worksheet"}));
  app.add_option("--gradebook-assignment", o.gradebook_assignment,
                 "The name of gradebook.csv's column of points; Canvas's \"Title (id)\" fills "
                 "that assignment")
      ->capture_default_str();
  app.add_flag(
      "--check-sandbox", o.check_sandbox,
      "Report what this machine allows a sandbox, item by item; exit 0 with full isolation");
  // Its conflicts are not declared with excludes but tested in check_replay, after the parse.
  app.add_option("--replay", o.replay,
                 "Build OUT/NAME/counterexample.cpp against submission NAME's sources and run it\n"
                 "in the grader's boxes; exit 1 if it still differs, 0 if it matches")
      ->type_name("OUT/NAME");
  app.add_flag("--quiet", o.quiet, "Print no progress on standard error");
  // --version and --help leave app.parse as exceptions too, with code 0, and reach the catch below
  // like an error.
  app.set_version_flag("--version", "dbtable-grade " + version);
  app.footer(
      "Example, a class in submissions/ (after --, nothing is read as an option):\n"
      "  dbtable-grade --out grades -- submissions/*");
  try {
    // Runs before app.parse, so an unknown option is reported even when --help is also given.
    const std::string unknown = unknown_option(app, argc, argv);
    if (!unknown.empty()) throw CLI::ExtrasError(unknown, CLI::ExitCodes::ExtrasError);
    app.parse(argc, argv);
    for (const CLI::Option* option : app.get_options()) {
      // Counts what was typed, even a value equal to the default, because a course file must not
      // override it. SUBMISSION has no long name and is left out.
      if (option->count() > 0 && !option->get_lnames().empty()) {
        o.given.insert("--" + option->get_lnames().front());
      }
    }
    // The value of `out` cannot show whether it was given, since "--out grades" equals the
    // default; hence the count.
    check_submissions(o, out_option->count() > 0);
    if (seed_option->count() > 0) o.explore_seed = seed;
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    // exit() writes help and version text to the first stream and errors to the second, and
    // nothing is printed here: the text goes to the caller in `message`.
    const int status = app.exit(e, out, err);
    // The options may be partly filled by now, as the parse and the checks write to them before
    // they throw; they mean nothing with kExit.
    parsed.action = Parsed::Action::kExit;
    // A failed validation, 105 in CLI11, becomes 2 like the others.
    parsed.exit_status = status == 0 ? 0 : kUsageError;
    parsed.message = status == 0 ? out.str() : "dbtable-grade: " + err.str();
    // Added only where the text does not mention --help yet, to keep the hint from showing twice.
    if (status != 0 && parsed.message.find("--help") == std::string::npos) {
      parsed.message += "Run with --help for more information.\n";
    }
  }
  return parsed;
}

}  // namespace dbgrade
