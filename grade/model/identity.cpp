/*
 * Decides which names from outside can serve as a single folder name. One function gives the
 * reason to refuse a name, the other rewrites a name until it fits. Both use the same control-byte
 * test, so a result of safe_name can fail name_problem only by clashing with a reserved name.
 */
#include "model/identity.h"

#include <algorithm>

namespace dbgrade {

namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuation = 0x80;

bool is_control(char c) {
  // Without the cast, a platform with signed char would see UTF-8 bytes such as 0xC3 as negative,
  // and so as below ' '.
  const auto byte = static_cast<unsigned char>(c);
  return byte < ' ' || byte == kDelete;
}

bool is_own(std::string_view name) {
  const std::vector<std::string>& own = own_file_names();
  return std::any_of(own.begin(), own.end(), [name](const std::string& file) {
    return name == file || name == file + ".part";
  });
}

}  // namespace

const std::vector<std::string>& own_file_names() {
  static const std::vector<std::string> kNames = {"scores.csv",     "verdicts.csv",   "scores.json",
                                                  "index.html",     "results.json",   "class.json",
                                                  ".dbtable-grade", "similarity.csv", "similarity",
                                                  "feedback",       "gradebook.csv",  "faults.csv"};
  return kNames;
}

std::string name_problem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it is \"" + std::string(name) + "\"";
  if (name.find('/') != std::string_view::npos) return "it holds a '/'";
  if (std::any_of(name.begin(), name.end(), is_control)) return "it holds a control byte";
  if (name.size() > kMaxNameBytes) {
    return "it is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  }
  if (is_own(name)) return "it is the name of one of the output's own files";
  return "";
}

std::string safe_name(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (c == '/' || is_control(c)) c = '_';
  }
  if (safe.size() > kMaxSafeNameBytes) {
    // safe[end] is the first byte dropped. With a two-byte character at 199 and 200, end steps
    // back to 199 and the whole character goes.
    size_t end = kMaxSafeNameBytes;
    // Not in the middle of a UTF-8 character.
    while (end > 0 &&
           (static_cast<unsigned char>(safe[end]) & kContinuationMask) == kContinuation) {
      --end;
    }
    safe.resize(end);
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "submission";
  return safe;
}

}  // namespace dbgrade
