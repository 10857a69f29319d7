#include "cli/class_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include "cli/naming.h"
#include "explore/earlier.h"
#include "grading/platform_layout.h"
#include "grading/submission_files.h"
#include "pages/pages.h"
#include "report/outputs.h"
#include "report/terminal_text.h"
#include "text/write_file.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnDir = ".dbtable-grade";
// Under kOwnDir: the students' submissions split out of the last download
// graded into the class, kept for --resume and --replay, and that
// download unpacked while it is split.
constexpr const char* kSplitDir = "split";
constexpr const char* kUnpackedDir = ".download";  // no student's id starts with '.'

constexpr const char* kManifest = "class.json";
constexpr const char* kRecord = "result.json";
constexpr mode_t kFileMode = 0644;

// The most of one of the class's own files that is read: far above any
// record, and a bound on what a planted file makes this program hold.
constexpr size_t kMaxReadBytes = size_t{256} << 20U;
constexpr size_t kReadChunk = size_t{64} << 10U;

// The regular file `name` of the folder `dir` of the output, or "", at most
// `limit` bytes of it (and one more, to tell that there were more). Follows
// no link. Throws std::runtime_error when it is not there or not a regular
// file.
std::string read_own(const fs::path& dir, const std::string& name, size_t limit = kMaxReadBytes) {
  const Fd folder = open_folder_nofollow(dir);
  const Fd file(openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw std::runtime_error("cannot read " + (dir / name).string());
  }
  std::string text;
  std::string chunk(kReadChunk, '\0');
  while (text.size() <= limit) {
    const ssize_t n = read(file.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + (dir / name).string());
    if (n == 0) break;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  if (text.size() > limit + 1) text.resize(limit + 1);
  return text;
}

// The kind of `name` in the open folder `dir`, not following a link; 0
// when it is not there.
mode_t kind_in(int dir, const std::string& name) {
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// The record in `folder`, if it has a whole one of the submission `name`.
std::optional<Record> read_record(const fs::path& folder, const std::string& name) {
  if (!name_problem(name).empty()) return std::nullopt;
  try {
    const std::string text = read_own(folder, kRecord);
    if (text.size() > kMaxReadBytes) return std::nullopt;
    Record record = parse_record(text);
    if (record.result.name != name) return std::nullopt;
    return record;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

void remove_entry(const fs::path& path) {
  remove_tree(path);
}

}  // namespace

std::string output_problem(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) return "not a directory";
  fs::create_directories(dir, ec);
  if (ec) return ec.message();
  const fs::path probe = dir / (".dbtable-grade-probe-" + std::to_string(getpid()));
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  if (unlink(probe.c_str()) != 0) return std::strerror(errno);
  return "";
}

ClassDir::ClassDir(fs::path out) : out_(std::move(out)), own_(out_ / kOwnDir) {
  std::error_code ec;
  // Its own folder is never a link: what is in it is removed.
  const Fd own = open_folder_nofollow(own_, true);
  lock_ = Fd(openat(own.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!lock_.valid() || flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error(out_.string() + " is being graded into by another dbtable-grade");
  }
  // What a grading cut short left staged is no result; the split of a
  // download stays, what was unpacked to make it does not.
  for (const fs::directory_entry& e : fs::directory_iterator(own_, ec)) {
    const fs::path name = e.path().filename();
    if (name == kSplitDir && !e.is_symlink(ec) && e.is_directory(ec)) {
      remove_entry(e.path() / kUnpackedDir);
    } else if (name != "lock") {
      remove_entry(e.path());
    }
  }
  try {
    manifest_ = parse_manifest(read_own(out_, kManifest));
  } catch (const std::runtime_error&) {
    manifest_ = Manifest{};
  }
  check_names();
  std::set<std::string> listed;
  for (const ClassEntry& entry : manifest_.entries) {
    listed.insert(entry.name);
    if (auto r = read_record(out_ / entry.name, entry.name)) records_[entry.name] = std::move(*r);
  }
  // Complete results that class.json does not list (it was removed, say):
  // in the class too, by name.
  std::vector<ClassEntry> found;
  for (const fs::directory_entry& e : fs::directory_iterator(out_, ec)) {
    const std::string name = e.path().filename().string();
    if (listed.count(name) != 0 || !name_problem(name).empty() || e.is_symlink(ec) ||
        !e.is_directory(ec)) {
      continue;
    }
    if (auto r = read_record(e.path(), name)) {
      found.push_back({name, r->result.path, r->result.origin});
      records_[name] = std::move(*r);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const ClassEntry& a, const ClassEntry& b) { return a.name < b.name; });
  manifest_.entries.insert(manifest_.entries.end(), found.begin(), found.end());
}

void ClassDir::check_names() {
  // Each entry's name is what a folder of the output is made from: one that
  // cannot name one (class.json was edited, or written by hand) is made
  // safe, and its record is not read through it.
  std::set<std::string> taken;
  for (const ClassEntry& entry : manifest_.entries) {
    if (name_problem(entry.name).empty()) taken.insert(entry.name);
  }
  std::set<std::string> seen;
  for (ClassEntry& entry : manifest_.entries) {
    const std::string why = name_problem(entry.name);
    if (why.empty() && seen.insert(entry.name).second) continue;
    const std::string safe = unique_name(safe_name(entry.name), taken);
    said_.push_back(std::string(kManifest) + ": the submission named \"" + entry.name + "\" (" +
                    entry.path + ") is named " + safe + ": " +
                    (why.empty() ? std::string("another has its name") : why));
    entry.name = safe;
    taken.insert(safe);
    seen.insert(safe);
  }
}

void ClassDir::start_over() {
  const Fd out = open_folder_nofollow(out_);
  // Only what this program wrote: a submission's folder (with its
  // record), the class-level files and folders of their own kind; never a
  // link, nor what one leads to.
  for (const ClassEntry& entry : manifest_.entries) {
    if (!name_problem(entry.name).empty() || kind_in(out.get(), entry.name) != S_IFDIR) continue;
    const Fd folder = open_folder_nofollow(out_ / entry.name);
    if (kind_in(folder.get(), kRecord) == S_IFREG) remove_entry(out_ / entry.name);
  }
  for (const std::string& file : own_file_names()) {
    if (file == kOwnDir) continue;
    const mode_t kind = kind_in(out.get(), file);
    const bool folder = file == "feedback" || file == "similarity";
    if (kind == (folder ? S_IFDIR : S_IFREG)) remove_entry(out_ / file);
  }
  manifest_ = Manifest{};
  records_.clear();
}

namespace {

// The first entry not yet taken for which `same` holds, taken; or none.
template <typename Same>
std::optional<size_t> take(const std::vector<ClassEntry>& entries, std::vector<bool>& taken,
                           Same same) {
  for (size_t e = 0; e < entries.size(); ++e) {
    if (!taken[e] && same(entries[e])) {
      taken[e] = true;
      return e;
    }
  }
  return std::nullopt;
}

size_t place_of(const std::vector<ClassEntry>& entries, const std::string& name) {
  return static_cast<size_t>(std::find_if(entries.begin(), entries.end(),
                                          [&name](const ClassEntry& e) { return e.name == name; }) -
                             entries.begin());
}

}  // namespace

std::vector<ClassEntry> ClassDir::admit(const std::vector<std::string>& paths,
                                        const std::vector<std::string>& reserved,
                                        const std::vector<Origin>& origins) {
  std::vector<ClassEntry>& entries = manifest_.entries;
  std::vector<std::optional<size_t>> chosen(paths.size());  // index into entries
  std::vector<bool> taken(entries.size(), false);
  // The same path first, then the same name.
  for (size_t i = 0; i < paths.size(); ++i) {
    chosen[i] = take(entries, taken, [&](const ClassEntry& e) { return e.path == paths[i]; });
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (chosen[i]) continue;
    const std::string name = unique_names({paths[i]}).front();
    chosen[i] = take(entries, taken, [&](const ClassEntry& e) { return e.name == name; });
  }
  // New names: free in the class and in the directory.
  std::set<std::string> used(reserved.begin(), reserved.end());
  for (const ClassEntry& entry : entries) used.insert(entry.name);
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(out_, ec)) {
    used.insert(e.path().filename().string());
  }
  std::vector<ClassEntry> given(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string name;
    const Origin origin = i < origins.size() ? origins[i] : Origin{};
    if (chosen[i]) {
      name = entries[*chosen[i]].name;
      entries[*chosen[i]].path = paths[i];
      entries[*chosen[i]].origin = origin;
    } else {
      name = unique_name(base_name(paths[i]), used);
      used.insert(name);
    }
    given[i] = {name, paths[i], origin};
  }
  // Places for the new ones: after the one given before, or before the
  // next one the class has.
  for (size_t i = 0; i < paths.size(); ++i) {
    if (chosen[i]) continue;
    size_t at = entries.size();
    if (i > 0) {
      at = place_of(entries, given[i - 1].name) + 1;
    } else {
      const auto next = std::find_if(chosen.begin() + 1, chosen.end(),
                                     [](const std::optional<size_t>& c) { return c.has_value(); });
      if (next != chosen.end()) {
        at = place_of(entries, given[static_cast<size_t>(next - chosen.begin())].name);
      }
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), given[i]);
  }
  return given;
}

namespace {

constexpr const char* kArchivesDir = ".archives";
constexpr mode_t kPrivateDirMode = 0700;

// The archive a student handed in as their whole submission: their one
// file, an archive at the top; else "".
std::string whole_archive(const PlatformStudent& student) {
  if (student.files.size() != 1) return "";
  const std::string& name = student.files.front().name;
  if (name.find('/') != std::string::npos || !is_archive_name(name)) return "";
  return name;
}

Fd open_dir(const fs::path& path) {
  return Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd make_dir_at(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot split a download: " + std::string(std::strerror(errno)));
  }
  Fd dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    throw std::runtime_error("cannot split a download: " + std::string(std::strerror(errno)));
  }
  return dir;
}

}  // namespace

namespace {

// Copies `student`'s files from the download `top` into `into`, the open
// folder `split`. Returns the student's submission; a file that cannot be
// copied gets a line in `not_copied`.
fs::path copy_student(int top, int into, const fs::path& split, const PlatformStudent& student,
                      std::vector<std::string>& not_copied) {
  const std::string& id = student.origin.id;
  const std::string archive = whole_archive(student);
  if (!archive.empty()) {
    const Fd archives = make_dir_at(into, kArchivesDir);
    const std::string file = id + archive.substr(without_archive_suffix(archive).size());
    const std::string& source = student.files.front().source;
    const std::string why = copy_file_below(top, source, archives.get(), file);
    if (!why.empty()) not_copied.push_back(printable(source) + ": " + why);
    return split / kArchivesDir / file;
  }
  const Fd folder = make_dir_at(into, id);
  for (const PlatformFile& file : student.files) {
    const std::string why = copy_file_below(top, file.source, folder.get(), file.name);
    if (!why.empty()) not_copied.push_back(printable(file.source) + ": " + why);
  }
  return split / id;
}

// The download `top` (open), when it is one: its files' layout, and the
// links and the like it holds besides.
// `files` holds no library file and no archive (a class's submission), at
// its top or below.
bool without_library_files(const std::vector<std::string>& files) {
  const std::vector<std::string>& library = required_files();
  return std::none_of(files.begin(), files.end(), [&library](const std::string& file) {
    const std::string base = file.substr(file.rfind('/') + 1);
    return is_archive_name(base) ||
           std::find(library.begin(), library.end(), base) != library.end();
  });
}

// The download `top` (open), when it is one: its files' layout, and the
// links and the like it holds besides. `hint` is set when it is none and
// holds no library file either, so that no layout fitting is the likelier
// reason why it cannot be graded.
PlatformSplit layout_of(int top, std::vector<std::string>& others, bool& hint) {
  hint = false;
  try {
    const std::vector<std::string> files = regular_files(top, others);
    PlatformSplit split = split_platform_download(files);
    hint = split.platform.empty() && !files.empty() && without_library_files(files);
    return split;
  } catch (const std::runtime_error&) {
    return {};  // too large to be a download: a class of folders, or one submission
  }
}

}  // namespace

bool ClassDir::split_download(const std::string& operand, FoundSubmissions& found,
                              std::vector<std::string>& said) {
  const fs::path split = own_ / kSplitDir;
  remove_entry(split);
  struct stat st {};
  if (stat(operand.c_str(), &st) != 0) return false;
  std::vector<SkippedEntry> skipped;
  Fd top;
  if (S_ISDIR(st.st_mode)) {
    top = Fd(open(operand.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else if (S_ISREG(st.st_mode) && is_archive_name(operand)) {
    fs::create_directories(split);
    // One the archive refuses is graded as one submission, which says why.
    if (unpack_download(operand, split / kUnpackedDir, skipped).empty()) {
      top = open_dir(split / kUnpackedDir);
    }
  }
  std::vector<std::string> others;  // links and the like, never followed
  bool hint = false;
  const PlatformSplit platform = top.valid() ? layout_of(top.get(), others, hint) : PlatformSplit{};
  if (platform.platform.empty()) {
    if (hint) {
      said.push_back(printable(operand) +
                     ": holds no library file, and its names fit no platform's download "
                     "(Canvas: sortable_USERID_ATTACHMENTID_file; Moodle: "
                     "Full Name_PARTICIPANT_assignsubmission_file_...; Blackboard: "
                     "Assignment_username_attempt_DATE_file): graded as one submission");
    }
    remove_entry(split);
    return false;
  }
  fs::create_directories(split);
  const Fd into = open_dir(split);
  if (!into.valid()) throw std::runtime_error("cannot make " + split.string());
  std::vector<std::string> not_copied;
  size_t late = 0;
  for (const PlatformStudent& student : platform.students) {
    const fs::path path = copy_student(top.get(), into.get(), split, student, not_copied);
    if (student.origin.late) ++late;
    found.paths.push_back(fs::absolute(path).lexically_normal().string());
    found.origins.push_back(student.origin);
    // Blackboard names the student in the attempt's receipt alone.
    if (!student.receipt.empty()) {
      const std::string name = blackboard_receipt_name(
          read_file_below(top.get(), student.receipt, kMaxReceiptBytes), student.origin.id);
      if (!name.empty()) found.origins.back().name = name;
    }
  }
  remove_entry(split / kUnpackedDir);

  const std::string where = printable(operand) + ": ";
  std::string line = where + "taken as a " + platform.layout +
                     " download: " + std::to_string(platform.students.size()) + " students";
  if (late > 0) line += ", " + std::to_string(late) + " late";
  said.push_back(line);
  for (const SkippedEntry& entry : skipped) {
    said.push_back(where + entry.name + ": graded for no student: " + printable(entry.why));
  }
  for (const std::string& other : others) {
    said.push_back(where + printable(other) +
                   ": graded for no student: a link or a special file, not followed");
  }
  for (const PlatformLeftOut& file : platform.left_out) {
    said.push_back(where + printable(file.source) +
                   ": graded for no student: " + printable(file.why));
  }
  for (const std::string& file : not_copied) {
    said.push_back(where + file + " (left out of its student's submission)");
  }
  return true;
}

FoundSubmissions ClassDir::find_submissions(const std::vector<std::string>& operands,
                                            std::vector<std::string>& said) {
  FoundSubmissions found;
  if (operands.size() == 1 && split_download(operands.front(), found, said)) return found;
  for (const std::string& path : submission_paths(operands, said)) {
    found.paths.push_back(fs::absolute(path).lexically_normal().string());
  }
  found.origins.resize(found.paths.size());
  return found;
}

const Record* ClassDir::record(const std::string& name) const {
  const auto found = records_.find(name);
  return found == records_.end() ? nullptr : &found->second;
}

std::optional<uint64_t> ClassDir::seed() const {
  std::map<uint64_t, std::pair<int, std::string>> count;  // seed -> results, latest grading
  for (const auto& [name, r] : records_) {
    const SubmissionResult& s = r.result;
    if (!s.mark.seed) continue;
    auto& [n, latest] = count[*s.mark.seed];
    ++n;
    latest = std::max(latest, s.mark.graded_at);
  }
  std::optional<uint64_t> best;
  std::pair<int, std::string> most{0, ""};
  for (const auto& [seed, tally] : count) {
    if (tally > most) {
      most = tally;
      best = seed;
    }
  }
  return best ? best : manifest_.seed;
}

std::string ClassDir::earlier_calls(const std::string& name) const {
  if (!name_problem(name).empty()) return "";
  try {
    return read_own(out_ / name, "calls.json", explore::kMaxEarlierBytes);
  } catch (const std::runtime_error&) {
    return "";
  }
}

void ClassDir::begin(std::optional<uint64_t> seed, const std::optional<Enforcement>& enforcement) {
  if (seed) manifest_.seed = seed;
  if (enforcement) manifest_.enforcement = enforcement;
  write_manifest();
}

void ClassDir::write_manifest() const {
  write_file(out_ / kManifest, manifest_json(manifest_));
}

Origin ClassDir::origin_of(const std::string& name) const {
  for (const ClassEntry& entry : manifest_.entries) {
    if (entry.name == name) return entry.origin;
  }
  return {};
}

void ClassDir::commit(const ClassResults& results, const SubmissionResult& graded) {
  const std::string why = name_problem(graded.name);
  if (!why.empty()) throw std::runtime_error("no folder is named \"" + graded.name + "\": " + why);
  SubmissionResult s = graded;
  s.origin = origin_of(s.name);
  const fs::path stage = own_ / ("stage-" + std::to_string(++staged_));
  remove_entry(stage);
  write_submission_files(stage, results.scenarios, s);
  write_report_page(stage, results, s);
  write_file(stage / s.name / kRecord, record_json(results.scenarios, s));
  const fs::path folder = out_ / s.name;
  // Renamed between the two folders held open, following no link: what
  // stands at NAME (a link too) is swapped out, never entered.
  const Fd out = open_folder_nofollow(out_);
  const Fd into = open_folder_nofollow(stage);
  const char* entry = s.name.c_str();
  if (kind_in(out.get(), s.name) != 0) {
    // Swapped in one step where the file system can; else the earlier
    // folder is moved aside first, under a name no submission has.
    constexpr const char* kAside = kOwnDir;
    if (renameat2(into.get(), entry, out.get(), entry, RENAME_EXCHANGE) != 0) {
      if (renameat(out.get(), entry, into.get(), kAside) != 0) {
        throw std::runtime_error("cannot replace " + folder.string() + ": " + std::strerror(errno));
      }
      if (renameat(into.get(), entry, out.get(), entry) != 0) {
        const int error = errno;
        renameat(into.get(), kAside, out.get(), entry);
        throw std::runtime_error("cannot replace " + folder.string() + ": " + std::strerror(error));
      }
    }
  } else if (renameat(into.get(), entry, out.get(), entry) != 0) {
    throw std::runtime_error("cannot write " + folder.string() + ": " + std::strerror(errno));
  }
  remove_entry(stage);
  const std::string name = s.name;
  records_[name] = Record{results.scenarios, std::move(s)};
}

ClassResults ClassDir::results(const std::vector<Scenario>& scenarios) const {
  ClassResults results;
  results.scenarios = scenarios;
  for (const ClassEntry& entry : manifest_.entries) {
    if (const Record* r = record(entry.name)) {
      results.submissions.push_back(r->result);
      if (!entry.origin.platform.empty()) results.submissions.back().origin = entry.origin;
      continue;
    }
    SubmissionResult none;
    none.name = entry.name;
    none.path = entry.path;
    none.origin = entry.origin;
    none.status = Status::kNotGraded;
    results.submissions.push_back(std::move(none));
  }
  return results;
}

}  // namespace dbgrade
