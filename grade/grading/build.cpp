#include "grading/build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "grading/sources.h"

#include "run/host_box.h"
#include "run/sanitizer.h"
#include "run/tree.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20U;

// Bytes read and written at a time when a file is copied.
constexpr size_t kCopyChunk = size_t{64} << 10U;
// The copy of a submission is the grading's own: only its owner may read it.
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kFileMode = 0600;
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

// Up to `limit` bytes of the grading's own copy of a file, or of one a box
// made; "" if it cannot be read, or is no regular file (a link is not
// followed, and a pipe never waited on).
std::string read_prefix(const std::string& path, size_t limit) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  std::string out;
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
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

// Files no larger than a built program: read whole into the cache.
constexpr size_t kMaxProgramBytes = size_t{512} << 20U;
constexpr mode_t kProgramMode = 0700;

// The host's fixed part: its sources under the host's directory, and the
// names of their objects.
struct FixedSource {
  const char* source;
  const char* object;
};
constexpr std::array<FixedSource, 3> kFixedSources = {{{"host/loop.cpp", "loop.o"},
                                                       {"protocol/calls.cpp", "calls.o"},
                                                       {"protocol/codec.cpp", "codec.o"}}};

}  // namespace

std::vector<std::string> default_warning_flags() {
  return {"-Wall", "-Wextra"};
}

namespace {

// The flags of the plain host's objects, or of the sanitized host's.
std::vector<std::string> library_flags(bool sanitized = false) {
  std::vector<std::string> words;
  std::istringstream in(sanitized ? kSanitizerFlags : kLibraryFlags);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Where the sanitized host's objects say its submission's files are.
constexpr const char* kSanitizedRoot = "/grade/submission";

// One of the two hosts a build makes: the plain one, or the sanitized one,
// each from copies of its own (`suffix` ends their directories' names).
struct Variant {
  bool sanitized = false;
  std::string suffix;
  HostObjects* objects = nullptr;
};

void make_private_dir(const std::string& dir) {
  fs::create_directories(dir);
  fs::permissions(dir, static_cast<fs::perms>(kPrivateDirMode));
}

// The hash of fields, each with its length first, so that no two lists of
// fields hash alike.
std::string key_of(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) text += std::to_string(f.size()) + ":" + f + "\n";
  return sha256_hex(text);
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
  write_new_file(path, bytes, O_TRUNC, mode);
}

// One compiler run of a build, in a box of its own.
struct CompileJob {
  std::vector<std::string> arguments;  // after the compiler's own words
  std::vector<Mount> mounts;
  std::vector<std::string> owned;  // what the box reads and writes: its inputs and its output
  std::string scratch;
  std::string made;  // host path of the file it must make
};

struct CompileRun {
  std::string command;  // as the build's log shows it
  Outcome outcome;
};

CompileRun run_compile(const Runner& runner, const BuildSettings& settings, const CompileJob& job) {
  Request request;
  request.command = settings.compiler;
  request.command.insert(request.command.end(), job.arguments.begin(), job.arguments.end());
  request.mounts = job.mounts;
  for (const Mount& m : settings.compiler_mounts) request.mounts.push_back(m);
  request.scratch = job.scratch;
  make_private_dir(request.scratch);
  request.box_owned = job.owned;
  request.box_owned.push_back(request.scratch);
  request.limits = settings.limits;
  CompileRun run{joined(request.command), {}};
  // Running the request consumes it.
  const std::string scratch = request.scratch;
  const uint64_t mib = settings.limits.memory_bytes / kMiB;
  if (settings.memory == nullptr || mib == 0) {
    run.outcome = runner.run(std::move(request));
  } else {
    const MemoryBudget::Hold room(*settings.memory, mib);
    run.outcome = runner.run(std::move(request));
  }
  remove_box_tree(scratch);
  return run;
}

CompileRun run_compile_caught(const Runner& runner, const BuildSettings& settings,
                              const CompileJob& job) {
  try {
    return run_compile(runner, settings, job);
  } catch (const std::exception& e) {
    CompileRun run;
    run.outcome.end = Outcome::End::kError;
    run.outcome.error = e.what();
    return run;
  }
}

// Runs `jobs` side by side: the first on this thread, each other on a
// thread of its own when `spare` lends it a slot (or there is no `spare`),
// else after the first.
std::vector<CompileRun> run_side_by_side(const Runner& runner, const BuildSettings& settings,
                                         const std::vector<CompileJob>& jobs, SpareJobs* spare) {
  std::vector<CompileRun> runs(jobs.size());
  std::vector<std::thread> threads;
  std::vector<size_t> later;
  for (size_t i = 1; i < jobs.size(); ++i) {
    if (spare != nullptr && !spare->try_borrow()) {
      later.push_back(i);
      continue;
    }
    // A thread that cannot be had runs its job later, on this one.
    try {
      threads.emplace_back([&runner, &settings, &jobs, &runs, spare, i] {
        runs[i] = run_compile_caught(runner, settings, jobs[i]);
        if (spare != nullptr) spare->give_back();
      });
    } catch (const std::system_error&) {
      if (spare != nullptr) spare->give_back();
      later.push_back(i);
    }
  }
  if (!jobs.empty()) runs[0] = run_compile_caught(runner, settings, jobs[0]);
  for (const size_t i : later) runs[i] = run_compile_caught(runner, settings, jobs[i]);
  for (std::thread& t : threads) t.join();
  return runs;
}

// Adds a compiler run's command and output to the build's log; whether it
// made what it had to. A run the grader failed to carry out sets
// build.error.
bool logged(Build& build, const BuildSettings& settings, const CompileRun& run,
            const std::string& made) {
  const Outcome& outcome = run.outcome;
  if (outcome.end == Outcome::End::kError) {
    if (build.error.empty()) build.error = outcome.error;
    build.log += "$ " + run.command + "\n>>> grading error: " + outcome.error + "\n";
    return false;
  }
  build.log += "$ " + run.command + "\n" + outcome.out + outcome.err;
  if (outcome.out_cut || outcome.err_cut) build.log += "[the compiler's output was cut here]\n";
  if (outcome.end != Outcome::End::kExited || outcome.code != 0) {
    const bool out_of_memory =
        settings.limits.memory_bytes > 0 &&
        (outcome.end == Outcome::End::kExited || outcome.end == Outcome::End::kSignaled) &&
        compiler_ran_out_of_memory(outcome.out + outcome.err);
    build.log += out_of_memory ? "Not built: the compiler used more than " +
                                     std::to_string(settings.limits.memory_bytes / kMiB) + " MiB.\n"
                               : failure_reason(outcome, settings.limits);
    return false;
  }
  if (!fs::is_regular_file(made)) {
    build.log += "The compiler made no " + fs::path(made).filename().string() + ".\n";
    return false;
  }
  return true;
}

// The compile of one fixed source into `work`/fixed-N.
CompileJob fixed_job(const Runner& runner, const BuildSettings& settings, const FixedSource& file,
                     const std::string& out_dir, bool sanitized) {
  const Sandbox& sandbox = runner.sandbox();
  const Mount host{settings.host_dir, "/grade/host", false};
  const Mount out{out_dir, "/grade/obj", true};
  make_private_dir(out_dir);
  CompileJob job;
  job.arguments = library_flags(sanitized);
  if (sanitized) job.arguments.emplace_back("-DDBTABLE_GRADE_SANITIZED_HOST");
  const std::string& h = sandbox.view(host);
  job.arguments.insert(job.arguments.end(), {"-I" + h, "-c", h + "/" + file.source, "-o",
                                             sandbox.view(out) + "/" + file.object});
  job.mounts = {host, out};
  job.owned = {out_dir};
  job.scratch = out_dir + "-tmp";
  job.made = out_dir + "/" + file.object;
  return job;
}

std::string file_bytes(const std::string& path) {
  std::string bytes = read_prefix(path, kMaxProgramBytes);
  if (bytes.size() >= kMaxProgramBytes) throw std::runtime_error(path + " is too large");
  return bytes;
}

}  // namespace

std::string compiler_identity(const Runner& runner, const std::vector<std::string>& compiler) {
  std::error_code ec;
  const fs::path real = fs::canonical(compiler.front(), ec);
  struct stat st {};
  std::string identity = joined(compiler) + "\n" + real.string() + "\n";
  if (!ec && stat(real.c_str(), &st) == 0) {
    identity += std::to_string(st.st_size) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
                std::to_string(st.st_ctim.tv_nsec) + "\n";
  }
  return identity + ask_compiler(runner.without_sandbox(), compiler, "--version");
}

std::string HostObjects::key(const Runner& runner, const BuildSettings& settings) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (key_.empty()) {
    key_ = key_of({sanitized_ ? "the library's sanitized host" : "the library's host",
                   DBTABLE_GRADE_TOOL_VERSION, compiler_identity(runner, settings.compiler),
                   sanitized_ ? kSanitizerFlags : kLibraryFlags,
                   sources_digest(settings.host_dir + "/host"),
                   sources_digest(settings.host_dir + "/protocol")});
  }
  return key_;
}

HostObjects::Made HostObjects::get(const Runner& runner, const BuildSettings& settings,
                                   const std::string& work) {
  const std::string fixed_key = key(runner, settings);
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!objects_.empty()) return {objects_, "", false};
  if (settings.cache != nullptr) {
    if (std::optional<CacheFiles> cached = settings.cache->get("host-" + fixed_key)) {
      objects_ = std::move(*cached);
      return {objects_, "", false};
    }
  }
  std::vector<CompileJob> jobs;
  for (size_t i = 0; i < kFixedSources.size(); ++i) {
    jobs.push_back(fixed_job(
        runner, settings, kFixedSources.at(i),
        work + (sanitized_ ? "/fixed-sanitized-" : "/fixed-") + std::to_string(i + 1), sanitized_));
  }
  // The fixed part is this program's own: its compiles run side by side.
  const std::vector<CompileRun> runs = run_side_by_side(runner, settings, jobs, nullptr);
  Build log;
  bool ok = true;
  for (size_t i = 0; i < jobs.size(); ++i) ok = logged(log, settings, runs[i], jobs[i].made) && ok;
  if (!ok)
    return {{},
            log.error.empty() ? "the host's fixed part does not build:\n" + log.log : log.error,
            true};
  CacheFiles objects;
  for (size_t i = 0; i < jobs.size(); ++i) {
    objects.emplace(kFixedSources.at(i).object, file_bytes(jobs[i].made));
  }
  objects_ = std::move(objects);
  if (settings.cache != nullptr) settings.cache->put("host-" + fixed_key, objects_);
  return {objects_, "", true};
}

namespace {

// The copy of the submission in `work`/src, its database.cpp for the
// similarity hints; false (with the build's status and log) when it
// cannot be built.
bool copy_sources(Build& build, const BuildSettings& settings, const std::string& submission,
                  const std::string& work, std::string& notes) {
  const std::string src = work + "/src";
  const std::string unpacked = work + "/unpacked";
  const SubmissionCopy copied = copy_submission(submission, src, unpacked);
  std::error_code unpacked_ec;
  fs::remove_all(unpacked, unpacked_ec);
  build.digest = copy_digest(src, copied);
  notes = copied.notes;
  if (!copied.refused.empty()) {
    build.status = Status::kMissingFiles;
    build.log = copied.notes + "Not built: " + copied.refused;
    return false;
  }
  build.source = read_prefix(src + "/database.cpp", kMaxSimilaritySourceBytes);
  if (!settings.compiler_refused.empty()) {
    build.status = Status::kBuildFailed;
    build.log = "Not built: " + settings.compiler_refused + ".\n";
    return false;
  }
  return true;
}

// How a student builds the library as it is built here.
std::string flags_line(const BuildSettings& settings) {
  const std::string warnings = joined(settings.warning_flags);
  std::string line =
      std::string("The library's compile flags: ") + kLibraryFlags +
      " (the same build: " + fs::path(settings.compiler.front()).filename().string() + " " +
      kLibraryFlags + (warnings.empty() ? "" : " " + warnings) + " -c database.cpp)\n";
  if (!warnings.empty()) {
    line += "database.cpp is also given " + warnings +
            " for its warnings, which change no code the compiler makes.\n";
  }
  return line;
}

// A regular file's copy of every regular file at the top of `from` but
// `except`.
void copy_files(const std::string& from, const std::string& to, const std::string& except) {
  make_private_dir(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    if (e.is_regular_file() && !e.is_symlink() && e.path().filename() != except) {
      fs::copy_file(e.path(), to / e.path().filename());
    }
  }
}

// The dispatch's object from the cache, when an earlier build compiled it
// from the same headers, compiler and flags.
bool dispatch_from_cache(const BuildSettings& settings, const std::string& key,
                         const std::string& made, Build& build) {
  if (settings.cache == nullptr) return false;
  const std::optional<CacheFiles> cached = settings.cache->get("dispatch-" + key);
  if (!cached || cached->count("dispatch.o") == 0) return false;
  write_file(made, cached->at("dispatch.o"), kFileMode);
  build.log +=
      "The host's dispatch taken from the build cache: compiled before against the "
      "same headers, compiler and flags.\n";
  return true;
}

// The compiles of one host's two objects: its database.cpp, and the host's
// dispatch against its headers (from a copy of its own, as each box owns its
// files). The dispatch's copy holds every file but database.cpp, so that its
// object depends on nothing else: submissions with the same headers (a class
// given its database.h, say) share it through the cache, and none can put its
// own code into another's. The dispatch is left out when the cache holds it.
struct ObjectJobs {
  std::vector<CompileJob> jobs;  // the library's, then the dispatch's unless cached
  std::string dispatch_key;      // "" without a cache
  std::string dispatch_made;
  bool dispatch_cached = false;
};

ObjectJobs object_jobs(const Runner& runner, const BuildSettings& settings, const std::string& work,
                       const Variant& variant, Build& build) {
  const Sandbox& sandbox = runner.sandbox();
  const std::string src = work + "/src" + variant.suffix;
  if (!variant.suffix.empty()) copy_files(work + "/src", src, "");
  const std::string headers = work + "/src-dispatch" + variant.suffix;
  copy_files(src, headers, "database.cpp");
  ObjectJobs o;
  o.dispatch_key = settings.cache == nullptr
                       ? ""
                       : key_of({"a submission's dispatch", variant.objects->key(runner, settings),
                                 sources_digest(headers)});
  o.jobs.resize(2);
  o.jobs[1].arguments = library_flags(variant.sanitized);
  const std::array<std::string, 2> outs = {work + "/obj-library" + variant.suffix,
                                           work + "/obj-dispatch" + variant.suffix};
  for (const std::string& out : outs) make_private_dir(out);
  const Mount host{settings.host_dir, "/grade/host", false};
  const Mount library{src, "/grade/submission", false};
  const Mount library_headers{headers, "/grade/submission", false};
  const Mount library_out{outs[0], "/grade/obj", true};
  const Mount dispatch_out{outs[1], "/grade/obj", true};
  std::vector<CompileJob>& jobs = o.jobs;
  jobs[0].arguments = library_flags(variant.sanitized);
  if (variant.sanitized) {
    // Its warnings are the plain compile's: the log shows those alone.
    jobs[0].arguments.emplace_back("-w");
  } else {
    jobs[0].arguments.insert(jobs[0].arguments.end(), settings.warning_flags.begin(),
                             settings.warning_flags.end());
  }
  // The sanitized host's paths read the same wherever it was compiled, so
  // that its reports' frames are known as the submission's own when it
  // comes from the cache too.
  if (variant.sanitized) {
    for (const Mount* m : {&library, &library_headers}) {
      if (sandbox.view(*m) != kSanitizedRoot) {
        (m == &library ? jobs[0] : jobs[1])
            .arguments.push_back("-ffile-prefix-map=" + sandbox.view(*m) + "=" + kSanitizedRoot);
      }
    }
  }
  jobs[0].arguments.insert(jobs[0].arguments.end(), {"-I" + sandbox.view(library), "-c",
                                                     sandbox.view(library) + "/database.cpp", "-o",
                                                     sandbox.view(library_out) + "/database.o"});
  jobs[0].mounts = {library, library_out};
  jobs[0].owned = {src, outs[0]};
  jobs[0].made = outs[0] + "/database.o";
  // The submission's directory comes first, so that its own database.h
  // and exceptions.h are the ones the dispatch includes.
  const std::string& h = sandbox.view(host);
  jobs[1].arguments.insert(jobs[1].arguments.end(), {"-I" + sandbox.view(library_headers), "-I" + h,
                                                     "-c", h + "/host/dispatch.cpp", "-o",
                                                     sandbox.view(dispatch_out) + "/dispatch.o"});
  jobs[1].mounts = {host, library_headers, dispatch_out};
  jobs[1].owned = {headers, outs[1]};
  jobs[1].made = outs[1] + "/dispatch.o";
  for (size_t i = 0; i < jobs.size(); ++i)
    jobs[i].scratch = work + "/build-tmp" + variant.suffix + "-" + std::to_string(i);
  o.dispatch_made = jobs[1].made;
  o.dispatch_cached = dispatch_from_cache(settings, o.dispatch_key, o.dispatch_made, build);
  if (o.dispatch_cached) jobs.pop_back();
  return o;
}

// Logs the object compiles of one host (`runs` from `o`'s jobs) and caches
// its dispatch; whether both objects were made.
bool objects_made(const BuildSettings& settings, const ObjectJobs& o,
                  const std::vector<CompileRun>& runs, Build& build) {
  build.compiles += static_cast<int>(runs.size());
  const bool library_ok = logged(build, settings, runs[0], o.jobs[0].made);
  if (o.dispatch_cached) return library_ok;
  const bool dispatch_ok = logged(build, settings, runs[1], o.dispatch_made);
  if (dispatch_ok && settings.cache != nullptr) {
    settings.cache->put("dispatch-" + o.dispatch_key,
                        {{"dispatch.o", file_bytes(o.dispatch_made)}});
  }
  return library_ok && dispatch_ok;
}

// The link of a host from the fixed part's objects and the two of the
// submission, into `bin`.
CompileJob link_job(const Runner& runner, const std::string& work, const CacheFiles& fixed,
                    const Variant& variant, const std::string& bin_dir) {
  const Sandbox& sandbox = runner.sandbox();
  const std::string fixed_dir = work + "/obj-host" + variant.suffix;
  make_private_dir(fixed_dir);
  for (const auto& [name, bytes] : fixed)
    write_file((fixed_dir + '/').append(name), bytes, kFileMode);
  const std::string library_dir = work + "/obj-library" + variant.suffix;
  const std::string dispatch_dir = work + "/obj-dispatch" + variant.suffix;
  const Mount fixed_mount{fixed_dir, "/grade/host-obj", false};
  const Mount library{library_dir, "/grade/library-obj", false};
  const Mount dispatch{dispatch_dir, "/grade/dispatch-obj", false};
  const Mount bin{bin_dir, "/grade/bin", true};
  CompileJob job;
  job.arguments = library_flags(variant.sanitized);
  job.arguments.insert(job.arguments.end(), {"-o", sandbox.view(bin) + "/" + kHostProgram});
  for (const auto& entry : fixed)
    job.arguments.push_back(sandbox.view(fixed_mount) + "/" + entry.first);
  job.arguments.push_back(sandbox.view(dispatch) + "/dispatch.o");
  job.arguments.push_back(sandbox.view(library) + "/database.o");
  job.mounts = {fixed_mount, library, dispatch, bin};
  job.owned = {fixed_dir, library_dir, dispatch_dir, bin_dir};
  job.scratch = work + "/build-tmp-link" + variant.suffix;
  job.made = bin_dir + "/" + kHostProgram;
  return job;
}

// A host from the cache, when it holds it whole, written to `binary`; the
// cached log, or nothing.
std::optional<std::string> host_from_cache(const BuildSettings& settings, const std::string& key,
                                           const std::string& binary) {
  if (settings.cache == nullptr) return std::nullopt;
  const std::optional<CacheFiles> cached = settings.cache->get(key);
  if (!cached || cached->count(kHostProgram) == 0 || cached->count("log") == 0) return std::nullopt;
  write_file(binary, cached->at(kHostProgram), kProgramMode);
  return cached->at("log");
}

// The cache's key of a host of the copy whose digest is `digest`.
std::string host_key(const Runner& runner, const BuildSettings& settings, const Variant& variant,
                     const std::string& digest) {
  if (settings.cache == nullptr) return "";
  return key_of({variant.sanitized ? "a submission's sanitized host" : "a submission's host",
                 variant.objects->key(runner, settings), joined(settings.warning_flags), digest});
}

// One host being built: where it goes, its key, its log.
struct HostBuild {
  Variant variant;
  std::string key;
  std::string bin_dir;
  Build log;          // its compiles' log, status and compiler runs
  bool done = false;  // taken from the cache, or failed
  bool ok = false;
  ObjectJobs objects;
  CacheFiles fixed;
};

// A host from the cache when it holds it; else its fixed part, and its
// object compiles made ready.
void prepare(const Runner& runner, const BuildSettings& settings, const std::string& work,
             const std::string& digest, HostBuild& h) {
  h.key = host_key(runner, settings, h.variant, digest);
  if (const std::optional<std::string> log =
          host_from_cache(settings, h.key, h.bin_dir + "/" + kHostProgram)) {
    h.log.log =
        "Taken from the build cache: built before from the same files, compiler and "
        "flags, as follows.\n" +
        *log;
    h.log.from_cache = true;
    h.done = true;
    h.ok = true;
    return;
  }
  const HostObjects::Made fixed = h.variant.objects->get(runner, settings, work);
  if (fixed.compiled) h.log.compiles += static_cast<int>(kFixedSources.size());
  if (!fixed.error.empty()) {
    h.log.error = fixed.error;
    h.log.log += ">>> grading error: " + fixed.error + "\n";
    h.done = true;
    return;
  }
  h.fixed = fixed.objects;
  h.objects = object_jobs(runner, settings, work, h.variant, h.log);
}

void finish(const BuildSettings& settings, std::vector<HostBuild>& hosts, Build& build);

}  // namespace

Build build_submission(const Runner& runner, const BuildSettings& settings,
                       const std::string& submission, const std::string& work, SpareJobs* spare) {
  Build build;
  std::string notes;
  if (!copy_sources(build, settings, submission, work, notes)) return build;
  build.binary_dir = work + "/bin";
  make_private_dir(build.binary_dir);
  build.binary = build.binary_dir + "/" + kHostProgram;
  build.log = notes + flags_line(settings);

  std::vector<HostBuild> hosts(settings.sanitized ? 2 : 1);
  hosts[0].variant = {false, "", settings.host_objects.get()};
  hosts[0].bin_dir = build.binary_dir;
  if (settings.sanitized) {
    hosts[1].variant = {true, "-sanitized", settings.sanitized_objects.get()};
    hosts[1].bin_dir = work + "/bin-sanitized";
    make_private_dir(hosts[1].bin_dir);
  }
  for (HostBuild& h : hosts) prepare(runner, settings, work, build.digest, h);
  // Every object compile side by side, then the links.
  std::vector<CompileJob> compiles;
  for (const HostBuild& h : hosts) {
    if (!h.done) compiles.insert(compiles.end(), h.objects.jobs.begin(), h.objects.jobs.end());
  }
  const std::vector<CompileRun> runs = run_side_by_side(runner, settings, compiles, spare);
  std::vector<CompileJob> links;
  std::vector<HostBuild*> linked;
  size_t at = 0;
  for (HostBuild& h : hosts) {
    if (h.done) continue;
    const std::vector<CompileRun> own(
        runs.begin() + static_cast<std::ptrdiff_t>(at),
        runs.begin() + static_cast<std::ptrdiff_t>(at + h.objects.jobs.size()));
    at += h.objects.jobs.size();
    if (!objects_made(settings, h.objects, own, h.log)) {
      h.done = true;
      continue;
    }
    links.push_back(link_job(runner, work, h.fixed, h.variant, h.bin_dir));
    linked.push_back(&h);
  }
  const std::vector<CompileRun> link_runs = run_side_by_side(runner, settings, links, spare);
  for (size_t i = 0; i < links.size(); ++i) {
    HostBuild& h = *linked[i];
    ++h.log.compiles;
    h.ok = logged(h.log, settings, link_runs[i], links[i].made);
    if (h.ok && settings.cache != nullptr) {
      settings.cache->put(h.key, {{kHostProgram, file_bytes(links[i].made)}, {"log", h.log.log}});
    }
  }

  finish(settings, hosts, build);
  return build;
}

namespace {

// The plain host decides the build; the sanitized one is added when built.
void finish(const BuildSettings& settings, std::vector<HostBuild>& hosts, Build& build) {
  HostBuild& plain = hosts[0];
  build.log += plain.log.log;
  build.compiles = plain.log.compiles;
  build.from_cache = plain.log.from_cache;
  build.error = plain.log.error;
  if (!build.error.empty()) return;
  build.status = plain.ok ? Status::kGraded : Status::kBuildFailed;
  if (settings.sanitized) {
    HostBuild& san = hosts[1];
    build.compiles += san.log.compiles;
    build.from_cache = build.from_cache && san.log.from_cache;
    // Its compiles are in the log only when they failed: the submission's
    // warnings and errors are the plain compile's.
    if (plain.ok && san.ok) {
      build.log += std::string(
                       "Also built with the sanitizers, for the differential check and one "
                       "more run of the scenarios: ") +
                   kSanitizerFlags + (san.log.from_cache ? ", from the build cache" : "") + ".\n";
      build.sanitized_dir = san.bin_dir;
      build.sanitized_roots = {kSanitizedRoot};
    } else if (plain.ok) {
      build.log += std::string("The host built with the sanitizers (") + kSanitizerFlags + "):\n" +
                   san.log.log +
                   "Not built with the sanitizers: the check and the scenarios run on the "
                   "plain host alone.\n";
    }
  }
}

}  // namespace

}  // namespace dbgrade
