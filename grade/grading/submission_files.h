// Finding a submission's files and copying them into the grading's private
// scratch space. A submission is a folder or an archive (zip, tar, tar.gz)
// whose library files (database.h, exceptions.h, database.cpp) stand
// together in one folder at any depth, as learning platforms export them
// (s01/hw3/database.cpp). Everything in a submission is untrusted, its names
// included: folders are walked with openat and O_NOFOLLOW, never following
// a link, within a depth and a count of entries, and archives are read with
// libarchive within the same limits and written out by this code alone,
// under names it has checked.
#ifndef DBTABLE_GRADE_SUBMISSION_FILES_H_
#define DBTABLE_GRADE_SUBMISSION_FILES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace dbgrade {

// The three files a submission must hold.
const std::vector<std::string>& required_files();

inline constexpr size_t kMaxFiles = 256;  // copied from the library files' folder
inline constexpr size_t kMaxFileBytes = size_t{8} << 20U;
inline constexpr size_t kMaxDepth = 8;       // folders below a submission's top
inline constexpr size_t kMaxEntries = 4096;  // entries of a folder's walk or of an archive
inline constexpr size_t kMaxArchiveBytes = size_t{64} << 20U;  // an archive, and all it unpacks

// Whether `name` ends like an archive this program reads: .zip, .tar,
// .tar.gz or .tgz (in any case).
bool is_archive_name(const std::string& name);

// Whether `name` ends like an archive, ".zip" itself included: a class's
// archive, named ".zip" (see base_name) since nothing is left without its
// ending.
bool ends_like_archive(const std::string& name);

// `name` without its archive ending.
std::string without_archive_suffix(const std::string& name);

// Where the library files of a folder are.
struct LibraryFolders {
  bool at_top = false;               // one of them stands at the folder's top
  std::vector<std::string> folders;  // each folder holding one, relative ("." for the top)
  std::string problem;               // the walk met a limit (depth, entries): what; else ""
};

// Walks the folder `dir` (an open descriptor), within kMaxDepth and
// kMaxEntries, skipping folders whose names start with '.', following no
// link. Throws std::runtime_error when the folder cannot be listed.
LibraryFolders find_library_folders(int dir);

// What the command line's operands stand for: a folder holding no library
// file at its top, given alone, whose subfolders and archives hold two or
// more of them, is a class, and each of its subfolders and archives is a
// submission; any other operand is one submission. `said` gets a line for
// each class, for standard error. Throws std::runtime_error when a class
// cannot be listed or holds more than kMaxEntries entries.
std::vector<std::string> submission_paths(const std::vector<std::string>& operands,
                                          std::vector<std::string>& said);

// What copy_submission() made.
struct SubmissionCopy {
  // Why the copy cannot be built, as the submission's report says it: a
  // library file missing or unreadable, library files in two folders, an
  // archive refused. "" when the copy holds the three files.
  std::string refused;
  // For the build log: where the library files were found, what was left out.
  std::string notes;
  // The folder the copy's files were taken from, relative to the
  // submission's top (or its archive's): "." for the top itself, "" when no
  // files were copied.
  std::string folder;
};

// Copies the regular files of `submission`'s library-files folder into
// `copy` (which must not exist yet): the three library files first, then
// others, at most kMaxFiles of at most kMaxFileBytes each; links, folders
// and anything else are left out. An archive is first unpacked into
// `unpack` (which must not exist yet), within the limits above. Everything
// that is the submission's doing is in the result; what is the grader's
// own failure (a scratch disk that is full, say) is thrown as
// std::runtime_error, and no copy that failed half way is left to compile.
SubmissionCopy copy_submission(const std::string& submission, const std::string& copy,
                               const std::string& unpack);

// The regular files below the folder `dir` (an open descriptor), relative
// paths with '/' between folders, in byte order; walked within kMaxDepth
// and kMaxEntries, following no link. Links and other entries that are
// neither files nor folders are put in `others`, named alike. Throws
// std::runtime_error when a limit is met or the folder cannot be listed.
std::vector<std::string> regular_files(int dir, std::vector<std::string>& others);

// An archive entry that unpack_download() left out, and why.
struct SkippedEntry {
  std::string name;  // printable
  std::string why;
};

// Unpacks the archive `path` into the new folder `into` as copy_submission()
// does, but an entry whose name cannot be unpacked (a control character, a
// way out, a component longer than 255 bytes), a link or a special file is
// left out and listed in `skipped` rather than refusing the whole archive.
// Returns why the archive is refused (not an archive, more than kMaxEntries
// entries, more than kMaxArchiveBytes), or "" when unpacked.
std::string unpack_download(const std::string& path, const std::string& into,
                            std::vector<SkippedEntry>& skipped);

// Copies the regular file `relative` (as regular_files() names it) below the
// open folder `top`, following no link, to `to` below the open folder
// `into`, making its folders. Returns "" when copied, else why not (its
// doing); throws std::runtime_error when writing fails.
std::string copy_file_below(int top, const std::string& relative, int into, const std::string& to);

// The first `limit` bytes of the regular file `relative` below the open
// folder `top`, following no link; "" when it cannot be read.
std::string read_file_below(int top, const std::string& relative, size_t limit);

// Copies at most `limit` bytes of the open file `from` into the open file
// `to`. Returns "" when all was copied; else why not, when it is `from`'s
// doing: "cannot be read: ...", "larger than N MiB". Throws
// std::runtime_error when writing `to` fails.
std::string copy_contents(int from, int to, size_t limit);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_SUBMISSION_FILES_H_
