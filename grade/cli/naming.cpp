#include "cli/naming.h"

#include <set>

namespace dbgrade {

namespace fs = std::filesystem;

namespace {

// `path` made absolute, with its links resolved as far as it exists.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  fs::path canonical = fs::weakly_canonical(full, ec);
  return ec ? full.lexically_normal() : canonical;
}

}  // namespace

const std::vector<std::string>& own_file_names() {
  static const std::vector<std::string> kNames = {"scores.csv", "verdicts.csv", "scores.json",
                                                  "index.html", "results.json", "similarity.csv",
                                                  "similarity", "feedback",     "gradebook.csv"};
  return kNames;
}

fs::path path_under(const fs::path& out, const std::string& junit) {
  if (junit.empty()) return {};
  fs::path relative = resolved(junit).lexically_relative(resolved(out));
  if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..") return {};
  return relative;
}

std::vector<std::string> reserved_names(const fs::path& out, const std::string& junit) {
  std::vector<std::string> names = own_file_names();
  const fs::path under = path_under(out, junit);
  if (!under.empty()) names.push_back(under.begin()->string());
  const size_t own = names.size();
  for (size_t i = 0; i < own; ++i) names.push_back(names[i] + ".part");
  return names;
}

std::vector<std::string> unique_names(const std::vector<std::string>& directories,
                                      const std::vector<std::string>& reserved) {
  std::set<std::string> taken(reserved.begin(), reserved.end());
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
