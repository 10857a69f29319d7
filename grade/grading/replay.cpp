#include "grading/replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/fd.h"
#include "grading/sources.h"
#include "grading/submission_files.h"
#include "model/identity.h"
#include "report/terminal_text.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "counterexample";
constexpr uint64_t kMiB = uint64_t{1} << 20U;
// The largest program a compiler's box may hand on to the box that runs it.
constexpr size_t kMaxProgramBytes = size_t{512} << 20U;

// Copies the program the compiler's box made in `from` (a folder that box
// could write) into `to`, following no link: a program it swapped for a
// link to a file of the grader's is refused, never copied for the next box
// to read. Throws std::runtime_error.
void copy_built_program(const std::string& from, const std::string& to) {
  const Fd in_dir(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const Fd out_dir(open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const Fd in(in_dir.valid()
                  ? openat(in_dir.get(), kProgram, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                  : -1);
  struct stat st {};
  if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || !out_dir.valid()) {
    throw std::runtime_error("the compiler's box made no program " + from + "/" + kProgram +
                             " (a link is not followed)");
  }
  const Fd out(openat(out_dir.get(), kProgram, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IXUSR));
  if (!out.valid()) {
    throw std::runtime_error("cannot copy the program into " + to + ": " + std::strerror(errno));
  }
  const std::string why = copy_contents(in.get(), out.get(), kMaxProgramBytes);
  if (!why.empty()) throw std::runtime_error("the program " + from + "/" + kProgram + " " + why);
}

// A directory that only this process (or the box it is given to) enters.
void make_private_dir(const std::string& dir) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
}

// A directory that boxes under other uids may pass through but not list.
void make_passable_dir(const std::string& dir) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  return line;
}

// Compiles the counterexample (in `dir`) with the copy's database.cpp into
// `bin`, in the compiler's box; throws std::runtime_error with the log when
// it does not build.
void build_counterexample(const Runner& runner, const BuildSettings& settings,
                          const std::string& copy_dir, const std::string& program_dir,
                          const std::string& bin_dir, const std::string& tmp_dir) {
  if (!settings.compiler_refused.empty()) throw std::runtime_error(settings.compiler_refused);
  const Sandbox& sandbox = runner.sandbox();
  const Mount copy{copy_dir, "/grade/submission", false};
  const Mount program{program_dir, "/grade/counterexample", false};
  const Mount bin{bin_dir, "/grade/bin", true};
  Request request;
  request.command = settings.compiler;
  request.command.insert(
      request.command.end(),
      {"-std=c++17", "-O2", "-I" + sandbox.view(copy), "-o", sandbox.view(bin) + "/" + kProgram,
       sandbox.view(program) + "/counterexample.cpp", sandbox.view(copy) + "/database.cpp"});
  request.mounts = {copy, program, bin};
  for (const Mount& m : settings.compiler_mounts) request.mounts.push_back(m);
  request.scratch = tmp_dir;
  request.box_owned = {copy_dir, program_dir, bin_dir, tmp_dir};
  request.limits = settings.limits;
  const std::string command = joined(request.command);  // running the request consumes it
  const Outcome outcome = runner.run(std::move(request));
  if (outcome.end == Outcome::End::kError) throw std::runtime_error(outcome.error);
  if (outcome.end == Outcome::End::kExited && outcome.code == 0 &&
      fs::is_regular_file(bin_dir + "/" + kProgram)) {
    return;
  }
  std::string log = "$ " + command + "\n" + outcome.out + outcome.err;
  if (settings.limits.memory_bytes > 0 && compiler_ran_out_of_memory(outcome.out + outcome.err)) {
    log += "the compiler used more than " + std::to_string(settings.limits.memory_bytes / kMiB) +
           " MiB\n";
  }
  throw std::runtime_error("the counterexample does not build against the submission:\n" + log);
}

// How a run that did not exit with 0 or 1 ended, in words.
std::string ending(const Outcome& outcome, const Limits& limits) {
  switch (outcome.end) {
    case Outcome::End::kExited:
      return "it exited with status " + std::to_string(outcome.code);
    case Outcome::End::kSignaled: {
      const char* name = sigdescr_np(outcome.code);
      return "it was ended by signal " + std::to_string(outcome.code) +
             (name != nullptr ? std::string(" (") + name + ")" : "");
    }
    case Outcome::End::kTimedOut:
      return "it took longer than " + std::to_string(limits.timeout_seconds) + " s";
    case Outcome::End::kCpuLimit:
      return "it used more than " + std::to_string(limits.cpu_seconds) + " s of CPU time";
    case Outcome::End::kOutputLimit:
      return "it printed more than the output limit";
    case Outcome::End::kCancelled:
    case Outcome::End::kError:
      break;
  }
  return "it was stopped";
}

// The scenarios' limits that scores.json records under "limits"; unset
// when one of them is missing or not a number of its kind.
std::optional<Limits> recorded_limits(const nlohmann::json& doc) {
  if (!doc.contains("limits") || !doc["limits"].is_object()) return std::nullopt;
  const nlohmann::json& l = doc["limits"];
  for (const char* key : {"timeout_seconds", "cpu_seconds", "memory_bytes", "processes",
                          "open_files", "file_bytes", "tmp_bytes", "output_bytes", "error_bytes"}) {
    if (!l.contains(key) || !l[key].is_number_unsigned()) return std::nullopt;
  }
  Limits limits;
  limits.timeout_seconds = l["timeout_seconds"].get<int>();
  limits.cpu_seconds = l["cpu_seconds"].get<int>();
  limits.memory_bytes = l["memory_bytes"].get<uint64_t>();
  limits.processes = l["processes"].get<int>();
  limits.open_files = l["open_files"].get<int>();
  limits.file_bytes = l["file_bytes"].get<uint64_t>();
  limits.tmp_bytes = l["tmp_bytes"].get<uint64_t>();
  limits.output_bytes = l["output_bytes"].get<size_t>();
  limits.error_bytes = l["error_bytes"].get<size_t>();
  return limits;
}

}  // namespace

ReplayTarget find_replay_target(const std::string& graded) {
  const fs::path dir = fs::path(graded).lexically_normal();
  const fs::path name_part = dir.has_filename() ? dir.filename() : dir.parent_path().filename();
  const fs::path out = dir.has_filename() ? dir.parent_path() : dir.parent_path().parent_path();
  ReplayTarget target;
  target.name = name_part.string();
  if (!name_problem(target.name).empty()) {
    throw ReplayRefused(graded + ": not OUT/NAME, a submission's folder in an output directory");
  }
  const fs::path program = (out.empty() ? fs::path(".") : out) / target.name / "counterexample.cpp";
  std::error_code ec;
  if (!fs::is_regular_file(program, ec)) {
    throw ReplayRefused(program.string() +
                        " does not exist: the differential check found no difference for " +
                        target.name + " (or it was not graded in " + out.string() + ")");
  }
  target.counterexample = program.string();
  const fs::path scores = (out.empty() ? fs::path(".") : out) / "scores.json";
  std::ifstream in(scores);
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!in || doc.is_discarded() || !doc.is_object() || !doc.contains("submissions") ||
      !doc["submissions"].is_array()) {
    throw ReplayRefused("cannot read " + scores.string() +
                        ", which records where each graded submission is");
  }
  target.limits = recorded_limits(doc);
  for (const nlohmann::json& s : doc["submissions"]) {
    if (!s.is_object() || s.value("submission", "") != target.name) continue;
    target.submission = s.value("path", "");
    target.digest = s.value("sources_sha256", "");
  }
  if (target.submission.empty()) {
    throw ReplayRefused(scores.string() + " has no submission named " + target.name);
  }
  if (!fs::is_directory(target.submission, ec) && !fs::is_regular_file(target.submission, ec)) {
    throw ReplayRefused("the sources of " + target.name + " are gone: " + target.submission +
                        " is no longer a folder or an archive");
  }
  if (target.digest.empty()) {
    throw ReplayRefused(scores.string() + " records no digest of " + target.name +
                        "'s files, so they cannot be checked: grade it again");
  }
  return target;
}

int replay(const Runner& runner, const ReplaySettings& settings, const ReplayTarget& target,
           std::ostream& out, std::ostream& err) {
  const bool own_uids = runner.drops_root();
  const std::string& work = settings.work;
  if (own_uids) {
    make_passable_dir(work);
  } else {
    make_private_dir(work);
  }
  // The copy is made as a build makes it, and must be what was graded.
  const std::string copy = work + "/src";
  const SubmissionCopy copied = copy_submission(target.submission, copy, work + "/unpack");
  if (!copied.refused.empty() || copy_digest(copy, copied) != target.digest) {
    throw ReplayRefused("the sources in " + target.submission + " have changed since " +
                        target.name + " was graded: grade it again for a counterexample of " +
                        "what is there now");
  }
  const std::string program_dir = work + "/program";
  make_private_dir(program_dir);
  fs::copy_file(target.counterexample, program_dir + "/counterexample.cpp");
  const std::string bin_dir = work + "/bin";
  const std::string build_tmp = work + "/build-tmp";
  make_private_dir(bin_dir);
  make_private_dir(build_tmp);
  // Every name and path below is the submission's (its folder's name, where
  // its sources lie) and every byte its program printed: all of it goes to
  // a terminal through printable(), so none of it can move the cursor, set
  // the window's title or hide the rest of a line.
  err << "dbtable-grade: building " << printable(target.counterexample) << " against "
      << printable(target.submission)
      << (runner.sandbox().active() ? " in the compiler's sandbox" : " in the compiler's box")
      << "\n"
      << std::flush;
  build_counterexample(runner, settings.build, copy, program_dir, bin_dir, build_tmp);

  // Run as a scenario's library runs: its own copy of the program, under
  // the box's uid, with the scenarios' limits.
  const std::string scratch = work + "/run";
  make_private_dir(scratch);
  std::string run_bin = bin_dir;
  Request request;
  if (own_uids) {
    run_bin = scratch + "/bin";
    make_private_dir(run_bin);
    copy_built_program(bin_dir, run_bin);
    request.box_owned = {scratch};
  }
  const Mount bin{run_bin, "/grade/bin", false};
  request.command = {runner.sandbox().view(bin) + "/" + kProgram};
  request.mounts = {bin};
  for (const std::string& dir : settings.hidden) request.mounts.push_back({"", dir, false});
  request.scratch = scratch;
  request.limits = settings.run_limits;
  const Limits& limits = settings.run_limits;
  err << "dbtable-grade: running it"
      << (runner.sandbox().active() ? " in a scenario's sandbox" : " in a scenario's box")
      << " with the scenarios' limits (" << limits.timeout_seconds << " s of wall-clock time, "
      << limits.cpu_seconds << " s of CPU time, " << limits.memory_bytes / kMiB
      << " MiB of memory, " << limits.processes << " processes)\n"
      << std::flush;
  const Outcome outcome = runner.run(std::move(request));
  if (outcome.end == Outcome::End::kError) {
    throw std::runtime_error("cannot run the counterexample: " + outcome.error);
  }
  out << printable_lines(outcome.out) << std::flush;
  if (outcome.out_cut) out << "[cut at the output limit]\n";
  err << printable_lines(outcome.err);
  const bool exited = outcome.end == Outcome::End::kExited;
  if (exited && outcome.code == 0) {
    err << "dbtable-grade: " << printable(target.name)
        << " now matches the reference library here\n";
    return 0;
  }
  err << "dbtable-grade: " << printable(target.name) << " still differs";
  if (!exited || outcome.code != 1) err << ": " << ending(outcome, settings.run_limits);
  err << "\n";
  return 1;
}

}  // namespace dbgrade
