#include "cli/naming.h"

#include <filesystem>
#include <set>

namespace dbgrade {

const std::vector<std::string>& own_file_names() {
  static const std::vector<std::string> kNames = {"scores.csv", "verdicts.csv",   "scores.json",
                                                  "index.html", "similarity.csv", "similarity"};
  return kNames;
}

std::vector<std::string> unique_names(const std::vector<std::string>& directories) {
  std::set<std::string> taken(own_file_names().begin(), own_file_names().end());
  std::vector<std::string> names;
  names.reserve(directories.size());
  for (const std::string& directory : directories) {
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
    std::string name = base;
    for (int k = 2; taken.count(name) != 0; ++k) name = base + "-" + std::to_string(k);
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

}  // namespace dbgrade
