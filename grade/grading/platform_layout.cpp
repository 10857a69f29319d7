#include "grading/platform_layout.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "grading/submission_files.h"

namespace dbgrade {

namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kMaxVersionDigits = 9;
constexpr const char* kMoodleMark = "_assignsubmission_";
constexpr const char* kMoodleFilePlugin = "file";
// Blackboard's attempt: YYYY-MM-DD-HH-MM-SS.
constexpr const char* kAttemptMark = "_attempt_";
constexpr size_t kAttemptBytes = 19;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Numbers as text, compared as numbers (no sign, leading zeros count as
// digits: the platforms write none).
bool numerically_less(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool has_control_byte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < ' ' || byte == kDelete;
  });
}

// A student's name for the pages: at most kMaxPlatformNameBytes, cut at a
// character's start; control bytes become blanks.
std::string shown_name(std::string name) {
  if (name.size() > kMaxPlatformNameBytes) {
    size_t cut = kMaxPlatformNameBytes;
    constexpr unsigned char kContinuationMask = 0xC0;
    constexpr unsigned char kContinuation = 0x80;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & kContinuationMask) == kContinuation)
      --cut;
    name.resize(cut);
  }
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == kDelete) c = ' ';
  }
  return name;
}

// Blackboard's usernames: letters, digits, '.', '-', '@', not starting with
// '.' or '-', and short. Names made of these are safe as folder names.
bool plain_username(const std::string& name) {
  if (name.empty() || name.size() > kMaxPlatformIdBytes) return false;
  if (name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '@';
  });
}

// Why `name`, a file's name as a submission would hold it, cannot be one;
// "" when it can.
std::string file_name_problem(const std::string& name) {
  if (name.empty()) return "it names no file after the student";
  if (name == "." || name == "..") return "its file name is " + name;
  if (name.size() > kMaxFileNameBytes) return "its file name is longer than 255 bytes";
  if (has_control_byte(name)) return "its file name holds a control character";
  return "";
}

// One way a file's name fits a platform's layout.
struct Fit {
  std::string id;
  std::string name;     // the student's
  std::string file;     // the rest of the path: the file's name in the submission
  std::string order;    // among one student's uploads of one file, the later is greater
  std::string attempt;  // Blackboard's
  bool late = false;
  bool receipt = false;  // the platform's own file (Blackboard's attempt receipt)
  std::string ignored;   // fits the student, but is not graded: why
};

// Canvas: sortable_LATE_USERID_ATTACHMENTID_file, the sortable name without '_'.
std::optional<Fit> canvas_fit(const std::string& path) {
  if (path.find('/') != std::string::npos) return std::nullopt;
  const size_t first = path.find('_');
  if (first == std::string::npos || first == 0) return std::nullopt;
  Fit fit;
  fit.name = path.substr(0, first);
  size_t at = first + 1;
  const std::string late = "LATE_";
  if (path.compare(at, late.size(), late) == 0) {
    fit.late = true;
    at += late.size();
  }
  const size_t user_end = path.find('_', at);
  if (user_end == std::string::npos) return std::nullopt;
  fit.id = path.substr(at, user_end - at);
  const size_t attachment_end = path.find('_', user_end + 1);
  if (attachment_end == std::string::npos) return std::nullopt;
  fit.order = path.substr(user_end + 1, attachment_end - user_end - 1);
  if (!all_digits(fit.id) || !all_digits(fit.order)) return std::nullopt;
  fit.file = path.substr(attachment_end + 1);
  return fit;
}

// Moodle: Full Name_PARTICIPANT_assignsubmission_PLUGIN_rest, where rest is
// the file's name (flat) or "/" and its path (folders). Several marks in one
// name fit two ways: `twice` is set.
std::optional<Fit> moodle_fit(const std::string& path, bool folders, bool& twice) {
  twice = false;
  const size_t slash = path.find('/');
  if (folders != (slash != std::string::npos)) return std::nullopt;
  const std::string head = folders ? path.substr(0, slash) : path;
  std::optional<Fit> found;
  for (size_t mark = head.find(kMoodleMark); mark != std::string::npos;
       mark = head.find(kMoodleMark, mark + 1)) {
    size_t digits = mark;
    while (digits > 0 && is_digit(head[digits - 1])) --digits;
    if (digits == mark || digits < 2 || head[digits - 1] != '_') continue;
    const size_t plugin = mark + std::char_traits<char>::length(kMoodleMark);
    const size_t plugin_end = head.find('_', plugin);
    if (plugin_end == std::string::npos || plugin_end == plugin) continue;
    if (found) {
      twice = true;
      return std::nullopt;
    }
    Fit fit;
    fit.name = head.substr(0, digits - 1);
    fit.id = head.substr(digits, mark - digits);
    const std::string kind = head.substr(plugin, plugin_end - plugin);
    if (folders) {
      if (plugin_end + 1 != head.size()) continue;  // the folder's name ends with the mark
      fit.file = path.substr(slash + 1);
    } else {
      fit.file = head.substr(plugin_end + 1);
    }
    if (kind != kMoodleFilePlugin) fit.ignored = "Moodle's " + kind + " submission, not a file";
    found = std::move(fit);
  }
  return found;
}

bool attempt_date(const std::string& text, size_t at) {
  // dddd-dd-dd-dd-dd-dd
  constexpr std::array<size_t, 5> kDashes = {4, 7, 10, 13, 16};
  if (text.size() < at + kAttemptBytes) return false;
  for (size_t i = 0; i < kAttemptBytes; ++i) {
    const bool dash = std::find(kDashes.begin(), kDashes.end(), i) != kDashes.end();
    if (dash ? text[at + i] != '-' : !is_digit(text[at + i])) return false;
  }
  return true;
}

// Blackboard: Assignment_username_attempt_DATE_file, or _attempt_DATE.txt,
// the attempt's receipt.
std::optional<Fit> blackboard_fit(const std::string& path, bool& twice) {
  twice = false;
  if (path.find('/') != std::string::npos) return std::nullopt;
  std::optional<Fit> found;
  for (size_t mark = path.find(kAttemptMark); mark != std::string::npos;
       mark = path.find(kAttemptMark, mark + 1)) {
    const size_t date = mark + std::char_traits<char>::length(kAttemptMark);
    if (!attempt_date(path, date)) continue;
    const size_t after = date + kAttemptBytes;
    const bool receipt = path.substr(after) == ".txt";
    if (!receipt && (after >= path.size() || path[after] != '_')) continue;
    const size_t user = path.rfind('_', mark == 0 ? 0 : mark - 1);
    if (user == std::string::npos || user == 0 || user + 1 >= mark) continue;
    if (found) {
      twice = true;
      return std::nullopt;
    }
    Fit fit;
    fit.id = path.substr(user + 1, mark - user - 1);
    fit.name = fit.id;
    fit.attempt = path.substr(date, kAttemptBytes);
    fit.receipt = receipt;
    if (!receipt) fit.file = path.substr(after + 1);
    found = std::move(fit);
  }
  return found;
}

// A file's name without the -N that a platform adds to an upload of the
// same name (database-2.cpp is database.cpp, upload 2); N is 0 when none.
std::pair<std::string, unsigned long> without_upload_number(const std::string& file) {
  const size_t slash = file.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot <= base) dot = file.size();
  size_t digits = dot;
  while (digits > base && is_digit(file[digits - 1])) --digits;
  if (digits == dot || dot - digits > kMaxVersionDigits || digits <= base + 1 ||
      file[digits - 1] != '-') {
    return {file, 0};
  }
  return {file.substr(0, digits - 1) + file.substr(dot),
          std::stoul(file.substr(digits, dot - digits))};
}

struct Layout {
  const char* platform;
  const char* shown;
  // The fit of `path`, or none; `twice` when it fits two ways.
  std::optional<Fit> (*fit)(const std::string& path, bool& twice);
};

std::optional<Fit> canvas(const std::string& path, bool& twice) {
  twice = false;
  return canvas_fit(path);
}
std::optional<Fit> moodle_folders(const std::string& path, bool& twice) {
  return moodle_fit(path, true, twice);
}
std::optional<Fit> moodle_flat(const std::string& path, bool& twice) {
  return moodle_fit(path, false, twice);
}

const std::array<Layout, 4> kLayouts = {{
    {"canvas", "Canvas", canvas},
    {"moodle", "Moodle (folders)", moodle_folders},
    {"moodle", "Moodle (flat files)", moodle_flat},
    {"blackboard", "Blackboard", blackboard_fit},
}};

// A student's candidate file: its fit and where it is.
struct Candidate {
  Fit fit;
  std::string source;
  std::string base;          // its name without the upload number
  unsigned long upload = 0;  // the upload number
};

bool later(const Candidate& a, const Candidate& b) {
  if (a.upload != b.upload) return a.upload > b.upload;
  if (a.fit.order != b.fit.order) return numerically_less(b.fit.order, a.fit.order);
  return a.source > b.source;
}

// Every fitting file of one student, reduced to their latest: the latest
// attempt's, then of each file the latest upload.
PlatformStudent latest_files(std::vector<Candidate> candidates) {
  PlatformStudent student;
  std::string attempt;
  for (const Candidate& c : candidates) attempt = std::max(attempt, c.fit.attempt);
  std::map<std::string, const Candidate*> chosen;  // by name in the submission
  bool late = false;
  std::string name;
  for (const Candidate& c : candidates) {
    if (c.fit.attempt != attempt) continue;
    name = std::max(name, c.fit.name);
    if (c.fit.receipt) student.receipt = c.source;
    if (c.fit.receipt || !c.fit.ignored.empty()) continue;
    const Candidate*& best = chosen[c.base];
    if (best == nullptr || later(c, *best)) best = &c;
  }
  for (const auto& [file, c] : chosen) {
    student.files.push_back({c->source, file});
    late = late || c->fit.late;
  }
  student.origin.id = candidates.front().fit.id;
  student.origin.name = shown_name(name);
  student.origin.late = late;
  student.origin.attempt = attempt;
  return student;
}

// Why the file `file`, whose name is `fit` in `layout`, is graded for no
// student ("" when it is its student's).
std::string fit_problem(const Layout& layout, const Fit& fit) {
  const bool plain_id = std::string(layout.platform) == "blackboard"
                            ? plain_username(fit.id)
                            : all_digits(fit.id) && fit.id.size() <= kMaxPlatformIdBytes;
  if (!plain_id) return "its student id is not one the platform gives";
  if (fit.receipt || !fit.ignored.empty()) return "";
  // Every component of the file's path in the submission must be a name.
  for (size_t start = 0; start <= fit.file.size();) {
    const size_t slash = std::min(fit.file.find('/', start), fit.file.size());
    std::string problem = file_name_problem(fit.file.substr(start, slash - start));
    if (!problem.empty()) return problem;
    start = slash + 1;
  }
  return "";
}

// The layout that fits the most of `files`, and how many it fits.
std::pair<const Layout*, size_t> best_layout(const std::vector<std::string>& files) {
  const Layout* best = nullptr;
  size_t best_fits = 0;
  for (const Layout& layout : kLayouts) {
    size_t fits = 0;
    bool twice = false;
    for (const std::string& file : files) {
      if (layout.fit(file, twice) || twice) ++fits;
    }
    if (fits > best_fits) {
      best = &layout;
      best_fits = fits;
    }
  }
  return {best, best_fits};
}

bool holds_library_file_at_top(const std::vector<std::string>& files) {
  const auto& library = required_files();
  return std::any_of(files.begin(), files.end(), [&library](const std::string& file) {
    return std::find(library.begin(), library.end(), file) != library.end();
  });
}

}  // namespace

PlatformSplit split_platform_download(const std::vector<std::string>& files) {
  PlatformSplit none;
  if (holds_library_file_at_top(files)) return none;
  const auto [best, best_fits] = best_layout(files);
  if (best == nullptr || best_fits < files.size() - best_fits) return none;

  PlatformSplit split;
  std::map<std::string, std::vector<Candidate>> by_id;
  for (const std::string& file : files) {
    bool twice = false;
    std::optional<Fit> fit = best->fit(file, twice);
    std::string problem;
    if (twice) {
      problem = "its name fits more than one student";
    } else if (!fit) {
      problem = std::string("its name fits no student of ") + best->shown + "'s layout";
    } else {
      problem = fit_problem(*best, *fit);
    }
    if (!problem.empty()) {
      split.left_out.push_back({file, problem});
      continue;
    }
    // A file of another kind is named, but is still its student's: the
    // student is in the class even with nothing graded.
    if (!fit->ignored.empty()) split.left_out.push_back({file, fit->ignored});
    Candidate c;
    c.source = file;
    std::tie(c.base, c.upload) = without_upload_number(fit->file);
    c.fit = std::move(*fit);
    by_id[c.fit.id].push_back(std::move(c));
  }
  if (by_id.empty()) return none;
  split.platform = best->platform;
  split.layout = best->shown;
  for (auto& [id, candidates] : by_id) {
    PlatformStudent student = latest_files(std::move(candidates));
    student.origin.platform = split.platform;
    split.students.push_back(std::move(student));
  }
  return split;
}

std::string blackboard_receipt_name(const std::string& text, const std::string& username) {
  const std::string mark = "Name: ";
  const std::string end = " (" + username + ")";
  for (size_t start = 0; start < text.size();) {
    size_t line_end = text.find('\n', start);
    if (line_end == std::string::npos) line_end = text.size();
    std::string line = text.substr(start, line_end - start);
    start = line_end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(mark, 0) != 0 || line.size() < mark.size() + end.size() + 1) continue;
    if (line.compare(line.size() - end.size(), end.size(), end) != 0) continue;
    return shown_name(line.substr(mark.size(), line.size() - mark.size() - end.size()));
  }
  return "";
}

}  // namespace dbgrade
