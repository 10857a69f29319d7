/*
 * Turns a submission, a folder or an archive, into a private folder of regular files to grade.
 * copy_submission unpacks an archive first, searches the tree for the single folder with library
 * files and copies that folder's own files, not its subfolders. What is wrong with a submission
 * mostly comes back as text for the report, while failures of the scratch space are thrown. Below
 * the opened top, folders and files are reached from open descriptors without following links.
 * unpack_download shares the archive helpers but can skip single entries, and submission_paths
 * expands a folder that holds a whole class.
 */
#include "grading/submission_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "base/fd.h"
#include "report/terminal_text.h"

namespace dbgrade {

namespace {

constexpr size_t kMiB = size_t{1} << 20U;
// Bytes read and written at a time when a file is copied.
constexpr size_t kCopyChunk = size_t{64} << 10U;
// The copy of a submission is the grading's own: only its owner may read it.
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
// The longest entry name an archive may hold.
constexpr size_t kMaxNameBytes = 1024;
// The longest name of one file or folder the file system takes.
constexpr size_t kMaxComponentBytes = 255;
// DEL lies above the range that the test against ' ' covers, so check_entry_name names it
// separately.
constexpr unsigned char kDelete = 0x7F;

// No suffix here is the ending of another, so at most one fits a name and their order does not
// matter.
constexpr std::array<const char*, 4> kArchiveSuffixes = {".tar.gz", ".tgz", ".tar", ".zip"};

// Changes ASCII letters only and keeps the length, so a position found in the lowered name also
// holds in the original; without_archive_suffix cuts by it.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Rounds down to whole MiB.
std::string mib(size_t bytes) {
  return std::to_string(bytes / kMiB) + " MiB";
}

std::string error_text(int error) {
  return std::strerror(error);
}

// A listing of the open folder `dir`, on a descriptor of its own: closed
// with it, also when a step throws, and never leaked when fdopendir fails.
class Listing {
 public:
  explicit Listing(int dir) {
    // A duplicated descriptor shares its read position with `dir`, which is why the listing must
    // rewind, and why `dir` itself is moved too.
    Fd own(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) throw std::runtime_error("cannot list a folder: " + error_text(errno));
    // Listed from its start, whatever was read of `dir` before.
    if (lseek(own.get(), 0, SEEK_SET) != 0) {
      throw std::runtime_error("cannot list a folder: " + error_text(errno));
    }
    entries_ = fdopendir(own.get());
    if (entries_ == nullptr) throw std::runtime_error("cannot list a folder: " + error_text(errno));
    (void)own.release();  // closedir closes it
  }
  // The destructor closes entries_ without a test, so a second owner would close it twice. It
  // needs no null check, because a constructor that throws leaves no object to destroy.
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  Listing(Listing&&) = delete;
  Listing& operator=(Listing&&) = delete;
  ~Listing() { closedir(entries_); }

  // The names of the folder, "." and ".." left out, in byte order; at most
  // `limit` of them: `more` says whether there were others.
  std::vector<std::string> names(size_t limit, bool& more) {
    std::vector<std::string> found;
    more = false;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    for (dirent* entry; (entry = readdir(entries_)) != nullptr; errno = 0) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // With a limit of 2, a third name sets `more` and is dropped. Sorting comes afterwards, so
      // which names survive a cut depends on the order the file system gave them.
      if (found.size() == limit) {
        more = true;
        break;
      }
      found.push_back(name);
    }
    if (errno != 0) throw std::runtime_error("cannot list a folder: " + error_text(errno));
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  DIR* entries_ = nullptr;
};

// The match is exact, including case: "Database.h" is no library file.
bool is_library_file(const std::string& name) {
  const std::vector<std::string>& files = required_files();
  return std::find(files.begin(), files.end(), name) != files.end();
}

// The kind of `name` in `dir`, not following a link; 0 when it is gone.
mode_t kind_of(int dir, const std::string& name) {
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// The folder `name` of `dir`, opened without following a link; invalid when
// it is no folder.
Fd open_folder(int dir, const std::string& name) {
  return Fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Walks `dir`, found as `relative`, `depth` folders below the top.
void walk(int dir, const std::string& relative, size_t depth, size_t& entries,
          LibraryFolders& found) {
  bool more = false;
  // The temporary Listing is closed at the end of this statement, so the recursion below keeps
  // only the folder descriptors open, one a level.
  const std::vector<std::string> names = Listing(dir).names(kMaxEntries, more);
  // The count is shared by the whole walk, so the limit holds for the tree and not for each
  // folder.
  entries += names.size();
  if (more || entries > kMaxEntries) {
    found.problem = "it holds more than " + std::to_string(kMaxEntries) + " entries";
    return;
  }
  bool holds = false;
  // Subfolders are kept for later, so a folder is recorded before those below it. As names are
  // sorted, found.folders comes out in the same order on each run.
  std::vector<std::string> folders;
  for (const std::string& name : names) {
    const mode_t kind = kind_of(dir, name);
    if (kind == S_IFDIR) {
      // Folders whose names start with a dot are not searched, though they count as entries.
      if (name.front() != '.') folders.push_back(name);
    } else if (is_library_file(name)) {
      // Anything but a folder counts here, even a link with a library name. The folder is then
      // still chosen, and copy_entry says why the link was not taken.
      holds = true;
    }
  }
  if (holds) found.folders.push_back(relative);
  for (const std::string& name : folders) {
    // The top has depth 0, so a folder at depth kMaxDepth may hold files, but a further visible
    // folder in it stops the walk.
    if (depth == kMaxDepth) {
      found.problem = "its folders are nested deeper than " + std::to_string(kMaxDepth);
      return;
    }
    const Fd sub = open_folder(dir, name);
    if (!sub.valid()) continue;  // gone, or no longer a folder
    // Keeps "./" out of the paths: "hw3" below ".", then "hw3/src" below "hw3".
    std::string below = relative == "." ? std::string() : relative + "/";
    below += name;
    walk(sub.get(), below, depth + 1, entries, found);
    // A problem found deep down ends the walk at every level above it; found.folders is then
    // incomplete.
    if (!found.problem.empty()) return;
  }
}

// Opens the folder `relative` (as find_library_folders() names it) below
// `top`, component by component, following no link.
Fd open_below(int top, const std::string& relative) {
  // Starts from a duplicate, so closing the result, or stepping on from it, leaves the caller's
  // `top` open.
  Fd dir(fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (relative == ".") return dir;
  size_t start = 0;
  // For "hw3/src" the first slash is at 3, so "hw3" is opened and start becomes 4. Then no slash
  // is left, the end is 7, "src" is opened, and start becomes 8, which ends the loop. A component
  // that cannot be opened ends it early with an invalid descriptor.
  while (dir.valid() && start <= relative.size()) {
    const size_t slash = std::min(relative.find('/', start), relative.size());
    dir = open_folder(dir.get(), relative.substr(start, slash - start));
    start = slash + 1;
  }
  return dir;
}

// --- Archives --------------------------------------------------------------

// Why `name`, an archive entry's name, may not be unpacked; "" when it may.
// Its components are put in `parts`, "." and empty ones left out.
std::string check_entry_name(const char* raw, std::vector<std::string>& parts) {
  parts.clear();
  if (raw == nullptr || *raw == '\0') return "an entry has no name";
  const std::string name = raw;
  if (name.size() > kMaxNameBytes) {
    return "an entry's name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  }
  for (const char c : name) {
    // Where char is signed, bytes of UTF-8 text would be negative and count as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == kDelete) return "an entry's name holds a control character";
  }
  if (name.front() == '/') return "an entry's name is an absolute path: " + name;
  if (name.find('\\') != std::string::npos) return "an entry's name holds a backslash: " + name;
  size_t start = 0;
  // "a//b/./c/" gives a, b and c. The bound is inclusive so that the last component is taken too;
  // after a final slash it is empty and skipped.
  while (start <= name.size()) {
    const size_t slash = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return "an entry's name leads out of the archive: " + name;
    parts.push_back(part);
  }
  // A name such as "./" stands for the root itself and is allowed. The callers then make no folder
  // for it, and turn it down when the entry is a file.
  if (parts.empty()) return "";
  // The one extra component is the file's own name below kMaxDepth folders.
  if (parts.size() > kMaxDepth + 1) {
    return "its folders are nested deeper than " + std::to_string(kMaxDepth);
  }
  return "";
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// Makes the folders `parts` (all of them) below `root`, as the unpacking's
// own, and returns the last; invalid with `why` set when the archive has a
// file where a folder must be.
Fd make_folders(int root, const std::vector<std::string>& parts, size_t count, std::string& why) {
  // With a count of 0 the caller gets this duplicate of the root, which it may close on its own.
  Fd dir(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) throw std::runtime_error("cannot unpack: " + error_text(errno));
  for (size_t i = 0; i < count; ++i) {
    // An existing name is no error, since many entries share their parent folders. Whether it
    // really is a folder is settled by open_folder below, which fails for a file.
    if (mkdirat(dir.get(), parts[i].c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot unpack into the scratch space: " + error_text(errno));
    }
    Fd next = open_folder(dir.get(), parts[i]);
    if (!next.valid()) {
      why = "the archive holds both a file and a folder named " + parts[i];
      return {};
    }
    dir = std::move(next);
  }
  return dir;
}

// The text is made in one place because unpack_download_entry compares a reason with it to tell an
// oversized file from the failures that end the unpacking.
std::string too_large_entry() {
  return "a file of the archive is larger than " + mib(kMaxFileBytes);
}

// Writes the data of the archive's current entry into `to`, within
// kMaxFileBytes and what is left of `budget`. Returns why not, or "".
std::string unpack_data(archive* a, int to, size_t& budget) {
  std::array<char, kCopyChunk> buf{};
  size_t written = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n == 0) return "";
    if (n < 0) return std::string("the archive cannot be read: ") + archive_error_string(a);
    const auto bytes = static_cast<size_t>(n);
    // The limits go by the bytes that really come out, not by a size the archive states, and are
    // tested before the chunk is written.
    written += bytes;
    if (written > kMaxFileBytes) return too_large_entry();
    // Tested before the subtraction, because the unsigned budget would wrap round to a huge value.
    if (bytes > budget) return "the archive unpacks to more than " + mib(kMaxArchiveBytes);
    budget -= bytes;
    // write may take only part of the chunk, so this goes on from where it stopped.
    for (size_t done = 0; done < bytes;) {
      const ssize_t w = write(to, buf.data() + done, bytes - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot unpack into the scratch space: " + error_text(errno));
      }
      done += static_cast<size_t>(w);
    }
  }
}

// Unpacks the archive's current entry, `entry`, into the folder `root`.
// Returns why the archive is refused, or "".
std::string unpack_entry(archive* a, archive_entry* entry, int root, size_t& budget) {
  std::vector<std::string> parts;
  std::string why = check_entry_name(archive_entry_pathname(entry), parts);
  if (!why.empty()) return why;
  const std::string shown = printable(archive_entry_pathname(entry));
  // Asked before the type, because libarchive tells a hard link by its target and has no file type
  // for it.
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
    return "the archive holds a link (" + shown + "); only files and folders are graded";
  }
  const mode_t type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) {
    (void)make_folders(root, parts, parts.size(), why);
    return why;
  }
  if (type != AE_IFREG)
    return "the archive holds " + shown + ", which is neither a file nor a folder";
  if (parts.empty()) return "the archive holds a file without a name";
  // All parts but the last are folders. They are made even when the archive has no entries for
  // them or lists them later.
  const Fd dir = make_folders(root, parts, parts.size() - 1, why);
  if (!dir.valid()) return why;
  // O_EXCL makes a name that is already there fail with EEXIST, so a later entry cannot replace
  // the contents of an earlier one.
  const Fd out(openat(dir.get(), parts.back().c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!out.valid()) {
    if (errno == EEXIST) return "the archive holds " + shown + " twice";
    throw std::runtime_error("cannot unpack into the scratch space: " + error_text(errno));
  }
  return unpack_data(a, out.get(), budget);
}

// Unpacks the archive `from` (open) into the folder `root`. Returns why the
// archive is refused, or "".
std::string unpack(int from, int root) {
  const ArchivePtr a(archive_read_new(), archive_read_free);
  if (a == nullptr) throw std::runtime_error("cannot read archives: out of memory");
  // Only gzip, tar and zip are registered, so libarchive does not recognise archives of other
  // kinds.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_fd(a.get(), from, kCopyChunk) != ARCHIVE_OK) {
    return std::string("it cannot be read as a zip, tar or tar.gz archive: ") +
           archive_error_string(a.get());
  }
  size_t entries = 0;
  // One budget for all entries together: many files that each keep to kMaxFileBytes can still use
  // it up.
  size_t budget = kMaxArchiveBytes;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return "";
    // A warning from libarchive counts as a failure here as well; only ARCHIVE_OK goes on.
    if (r != ARCHIVE_OK) {
      return std::string("the archive cannot be read: ") + archive_error_string(a.get());
    }
    // Counted before unpacking, folders included: entry number kMaxEntries is still taken and the
    // next one refuses the archive.
    if (++entries > kMaxEntries) {
      return "the archive holds more than " + std::to_string(kMaxEntries) + " entries";
    }
    std::string why = unpack_entry(a.get(), entry, root, budget);
    if (!why.empty()) return why;
  }
}

// Why the archive's current entry, named `parts`, is left out of a
// download's unpacking ("" when it is unpacked), or, in `refused`, why the
// whole archive is.
std::string unpack_download_entry(archive* a, archive_entry* entry, int root, size_t& budget,
                                  std::string& refused) {
  std::vector<std::string> parts;
  std::string why = check_entry_name(archive_entry_pathname(entry), parts);
  if (!why.empty()) return why;
  for (const std::string& part : parts) {
    // The file system would turn such a name down, and the calls below would throw that as a
    // failure of the scratch space. Found here, it costs only this entry.
    if (part.size() > kMaxComponentBytes) return "a component of its name is longer than 255 bytes";
  }
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
    return "a link; only files and folders are graded";
  }
  const mode_t type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) {
    (void)make_folders(root, parts, parts.size(), why);
    return why;
  }
  if (type != AE_IFREG) return "neither a file nor a folder";
  if (parts.empty()) return "a file without a name";
  const Fd dir = make_folders(root, parts, parts.size() - 1, why);
  if (!dir.valid()) return why;
  const Fd out(openat(dir.get(), parts.back().c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!out.valid()) {
    if (errno == EEXIST) return "the archive holds it twice";
    throw std::runtime_error("cannot unpack into the scratch space: " + error_text(errno));
  }
  // What a dropped entry wrote before it failed stays deducted from the budget.
  why = unpack_data(a, out.get(), budget);
  if (why.empty()) return "";
  // Removes the partial file, so that the folder holds no cut-off contents under the entry's name.
  unlinkat(dir.get(), parts.back().c_str(), 0);
  // Only an oversized file is skipped by itself. An unreadable archive or a spent budget would
  // affect the entries after it, so `refused` ends the whole unpacking.
  if (why == too_large_entry()) return "larger than " + mib(kMaxFileBytes);
  refused = why;
  return why;
}

// --- Copying ---------------------------------------------------------------

// Why the entry `name` of `dir`, which could not be copied as a library
// file, is not there: "no such file", "a symbolic link", ...
std::string why_not_copied(int dir, const std::string& name) {
  // Looks at the entry afresh after the failed open, so the answer describes what is there now.
  const mode_t kind = kind_of(dir, name);
  if (kind == 0) return "no such file";
  if (kind == S_IFLNK) return "a symbolic link; only regular files are graded";
  return "not a regular file";
}

// Copies the entry `name` of `dir` into `copy` (an open folder), named
// `as` there ("" for `name`), when it is a regular file. Returns "" when
// copied, else why not.
std::string copy_entry(int dir, const std::string& name, int copy, std::string as = "") {
  if (as.empty()) as = name;
  // O_NONBLOCK lets the open of a FIFO return at once; the S_ISREG test then turns it down.
  const Fd from(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!from.valid()) {
    // Saved first, because later calls may overwrite errno.
    const int error = errno;
    // ELOOP is how O_NOFOLLOW reports a link.
    if (error == ELOOP || error == ENOENT) return why_not_copied(dir, name);
    return "cannot be read: " + error_text(error);
  }
  struct stat st {};
  if (fstat(from.get(), &st) != 0) return "cannot be read: " + error_text(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // A cheap early answer. copy_contents applies the same limit to the bytes it reads, in case the
  // file grows after this.
  if (static_cast<size_t>(st.st_size) > kMaxFileBytes) return "larger than " + mib(kMaxFileBytes);
  std::string why;
  {
    const Fd out(openat(copy, as.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kPrivateFileMode));
    if (!out.valid()) {
      throw std::runtime_error("cannot write the copy of " + printable(as) + ": " +
                               error_text(errno));
    }
    try {
      // Whether this returns a reason or throws, the partly written copy is unlinked, so a name in
      // `copy` stands for a complete file.
      why = copy_contents(from.get(), out.get(), kMaxFileBytes);
    } catch (...) {
      unlinkat(copy, as.c_str(), 0);
      throw;
    }
  }
  if (!why.empty()) unlinkat(copy, as.c_str(), 0);
  return why;
}

// Copies the library files, then the other regular files, of `dir` into the
// new folder `copy`. Returns the report's lines.
SubmissionCopy copy_folder(int dir, const std::string& copy) {
  // mkdir fails when the folder exists, so a copy starts out empty and no older files mix with it.
  if (mkdir(copy.c_str(), kPrivateDirMode) != 0) {
    throw std::runtime_error("cannot make " + copy + ": " + error_text(errno));
  }
  const Fd into(open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!into.valid()) throw std::runtime_error("cannot open " + copy + ": " + error_text(errno));
  SubmissionCopy result;
  std::vector<std::string> missing;
  // These go first, so that kMaxFiles cannot crowd out a library file, however many others there
  // are.
  for (const std::string& file : required_files()) {
    const std::string why = copy_entry(dir, file, into.get());
    if (!why.empty()) missing.push_back(file + ": " += why);
  }
  bool more = false;
  std::vector<std::string> names = Listing(dir).names(kMaxEntries, more);
  // Library files that were copied count towards kMaxFiles: with one of three missing, the count
  // starts at 2.
  size_t files = required_files().size() - missing.size();
  // When the listing was cut short, files may have gone unseen. Starting at 1 makes the note
  // appear; the number itself is not reported.
  size_t left_out = more ? 1 : 0;
  for (const std::string& name : names) {
    // Library files were dealt with above. Folders, links and other kinds are passed over without
    // a note.
    if (is_library_file(name) || kind_of(dir, name) != S_IFREG) continue;
    if (files == kMaxFiles) {
      ++left_out;
      continue;
    }
    const std::string why = copy_entry(dir, name, into.get());
    if (why.empty()) {
      ++files;
    } else {
      result.notes += "Left out " + printable(name) + ": " + why + ".\n";
    }
  }
  if (left_out > 0) {
    result.notes += "Left out the files beyond the first " + std::to_string(kMaxFiles) + ".\n";
  }
  // The refusal comes last, so the other files are copied and their notes kept even when a library
  // file is missing.
  if (!missing.empty()) {
    result.refused = "the submission must hold database.h, exceptions.h and database.cpp.\n";
    for (const std::string& m : missing) result.refused += "  " + m + "\n";
  }
  return result;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference may be
// kept. Its order is also that of the lines on missing files.
const std::vector<std::string>& required_files() {
  static const std::vector<std::string> kFiles = {"database.h", "exceptions.h", "database.cpp"};
  return kFiles;
}

bool is_archive_name(const std::string& name) {
  return without_archive_suffix(name) != name;
}

// Unlike is_archive_name, this also accepts a name that is nothing but a suffix, such as ".zip".
bool ends_like_archive(const std::string& name) {
  const std::string low = lower(name);
  return std::any_of(kArchiveSuffixes.begin(), kArchiveSuffixes.end(), [&low](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return low.size() >= n && low.compare(low.size() - n, n, suffix) == 0;
  });
}

// Something must remain in front of the suffix: "HW3.Tar.Gz" has 10 characters, loses 7 and gives
// "HW3", while ".zip" comes back unchanged, which makes is_archive_name false for it.
std::string without_archive_suffix(const std::string& name) {
  const std::string low = lower(name);
  for (const char* suffix : kArchiveSuffixes) {
    const size_t n = std::strlen(suffix);
    if (low.size() > n && low.compare(low.size() - n, n, suffix) == 0) {
      return name.substr(0, name.size() - n);
    }
  }
  return name;
}

// Check `problem` before trusting `folders` or `at_top`: when the walk stopped early, they cover
// only what it had reached.
LibraryFolders find_library_folders(int dir) {
  LibraryFolders found;
  size_t entries = 0;
  walk(dir, ".", 0, entries, found);
  found.at_top = std::find(found.folders.begin(), found.folders.end(), ".") != found.folders.end();
  return found;
}

std::vector<std::string> submission_paths(const std::vector<std::string>& operands,
                                          std::vector<std::string>& said) {
  if (operands.size() != 1) return operands;
  const std::string& top = operands.front();
  const Fd dir(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return operands;  // an archive, or a folder its grading reports on
  bool more = false;
  const std::vector<std::string> names = Listing(dir.get()).names(kMaxEntries, more);
  if (more) {
    throw std::runtime_error(top + ": more than " + std::to_string(kMaxEntries) + " entries");
  }
  std::vector<std::string> members;
  // Counts the members that look like submissions: archives by their names, unopened, and folders
  // with library files somewhere below. `members` also takes in folders without any, so that they
  // are graded and reported on.
  size_t holding = 0;
  for (const std::string& name : names) {
    const mode_t kind = kind_of(dir.get(), name);
    // One library file at the top settles it, whatever else the folder holds.
    if (kind != S_IFDIR && is_library_file(name)) return operands;  // a submission itself
    if (kind == S_IFREG && ends_like_archive(name)) {
      members.push_back(name);
      ++holding;
    } else if (kind == S_IFDIR && name.front() != '.') {
      members.push_back(name);
      const Fd sub = open_folder(dir.get(), name);
      if (sub.valid() && !find_library_folders(sub.get()).folders.empty()) ++holding;
    }
  }
  // A single submission may have its files in "hw3/" beside a "docs/" folder: two members but only
  // one holding, so it is left as it is.
  if (holding < 2) return operands;
  std::string base = top;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  said.push_back(printable(top) + ": taken as a class of " + std::to_string(members.size()) +
                 " submissions (its folders and archives)");
  std::vector<std::string> paths;
  paths.reserve(members.size());
  for (const std::string& name : members) {
    // Stripping slashes leaves "/" as it is, so it becomes empty here; otherwise its paths would
    // start with "//".
    std::string path = base == "/" ? std::string() : base;
    path += "/";
    path += name;
    paths.push_back(path);
  }
  return paths;
}

// Walks with a list of open folders instead of recursion. Unlike walk(), it goes into folders
// whose names start with a dot, and it throws when a limit is passed.
std::vector<std::string> regular_files(int dir, std::vector<std::string>& others) {
  std::vector<std::string> files;
  size_t entries = 0;
  // Folders to walk: descriptor, relative path, depth.
  struct Pending {
    Fd dir;
    std::string relative;
    size_t depth = 0;
  };
  std::vector<Pending> pending;
  pending.push_back({Fd(fcntl(dir, F_DUPFD_CLOEXEC, 0)), "", 0});
  if (!pending.back().dir.valid()) {
    throw std::runtime_error("cannot list a folder: " + error_text(errno));
  }
  while (!pending.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the vector.
    Pending at = std::move(pending.back());
    pending.pop_back();
    bool more = false;
    const std::vector<std::string> names = Listing(at.dir.get()).names(kMaxEntries, more);
    entries += names.size();
    if (more || entries > kMaxEntries) {
      throw std::runtime_error("it holds more than " + std::to_string(kMaxEntries) + " entries");
    }
    for (const std::string& name : names) {
      const mode_t kind = kind_of(at.dir.get(), name);
      const std::string path = at.relative.empty() ? name : at.relative + "/" + name;
      if (kind == S_IFREG) {
        files.push_back(path);
      } else if (kind == S_IFDIR) {
        if (at.depth == kMaxDepth) {
          throw std::runtime_error("its folders are nested deeper than " +
                                   std::to_string(kMaxDepth));
        }
        Fd sub = open_folder(at.dir.get(), name);
        if (sub.valid()) pending.push_back({std::move(sub), path, at.depth + 1});
      } else if (kind != 0) {
        // Links, sockets and the like. An entry that vanished since the listing has kind 0 and
        // goes into neither list.
        others.push_back(path);
      }
    }
  }
  // The last folder pushed is walked first, so the paths come in no useful order until sorted;
  // `others` is left in the order of the walk.
  std::sort(files.begin(), files.end());
  return files;
}

std::string unpack_download(const std::string& path, const std::string& into,
                            std::vector<SkippedEntry>& skipped) {
  const Fd from(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!from.valid() || fstat(from.get(), &st) != 0)
    return "it cannot be read: " + error_text(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a file";
  if (static_cast<size_t>(st.st_size) > kMaxArchiveBytes) {
    return "the archive is larger than " + mib(kMaxArchiveBytes);
  }
  // `into` must not exist yet, so nothing from an earlier unpacking can clash with the entries.
  if (mkdir(into.c_str(), kPrivateDirMode) != 0) {
    throw std::runtime_error("cannot make " + into + ": " + error_text(errno));
  }
  const Fd root(open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) throw std::runtime_error("cannot open " + into + ": " + error_text(errno));
  const ArchivePtr a(archive_read_new(), archive_read_free);
  if (a == nullptr) throw std::runtime_error("cannot read archives: out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_fd(a.get(), from.get(), kCopyChunk) != ARCHIVE_OK) {
    return std::string("it cannot be read as a zip, tar or tar.gz archive: ") +
           archive_error_string(a.get());
  }
  size_t entries = 0;
  size_t budget = kMaxArchiveBytes;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return "";
    if (r != ARCHIVE_OK) {
      return std::string("the archive cannot be read: ") + archive_error_string(a.get());
    }
    if (++entries > kMaxEntries) {
      return "the archive holds more than " + std::to_string(kMaxEntries) + " entries";
    }
    std::string refused;
    const char* raw = archive_entry_pathname(entry);
    const std::string why = unpack_download_entry(a.get(), entry, root.get(), budget, refused);
    // Must come before the test of `why`, because a refusal sets both. What was unpacked until
    // then stays in `into`.
    if (!refused.empty()) return refused;
    if (!why.empty()) skipped.push_back({printable(raw == nullptr ? "" : raw), why});
  }
}

std::string copy_file_below(int top, const std::string& relative, int into, const std::string& to) {
  // Without a slash this is npos, and npos + 1 wraps to 0, so the substr below yields the whole of
  // `relative`.
  const size_t slash = relative.rfind('/');
  const Fd dir = slash == std::string::npos ? Fd(fcntl(top, F_DUPFD_CLOEXEC, 0))
                                            : open_below(top, relative.substr(0, slash));
  if (!dir.valid()) return "its folder cannot be opened";
  std::vector<std::string> parts;
  // Splits "a/b.cpp" into "a" and "b.cpp". Even an empty `to` gives one part, so size() - 1 and
  // back() are valid.
  for (size_t start = 0; start <= to.size();) {
    const size_t end = std::min(to.find('/', start), to.size());
    parts.push_back(to.substr(start, end - start));
    start = end + 1;
  }
  std::string why;
  const Fd target = make_folders(into, parts, parts.size() - 1, why);
  if (!target.valid()) return why;
  return copy_entry(dir.get(), relative.substr(slash + 1), target.get(), parts.back());
}

// Returns at most the first `limit` bytes, with no sign that more followed. An empty result can
// mean an empty file or one that could not be opened.
std::string read_file_below(int top, const std::string& relative, size_t limit) {
  const size_t slash = relative.rfind('/');
  const Fd dir = slash == std::string::npos ? Fd(fcntl(top, F_DUPFD_CLOEXEC, 0))
                                            : open_below(top, relative.substr(0, slash));
  if (!dir.valid()) return "";
  const Fd file(openat(dir.get(), relative.substr(slash + 1).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::string text(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(file.get(), text.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    // A read error is treated like the end of the file: what was read so far is returned.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// Returns a reason when the source is at fault and throws when the writing fails. In both cases
// `to` may hold part of the file, which the caller has to remove.
std::string copy_contents(int from, int to, size_t limit) {
  std::array<char, kCopyChunk> buf{};
  size_t copied = 0;
  for (;;) {
    const ssize_t n = read(from, buf.data(), buf.size());
    if (n == 0) return "";
    if (n < 0) {
      if (errno == EINTR) continue;
      return "cannot be read: " + error_text(errno);
    }
    copied += static_cast<size_t>(n);
    // Tested before the chunk is written, so `to` does not grow past the limit.
    if (copied > limit) return "larger than " + mib(limit);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        // Saved before the messages are built, since making strings may change errno.
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT) {
          throw std::runtime_error("the grader's scratch disk is full: " + error_text(error));
        }
        throw std::runtime_error("cannot write a copy of the submission: " + error_text(error));
      }
      done += w;
    }
  }
}

// Expects that neither `copy` nor `unpack_dir` exists; the latter is made only for an archive. A
// refusal before copy_folder leaves no `copy` behind.
SubmissionCopy copy_submission(const std::string& submission, const std::string& copy,
                               const std::string& unpack_dir) {
  // The grading's folder of this submission, made here when it is not yet.
  std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
  // The submission itself may be a link, as O_NOFOLLOW is absent here; links inside it are not
  // followed.
  Fd top(open(submission.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!top.valid() || fstat(top.get(), &st) != 0) {
    SubmissionCopy result;
    result.refused = "the submission cannot be read: " + error_text(errno) + ".\n";
    return result;
  }
  std::string notes;
  if (!S_ISDIR(st.st_mode)) {
    SubmissionCopy refused;
    if (!S_ISREG(st.st_mode)) {
      refused.refused = "the submission is neither a folder nor an archive.\n";
      return refused;
    }
    if (static_cast<size_t>(st.st_size) > kMaxArchiveBytes) {
      refused.refused = "the archive is larger than " + mib(kMaxArchiveBytes) + ".\n";
      return refused;
    }
    if (mkdir(unpack_dir.c_str(), kPrivateDirMode) != 0) {
      throw std::runtime_error("cannot make " + unpack_dir + ": " + error_text(errno));
    }
    Fd root(open(unpack_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
      throw std::runtime_error("cannot open " + unpack_dir + ": " + error_text(errno));
    }
    const std::string why = unpack(top.get(), root.get());
    if (!why.empty()) {
      refused.refused = "the archive was refused: " + printable(why) + ".\n";
      return refused;
    }
    // From here on the unpacked folder stands in for the submission, so archives and folders share
    // the steps below.
    top = std::move(root);
    notes += "Unpacked the archive.\n";
  }
  const LibraryFolders found = find_library_folders(top.get());
  if (!found.problem.empty()) {
    SubmissionCopy refused;
    refused.refused = "the submission was not searched through: " + found.problem + ".\n";
    return refused;
  }
  if (found.folders.size() > 1) {
    SubmissionCopy refused;
    refused.refused =
        "the library files stand in more than one folder, so which to grade is unclear; keep "
        "one of these:\n";
    for (const std::string& f : found.folders) refused.refused += "  " + printable(f) + "/\n";
    return refused;
  }
  // With no library files found, the top itself is copied, and copy_folder then lists each missing
  // file in its refusal.
  Fd from = found.folders.empty() ? std::move(top) : open_below(top.get(), found.folders.front());
  if (!from.valid()) {
    SubmissionCopy refused;
    refused.refused = "the submission changed while it was read.\n";
    return refused;
  }
  if (!found.folders.empty() && found.folders.front() != ".") {
    notes += "The library files are in " + printable(found.folders.front()) + "/.\n";
  }
  SubmissionCopy result = copy_folder(from.get(), copy);
  // Puts the notes on unpacking and on the folder before those on files left out.
  result.notes = notes + result.notes;
  // copy_digest puts this in front of the file names, so the same files in another folder give
  // another digest.
  result.folder = found.folders.empty() ? "." : found.folders.front();
  return result;
}

}  // namespace dbgrade
