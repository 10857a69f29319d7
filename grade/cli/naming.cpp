#include "cli/naming.h"

#include <filesystem>
#include <set>

namespace dbgrade {

const std::vector<std::string>& own_file_names() {
  static const std::vector<std::string> kNames = {"scores.csv", "verdicts.csv", "scores.json",
                                                  "index.html", "class.json",   ".dbtable-grade"};
  return kNames;
}

std::string base_name(const std::string& directory) {
  std::filesystem::path path = std::filesystem::path(directory).lexically_normal();
  // "alice/" has the base name "alice", not "".
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  std::string base = path.filename().string();
  if (base.empty() || base == "." || base == "..") {
    base = std::filesystem::weakly_canonical(directory).filename().string();
  }
  if (base.empty()) base = "submission";
  return base;
}

std::string unique_name(const std::string& base, const std::set<std::string>& taken) {
  const std::set<std::string> own(own_file_names().begin(), own_file_names().end());
  std::string name = base;
  for (int k = 2; taken.count(name) != 0 || own.count(name) != 0; ++k) {
    name = base + "-" + std::to_string(k);
  }
  return name;
}

std::vector<std::string> unique_names(const std::vector<std::string>& directories) {
  std::set<std::string> taken;
  std::vector<std::string> names;
  names.reserve(directories.size());
  for (const std::string& directory : directories) {
    names.push_back(unique_name(base_name(directory), taken));
    taken.insert(names.back());
  }
  return names;
}

}  // namespace dbgrade
