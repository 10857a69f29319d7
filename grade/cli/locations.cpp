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
  Locations found;
  // Installed: paths relative to the program's own directory.
  const fs::path installed_scenarios = dir / DBTABLE_GRADE_DATA_FROM_BIN;
  const fs::path installed_supervisor = dir / DBTABLE_GRADE_LIBEXEC_FROM_BIN / "dbtable-grade-run";
  if (fs::is_regular_file(installed_scenarios / "main.cpp") &&
      fs::is_regular_file(installed_supervisor)) {
    return {fs::weakly_canonical(installed_scenarios).string(),
            fs::weakly_canonical(installed_supervisor).string()};
  }
  // A build tree.
  const fs::path source_scenarios = DBTABLE_GRADE_SOURCE_SCENARIOS;
  const fs::path built_supervisor = dir / "dbtable-grade-run";
  if (fs::is_regular_file(source_scenarios / "main.cpp") && fs::is_regular_file(built_supervisor)) {
    return {source_scenarios.string(), built_supervisor.string()};
  }
  throw std::runtime_error(
      "cannot find the grader's scenarios (main.cpp) and dbtable-grade-run; looked in " +
      installed_scenarios.string() + " and " + source_scenarios.string());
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
