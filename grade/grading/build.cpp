#include "grading/build.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20U;

// Bytes read and written at a time when a file is copied.
constexpr size_t kCopyChunk = size_t{64} << 10U;
// The copy of a submission is the grading's own: only its owner may read it.
constexpr mode_t kPrivateDirMode = 0700;
// Processes of a driver asked where it looks.
constexpr int kCompilerProcesses = 8;

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  return line;
}

// The directories of a driver's "-print-search-dirs" text: its install,
// programs and libraries lines, split at ':'.
std::vector<std::string> search_dirs(const std::string& text) {
  std::vector<std::string> dirs;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::istringstream list(line.substr(colon + 2));
    for (std::string dir; std::getline(list, dir, ':');) {
      if (line.rfind("install:", 0) == 0 || !dir.empty()) dirs.push_back(dir);
    }
  }
  return dirs;
}

// What `compiler` prints for `flag`, run in a box of `runner`.
std::string ask_compiler(const Runner& runner, const std::vector<std::string>& compiler,
                         const std::string& flag) {
  Request request;
  request.command = compiler;
  request.command.push_back(flag);
  request.scratch.push_back('/');  // a one-letter literal assigned trips a false -Wrestrict at -O3
  request.limits.output_bytes = kCopyChunk;
  request.limits.error_bytes = kCopyChunk;
  request.limits.processes = kCompilerProcesses;
  const Outcome outcome = runner.run(std::move(request));
  return outcome.end == Outcome::End::kExited && outcome.code == 0 ? outcome.out : "";
}

// What the compiler printed for a failed build: why it failed.
std::string failure_reason(const Outcome& outcome, const Limits& limits) {
  switch (outcome.end) {
    case Outcome::End::kExited:
      return "The compiler exited with status " + std::to_string(outcome.code) + ".\n";
    case Outcome::End::kSignaled:
      return "The compiler was ended by signal " + std::to_string(outcome.code) + ".\n";
    case Outcome::End::kTimedOut:
      return "The compiler took longer than " + std::to_string(limits.timeout_seconds) +
             " s and was stopped.\n";
    case Outcome::End::kCpuLimit:
      return "The compiler used more than " + std::to_string(limits.cpu_seconds) +
             " s of CPU time and was stopped.\n";
    case Outcome::End::kOutputLimit:
      return "The compiler printed more than the limit and was stopped.\n";
    case Outcome::End::kCancelled:
      return "The compiler was stopped.\n";
    case Outcome::End::kError:
      break;
  }
  return "";
}

}  // namespace

bool compiler_ran_out_of_memory(const std::string& output) {
  // GCC's and Clang's words for a failed allocation, the C++ library's, and
  // the GCC driver's for a pass killed by SIGKILL.
  constexpr std::array<const char*, 6> kSigns = {
      "out of memory",  "virtual memory exhausted",         "Cannot allocate memory",
      "std::bad_alloc", "Killed signal terminated program", "Allocation failed"};
  return std::any_of(kSigns.begin(), kSigns.end(), [&output](const char* sign) {
    return output.find(sign) != std::string::npos;
  });
}

bool under_home(const std::string& dir, const std::string& home) {
  auto within = [&dir](const std::string& top) {
    if (top.empty() || top == "/") return false;
    return dir == top || dir.rfind(top + "/", 0) == 0;
  };
  return within("/home") || within("/root") || within(home);
}

std::vector<Mount> compiler_mounts(const Runner& runner, const std::vector<std::string>& compiler,
                                   std::string& refused) {
  refused.clear();
  const char* home_env = std::getenv("HOME");
  std::error_code ec;
  const std::string home =
      home_env != nullptr && *home_env != '\0' ? fs::weakly_canonical(home_env, ec).string() : "";
  std::vector<std::string> wanted;
  const fs::path real = fs::canonical(compiler.front(), ec);
  if (ec) {
    refused = "the compiler " + compiler.front() + " cannot be found";
    return {};
  }
  wanted.push_back(real.parent_path().string());
  if (under_home(wanted.front(), home)) {
    refused = "the compiler " + real.string() +
              " is under a home directory, which the build box never shows; use a compiler "
              "installed outside /home, /root and $HOME";
    return {};
  }
  // The driver, run without the sandbox (which would need these very
  // directories), tells where its programs, headers and libraries are.
  const Runner plain = runner.without_sandbox();
  for (const std::string& dir : search_dirs(ask_compiler(plain, compiler, "-print-search-dirs"))) {
    wanted.push_back(dir);
  }
  const std::string cc1plus = ask_compiler(plain, compiler, "-print-prog-name=cc1plus");
  const std::string cc1plus_path = cc1plus.substr(0, cc1plus.find('\n'));
  if (cc1plus_path.find('/') != std::string::npos) {
    wanted.push_back(fs::path(cc1plus_path).parent_path().string());
  }
  std::set<std::string> dirs;
  for (const std::string& dir : wanted) {
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(canonical, ec)) continue;
    const std::string path = canonical.string();
    if (path == "/usr" || path.rfind("/usr/", 0) == 0) continue;  // the box shows /usr
    if (under_home(path, home)) {
      refused = "the compiler reads " + path +
                ", under a home directory, which the build box never shows";
      return {};
    }
    if (path == "/") {
      refused = "the compiler reads the root directory";
      return {};
    }
    dirs.insert(path);
  }
  // A directory inside another that is mounted already is shown with it.
  std::vector<Mount> mounts;
  std::string last;
  for (const std::string& dir : dirs) {
    if (!last.empty() && dir.rfind(last + "/", 0) == 0) continue;
    mounts.push_back({dir, dir, false});
    last = dir;
  }
  return mounts;
}

namespace {

// Up to `limit` bytes of the grading's own copy of a file; "" if it cannot
// be read (the copy was checked as it was made).
std::string read_prefix(const std::string& path, size_t limit) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string out;
  if (fd.get() < 0) return out;
  constexpr size_t kChunk = size_t{64} << 10U;
  while (out.size() < limit) {
    const size_t at = out.size();
    out.resize(at + std::min(kChunk, limit - at));
    ssize_t n = 0;
    do {
      n = read(fd.get(), out.data() + at, out.size() - at);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      out.resize(at);
      break;
    }
    out.resize(at + static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

Build build_submission(const Runner& runner, const BuildSettings& settings,
                       const std::string& submission, const std::string& work) {
  Build build;
  const std::string src = work + "/src";
  const std::string unpacked = work + "/unpacked";
  const SubmissionCopy copied = copy_submission(submission, src, unpacked);
  std::error_code unpacked_ec;
  fs::remove_all(unpacked, unpacked_ec);
  if (!copied.refused.empty()) {
    build.status = Status::kMissingFiles;
    build.log = copied.notes + "Not built: " + copied.refused;
    return build;
  }
  build.source = read_prefix(src + "/database.cpp", kMaxSimilaritySourceBytes);
  if (!settings.compiler_refused.empty()) {
    build.status = Status::kBuildFailed;
    build.log = "Not built: " + settings.compiler_refused + ".\n";
    return build;
  }
  build.binary_dir = work + "/bin";
  fs::create_directories(build.binary_dir);
  fs::permissions(build.binary_dir, static_cast<fs::perms>(kPrivateDirMode));
  build.binary = build.binary_dir + "/" + kHostProgram;

  const Sandbox& sandbox = runner.sandbox();
  const Mount host{settings.host_dir, "/grade/host", false};
  const Mount copy{src, "/grade/submission", false};
  const Mount bin{build.binary_dir, "/grade/bin", true};
  Request request;
  request.command = settings.compiler;
  // The submission's directory comes first, so that its own database.h and
  // exceptions.h are the ones the server includes.
  const std::string& h = sandbox.view(host);
  request.command.insert(request.command.end(),
                         {"-std=c++17", "-O2", "-I" + sandbox.view(copy), "-I" + h, "-o",
                          sandbox.view(bin) + "/" + kHostProgram, h + "/host/server.cpp",
                          sandbox.view(copy) + "/database.cpp"});
  request.mounts = {host, copy, bin};
  for (const Mount& m : settings.compiler_mounts) request.mounts.push_back(m);
  request.scratch = work + "/build-tmp";
  fs::create_directories(request.scratch);
  fs::permissions(request.scratch, static_cast<fs::perms>(kPrivateDirMode));
  request.box_owned = {src, build.binary_dir, request.scratch};
  request.limits = settings.limits;

  // Running the request consumes it.
  const std::string scratch = request.scratch;
  const std::string command = joined(request.command);
  const Outcome outcome = [&] {
    const uint64_t mib = settings.limits.memory_bytes / kMiB;
    if (settings.memory == nullptr || mib == 0) return runner.run(std::move(request));
    const MemoryBudget::Hold room(*settings.memory, mib);
    return runner.run(std::move(request));
  }();
  fs::remove_all(scratch);
  if (outcome.end == Outcome::End::kError) {
    build.error = outcome.error;
    build.log = "$ " + command + "\n>>> grading error: " + outcome.error + "\n";
    return build;
  }
  build.log = copied.notes + "$ " + command + "\n" + outcome.out + outcome.err;
  if (outcome.out_cut || outcome.err_cut) build.log += "[the compiler's output was cut here]\n";
  bool ok = outcome.end == Outcome::End::kExited && outcome.code == 0;
  if (!ok) {
    const bool out_of_memory =
        settings.limits.memory_bytes > 0 &&
        (outcome.end == Outcome::End::kExited || outcome.end == Outcome::End::kSignaled) &&
        compiler_ran_out_of_memory(outcome.out + outcome.err);
    build.log += out_of_memory ? "Not built: the compiler used more than " +
                                     std::to_string(settings.limits.memory_bytes / kMiB) + " MiB.\n"
                               : failure_reason(outcome, settings.limits);
  }
  if (ok && !fs::is_regular_file(build.binary)) {
    ok = false;
    build.log += "The compiler made no program.\n";
  }
  build.status = ok ? Status::kGraded : Status::kBuildFailed;
  return build;
}

}  // namespace dbgrade
