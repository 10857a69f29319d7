/*
 * Turns submission paths into folder names for the output directory. base_name cuts a path down
 * with own_name and passes it through safe_name; unique_names feeds the result to unique_name,
 * recording each name given so that later ones avoid it. renamed_because repeats base_name's
 * decisions to explain them, so the two must change together. path_under and reserved_names work
 * out which names the program's own files and the --junit file occupy.
 */
#include "cli/naming.h"

#include <utility>

#include "grading/submission_files.h"

namespace dbgrade {

namespace fs = std::filesystem;

namespace {

// `path` made absolute, with its links resolved as far as it exists.
fs::path resolved(const fs::path& path) {
  // Errors fall back to a purely lexical path instead of throwing.
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  fs::path canonical = fs::weakly_canonical(full, ec);
  return ec ? full.lexically_normal() : canonical;
}

}  // namespace

fs::path path_under(const fs::path& out, const std::string& junit) {
  if (junit.empty()) return {};
  // With `out` /o, /o/r/j.xml gives r/j.xml, while /p/j.xml gives ../p/j.xml and is refused by its
  // first component. "." means that both are the same path.
  fs::path relative = resolved(junit).lexically_relative(resolved(out));
  if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..") return {};
  return relative;
}

std::vector<std::string> reserved_names(const fs::path& out, const std::string& junit) {
  std::vector<std::string> names = own_file_names();
  const fs::path under = path_under(out, junit);
  // The first component is enough, as submissions are named directly under `out`: for r/j.xml that
  // is "r".
  if (!under.empty()) names.push_back(under.begin()->string());
  // Counted before the loop, which appends to the vector it reads; otherwise it would add ".part"
  // to its own additions without end.
  const size_t own = names.size();
  for (size_t i = 0; i < own; ++i) names.push_back(names[i] + ".part");
  return names;
}

namespace {

// The directory's own name and that name without an archive's ending (the
// same for a folder).
std::pair<std::string, std::string> own_name(const std::string& directory) {
  fs::path path = fs::path(directory).lexically_normal();
  // "alice/" has the base name "alice", not "".
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  std::string base = path.filename().string();
  if (base.empty() || base == "." || base == "..") {
    // "." and ".." say nothing of the folder they stand for, so its real name is looked up. "/"
    // still has none and becomes "submission".
    base = fs::weakly_canonical(directory).filename().string();
  }
  if (base.empty()) base = "submission";
  // An archive is named without its ending: s01.zip is s01.
  std::error_code ec;
  // A folder called s01.zip keeps its full name. A path that cannot be examined counts as no
  // directory and loses the ending.
  if (is_archive_name(base) && !fs::is_directory(directory, ec)) {
    return {base, without_archive_suffix(base)};
  }
  return {base, base};
}

// Whether `name` is no name at all for a folder: "", "." or "..".
bool is_no_name(const std::string& name) {
  return name.empty() || name == "." || name == "..";
}

}  // namespace

std::string base_name(const std::string& directory) {
  const auto [whole, stripped] = own_name(directory);
  // "..zip" is no "." but itself.
  return safe_name(is_no_name(stripped) ? whole : stripped);
}

std::string renamed_because(const std::string& directory) {
  const auto [whole, stripped] = own_name(directory);
  if (is_no_name(stripped) && whole != stripped) {
    return "without its archive's ending its name would be \"" + stripped +
           "\", which names no folder" +
           (safe_name(whole) == whole ? "" : "; its whole name cannot either, and is made safe");
  }
  const std::string named = safe_name(stripped);
  if (named == stripped) return "";
  std::string why = name_problem(stripped);
  // safe_name changed the name although name_problem finds nothing wrong with it, which leaves its
  // length as the reason.
  if (why.empty()) why = "it is longer than " + std::to_string(kMaxSafeNameBytes) + " bytes";
  return "its own name cannot name a folder: " + why;
}

std::string unique_name(const std::string& base, const std::set<std::string>& taken) {
  std::set<std::string> own;
  for (const std::string& name : own_file_names()) {
    own.insert(name);
    own.insert(name + ".part");
  }
  std::string name = base;
  // With "alice" and "alice-2" taken, the result is "alice-3". The program's own names are refused
  // even when `taken` lacks them.
  for (int k = 2; taken.count(name) != 0 || own.count(name) != 0; ++k) {
    name = base + "-" + std::to_string(k);
  }
  return name;
}

std::vector<std::string> unique_names(const std::vector<std::string>& directories,
                                      const std::vector<std::string>& reserved) {
  std::set<std::string> taken(reserved.begin(), reserved.end());
  std::vector<std::string> names;
  names.reserve(directories.size());
  // Order decides who keeps the plain name: a/alice, b/alice and c/alice-2 become alice, alice-2
  // and alice-2-2.
  for (const std::string& directory : directories) {
    names.push_back(unique_name(base_name(directory), taken));
    taken.insert(names.back());
  }
  return names;
}

}  // namespace dbgrade
