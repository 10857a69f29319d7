#include "cli/locations.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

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
  for (const Locations& found : {installed, built}) {
    if (fs::is_regular_file(found.scenarios_dir + "/main.cpp") &&
        fs::is_regular_file(found.host_dir + "/host/server.cpp") &&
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

std::vector<std::string> find_compiler() {
  const char* cxx = std::getenv("CXX");
  std::string line = cxx != nullptr && *cxx != '\0' ? cxx : DBTABLE_GRADE_COMPILER;
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) throw std::runtime_error("no compiler: $CXX is blank");
  const std::string path = find_program(words.front());
  if (path.empty() || !fs::is_regular_file(path)) {
    throw std::runtime_error("no compiler: " + words.front() + " is not found");
  }
  words.front() = fs::absolute(path).string();
  return words;
}

}  // namespace dbgrade
