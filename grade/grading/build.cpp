#include "grading/build.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = size_t{1} << 20U;
// Bytes read and written at a time when a file is copied.
constexpr size_t kCopyChunk = size_t{64} << 10U;
// The copy of a submission is the grading's own: only its owner may read it.
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// Copies the regular file `name` of the open directory `dir` to `to`,
// refusing to follow a link. Returns false if it is not a regular file of
// at most kMaxFileBytes.
bool copy_regular_file(int dir, const char* name, const std::string& to) {
  const int from = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (from < 0) return false;
  struct stat st {};
  if (fstat(from, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kMaxFileBytes) {
    close(from);
    return false;
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (out < 0) {
    close(from);
    throw std::runtime_error("cannot write " + to + ": " + std::strerror(errno));
  }
  std::array<char, kCopyChunk> buf{};
  size_t copied = 0;
  bool ok = true;
  for (ssize_t n; (n = read(from, buf.data(), buf.size())) > 0;) {
    copied += static_cast<size_t>(n);
    if (copied > kMaxFileBytes || write(out, buf.data(), static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  close(from);
  close(out);
  if (!ok) fs::remove(to);
  return ok;
}

// `name` in the directory `dir`.
std::string path_in(const std::string& dir, const std::string& name) {
  return dir + "/" + name;
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  return line;
}

// A compiler outside /usr is shown to the sandbox with its whole
// installation (the directory above its bin/).
std::vector<Mount> compiler_mounts(const std::string& compiler) {
  std::error_code ec;
  const fs::path real = fs::canonical(compiler, ec);
  if (ec || real.string().rfind("/usr/", 0) == 0) return {};
  const fs::path prefix = real.parent_path().parent_path();
  if (prefix.empty() || prefix == prefix.root_path()) return {};
  return {{prefix.string(), prefix.string(), false}};
}

}  // namespace

const std::vector<std::string>& required_files() {
  static const std::vector<std::string> kFiles = {"database.h", "exceptions.h", "database.cpp"};
  return kFiles;
}

std::vector<std::string> copy_submission(const std::string& submission, const std::string& copy) {
  fs::create_directories(fs::path(copy).parent_path());
  if (mkdir(copy.c_str(), kPrivateDirMode) != 0) {
    throw std::runtime_error("cannot make " + copy + ": " + std::strerror(errno));
  }
  std::vector<std::string> missing;
  const int dir = open(submission.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    for (const std::string& file : required_files()) missing.push_back(file + ": cannot read");
    return missing;
  }
  DIR* entries = fdopendir(dup(dir));
  size_t files = 0;
  for (dirent* entry; entries != nullptr && (entry = readdir(entries)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || files == kMaxFiles) continue;
    if (copy_regular_file(dir, name.c_str(), path_in(copy, name))) ++files;
  }
  if (entries != nullptr) closedir(entries);
  for (const std::string& file : required_files()) {
    if (fs::is_regular_file(fs::symlink_status(path_in(copy, file)))) continue;
    struct stat st {};
    if (fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      missing.push_back(file + ": no such file");
    } else if (S_ISLNK(st.st_mode)) {
      missing.push_back(file + ": a symbolic link; only regular files are graded");
    } else if (!S_ISREG(st.st_mode)) {
      missing.push_back(file + ": not a regular file");
    } else {
      missing.push_back(file + ": larger than " + std::to_string(kMaxFileBytes / kMiB) + " MiB");
    }
  }
  close(dir);
  return missing;
}

Build build_submission(const Runner& runner, const BuildSettings& settings,
                       const std::string& submission, const std::string& work) {
  Build build;
  const std::string src = work + "/src";
  const std::vector<std::string> missing = copy_submission(submission, src);
  if (!missing.empty()) {
    build.status = Status::kMissingFiles;
    build.log = "Not built: the submission must hold database.h, exceptions.h and database.cpp.\n";
    for (const std::string& m : missing) build.log += "  " + m + "\n";
    return build;
  }
  build.binary_dir = work + "/bin";
  fs::create_directories(build.binary_dir);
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
  for (const Mount& m : compiler_mounts(settings.compiler.front())) request.mounts.push_back(m);
  request.scratch = work + "/build-tmp";
  fs::create_directories(request.scratch);
  request.limits = settings.limits;

  const Outcome outcome = runner.run(request);
  fs::remove_all(request.scratch);
  build.log = "$ " + joined(request.command) + "\n" + outcome.out + outcome.err;
  if (outcome.out_cut || outcome.err_cut) build.log += "[the compiler's output was cut here]\n";
  bool ok = false;
  switch (outcome.end) {
    case Outcome::End::kExited:
      ok = outcome.code == 0;
      if (!ok) {
        build.log += "The compiler exited with status " + std::to_string(outcome.code) + ".\n";
      }
      break;
    case Outcome::End::kSignaled:
      build.log += "The compiler was ended by signal " + std::to_string(outcome.code) + ".\n";
      break;
    case Outcome::End::kTimedOut:
      build.log += "The compiler took longer than " +
                   std::to_string(settings.limits.timeout_seconds) + " s and was stopped.\n";
      break;
    case Outcome::End::kOutputLimit:
      build.log += "The compiler printed more than the limit and was stopped.\n";
      break;
    case Outcome::End::kCancelled:
      build.log += "The compiler was stopped.\n";
      break;
  }
  if (ok && !fs::is_regular_file(build.binary)) {
    ok = false;
    build.log += "The compiler made no program.\n";
  }
  build.status = ok ? Status::kGraded : Status::kBuildFailed;
  return build;
}

}  // namespace dbgrade
