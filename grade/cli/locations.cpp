/*
 * Finds the paths the grader works with and readies them for boxes. find_locations tries the
 * installed layout and then the build tree, taking the first in which every file it tests for
 * exists. stage_locations then copies the programs and host sources of such a result into a
 * directory that other uids can read, and returns the paths of the copies. find_compiler is
 * independent of both and yields a command as words, its program made absolute.
 */
#include "cli/locations.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "run/fork_lock.h"
#include "run/sandbox.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

fs::path own_directory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

}  // namespace

Locations find_locations() {
  const fs::path dir = own_directory();
  // Installed: paths relative to the program's own directory.
  const fs::path libexec = dir / DBTABLE_GRADE_LIBEXEC_FROM_BIN;
  const Locations installed = {
      (dir / DBTABLE_GRADE_DATA_FROM_BIN).string(), (dir / DBTABLE_GRADE_HOST_FROM_BIN).string(),
      (libexec / "dbtable-grade-run").string(), (libexec / "dbtable-grade-judge").string()};
  // A build tree.
  const Locations built = {DBTABLE_GRADE_SOURCE_SCENARIOS, DBTABLE_GRADE_SOURCE_HOST,
                           (dir / "dbtable-grade-run").string(),
                           (dir / "dbtable-grade-judge").string()};
  // Installed comes first and wins when both layouts are complete. One missing file rejects a
  // whole candidate, so paths of the two are never mixed.
  for (const Locations& found : {installed, built}) {
    if (fs::is_regular_file(found.scenarios_dir + "/main.cpp") &&
        fs::is_regular_file(found.host_dir + "/host/dispatch.cpp") &&
        fs::is_regular_file(found.supervisor) && fs::is_regular_file(found.judge)) {
      return {fs::weakly_canonical(found.scenarios_dir).string(),
              fs::weakly_canonical(found.host_dir).string(),
              fs::weakly_canonical(found.supervisor).string(),
              fs::weakly_canonical(found.judge).string()};
    }
  }
  throw std::runtime_error(
      "cannot find the grader's scenarios (main.cpp), the host's sources, dbtable-grade-run and "
      "dbtable-grade-judge; looked beside " +
      installed.scenarios_dir + " and " + built.scenarios_dir);
}

Locations stage_locations(const Locations& from, const std::string& dir) {
  const fs::perms dir_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  const fs::perms program_mode = dir_mode;
  const fs::perms source_mode = fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read;
  const fs::path root = dir;
  const auto make_dir = [&](const fs::path& d) {
    fs::create_directories(d);
    // Set explicitly because create_directories is subject to the umask. Only `d` itself gets the
    // mode, not parents made on the way.
    fs::permissions(d, dir_mode);
  };
  // Written under the fork lock, as the programs run as soon as a box starts.
  const auto copy = [](const fs::path& source, const fs::path& to, fs::perms mode) {
    // The values of fs::perms are the POSIX mode bits, so the cast keeps them: 0755 for programs,
    // 0644 for sources.
    copy_for_boxes(source.string(), to.string(), static_cast<mode_t>(mode));
  };
  // scenarios_dir keeps its original path, as the scenarios are not copied.
  Locations staged = from;
  make_dir(root / "libexec");
  staged.supervisor = (root / "libexec/dbtable-grade-run").string();
  staged.judge = (root / "libexec/dbtable-grade-judge").string();
  copy(from.supervisor, staged.supervisor, program_mode);
  copy(from.judge, staged.judge, program_mode);
  // Of the host's directory, only what the compiler reads: host/ and protocol/.
  staged.host_dir = (root / "host-sources").string();
  for (const char* sub : {"host", "protocol"}) {
    const fs::path to = fs::path(staged.host_dir) / sub;
    make_dir(to);
    // Not recursive: a directory inside host/ or protocol/ is skipped.
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(from.host_dir) / sub)) {
      if (e.is_regular_file()) copy(e.path(), to / e.path().filename(), source_mode);
    }
  }
  // make_dir created this directory only as a parent of host/, so under a umask of 077 it would
  // still be 0700 and closed to the boxes' uids.
  fs::permissions(staged.host_dir, dir_mode);
  return staged;
}

std::vector<std::string> find_compiler() {
  const char* cxx = std::getenv("CXX");
  // An empty $CXX counts as unset, but one of blanks alone is kept, gives no words and throws
  // below. Quotes mean nothing to the split.
  std::string line = cxx != nullptr && *cxx != '\0' ? cxx : DBTABLE_GRADE_COMPILER;
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) throw std::runtime_error("no compiler: $CXX is blank");
  const std::string path = find_program(words.front());
  if (path.empty() || !fs::is_regular_file(path)) {
    throw std::runtime_error("no compiler: " + words.front() + " is not found");
  }
  // Only the program is made absolute: "ccache g++" keeps "g++" as its second word. Links stay
  // unresolved, so a program that acts by the name it is called under still sees that name.
  words.front() = fs::absolute(path).string();
  return words;
}

}  // namespace dbgrade
