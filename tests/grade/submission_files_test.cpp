// Finding and copying a submission's files: folders nested as learning
// platforms export them, classes given as one folder, archives (hostile ones
// among them), and every failure of the copy reported for what it is.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "grading/submission_files.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::copy_submission;
using dbgrade::SubmissionCopy;

// A scratch folder of the test's own, removed at its end.
class Scratch {
 public:
  // mkdtemp replaces the six X characters in place and creates the folder, so the pattern has to
  // be a writable string and holds the real path only after the call succeeds.
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "submission-files.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // Two owners of one path would remove the folder twice, the first of them while the other still
  // used it, so a Scratch can be neither copied nor moved.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Scratch(Scratch&&) = delete;
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch() {
    // With an error code, a folder that cannot be removed is ignored; a filesystem error thrown
    // from a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Makes the parent folders first, since an ofstream creates none. Callers can thus name a file
// several folders down in one step, and an empty text still leaves an empty file.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The three library files, small but recognisable, in `dir`.
void write_library(const fs::path& dir) {
  for (const std::string& file : dbgrade::required_files()) write(dir / file, "// " + file + "\n");
}

// Listing the folder opens a descriptor of its own, which is counted too. That adds the same to
// every call, so compare two results and don't read one as an absolute number.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A folder that cannot be opened gives an empty list through the error code. Directory order is
// unspecified, hence the sort: expected lists must be written in sorted order.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

SubmissionCopy copy_of(const Scratch& scratch, const fs::path& submission) {
  return copy_submission(submission.string(), (scratch.path() / "copy").string(),
                         (scratch.path() / "unpacked").string());
}

// --- Folders ----------------------------------------------------------------

struct FolderCase {
  const char* label;
  // A plain function pointer, so the lambdas in the table must capture nothing and get all they
  // need from the submission path.
  void (*make)(const fs::path& submission);
  // An empty string is compared exactly, while any other text need only occur somewhere in the
  // refusal.
  const char* refused;  // found in SubmissionCopy::refused; "" for a copy that builds
  // Only ever searched for, and an empty string is found in any text, so "" here makes no demand
  // on the notes.
  const char* notes;    // found in SubmissionCopy::notes
};

const std::vector<FolderCase> kFolderCases = {
    {"the files at the top", [](const fs::path& s) { write_library(s); }, "", ""},
    {"the files one folder down, as platforms export them",
     [](const fs::path& s) {
       write_library(s / "hw3");
       write(s / "README.txt", "see hw3\n");
     },
     "", "The library files are in hw3/."},
    {"two versions side by side",
     [](const fs::path& s) {
       write_library(s / "v1");
       write_library(s / "v2");
     },
     "more than one folder, so which to grade is unclear; keep one of these:\n  v1/\n  v2/\n", ""},
    {"headers and source in different folders",
     [](const fs::path& s) {
       // All three files are present but no single folder holds the set, so the refusal is
       // expected to list both folders.
       write(s / "include" / "database.h", "");
       write(s / "include" / "exceptions.h", "");
       write(s / "src" / "database.cpp", "");
     },
     "  include/\n  src/\n", ""},
    {"nothing at all", [](const fs::path& s) { fs::create_directories(s); },
     "database.cpp: no such file", ""},
    {"a library file that is a link",
     [](const fs::path& s) {
       write_library(s);
       // create_symlink fails on a path that exists, so the regular file has to go first.
       fs::remove(s / "database.cpp");
       fs::create_symlink("/etc/passwd", s / "database.cpp");
     },
     "database.cpp: a symbolic link; only regular files are graded", ""},
    {"a library file larger than 8 MiB",
     [](const fs::path& s) {
       write_library(s);
       // One byte over the limit, the smallest size that must be refused. Growing a file this way
       // fills it with zeros, without writing megabytes of text.
       fs::resize_file(s / "database.cpp", dbgrade::kMaxFileBytes + 1);
     },
     "database.cpp: larger than 8 MiB", ""},
    {"another file larger than 8 MiB is left out",
     [](const fs::path& s) {
       write_library(s);
       // resize_file needs an existing file, so an empty one is made first.
       write(s / "data.txt", "");
       fs::resize_file(s / "data.txt", dbgrade::kMaxFileBytes + 1);
     },
     "", "Left out data.txt: larger than 8 MiB."},
    {"a link to the files' folder is not followed",
     [](const fs::path& s) {
       // The link is the submission's only content. If it were followed, the refusal would not be
       // that database.cpp is missing.
       fs::create_directories(s);
       fs::create_directory_symlink(fs::path(GRADER_MAIN_CPP).parent_path(), s / "hw3");
     },
     "database.cpp: no such file", ""},
    {"folders nested too deep",
     [](const fs::path& s) {
       fs::path deep = s;
       // The loop runs kMaxDepth + 2 times: with a limit of 8, i goes from 0 to 9 and the library
       // lies ten folders down.
       for (size_t i = 0; i <= dbgrade::kMaxDepth + 1; ++i) deep /= "d";
       write_library(deep);
     },
     "nested deeper than 8", ""},
};

TEST(SubmissionFolders, TheLibraryFilesAreFoundInOneFolderAtAnyDepth) {
  const size_t descriptors = open_descriptors();
  for (const FolderCase& c : kFolderCases) {
    // A fresh scratch for each case, so that no copy finds the files of the case before it.
    const Scratch scratch;
    const fs::path submission = scratch.path() / "s01";
    c.make(submission);
    const SubmissionCopy copy = copy_of(scratch, submission);
    if (*c.refused == '\0') {
      EXPECT_EQ(copy.refused, "") << c.label;
      for (const std::string& file : dbgrade::required_files()) {
        // The copy is flat: wherever the set was found, its files end up directly in copy/, so
        // hw3/database.cpp becomes copy/database.cpp.
        EXPECT_TRUE(fs::is_regular_file(scratch.path() / "copy" / file)) << c.label << ": " << file;
      }
    } else {
      EXPECT_NE(copy.refused.find(c.refused), std::string::npos) << c.label << ": " << copy.refused;
    }
    EXPECT_NE(copy.notes.find(c.notes), std::string::npos) << c.label << ": " << copy.notes;
  }
  // Counted after accepted and refused cases alike, so a descriptor left open on an early return
  // shows up here as well.
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(SubmissionFolders, AFolderGivenAloneIsAClassWhenItsFoldersHoldTwoSets) {
  const Scratch scratch;
  const fs::path cls = scratch.path() / "class";
  write_library(cls / "s01" / "hw3");
  write_library(cls / "s02");
  fs::create_directories(cls / "s03");  // handed in nothing: graded as missing files
  // An empty file is enough here: the expected list below has it, so it counts as a submission by
  // its name and not by what it contains.
  write(cls / "s04.zip", "");
  write(cls / "notes.txt", "");
  fs::create_directories(cls / ".git");
  std::vector<std::string> said;
  const std::vector<std::string> paths = dbgrade::submission_paths({cls.string()}, said);
  const std::string base = cls.string() + "/";
  // Four of the six things in the folder are submissions; notes.txt and the hidden .git are passed
  // over.
  EXPECT_EQ(paths,
            (std::vector<std::string>{base + "s01", base + "s02", base + "s03", base + "s04.zip"}));
  ASSERT_EQ(said.size(), 1U);
  EXPECT_NE(said[0].find("taken as a class of 4 submissions"), std::string::npos) << said[0];

  // A submission itself, a folder of one set and several operands are not.
  said.clear();
  // The first list spells out its type so that the type of the whole braced list can be deduced;
  // the other two are converted to it. Each must come back unchanged.
  for (const std::vector<std::string>& operands :
       {std::vector<std::string>{(cls / "s01").string()},
        {(cls / "s02").string()},
        {(cls / "s01").string(), (cls / "s02").string()}}) {
    EXPECT_EQ(dbgrade::submission_paths(operands, said), operands);
  }
  // The class folder now has a set at its own top, beside those in s01 and s02, and that makes it
  // one submission again.
  write_library(cls);
  EXPECT_EQ(dbgrade::submission_paths({cls.string()}, said),
            std::vector<std::string>{cls.string()});
  // Nothing may have been said in any of the four calls since the list was cleared.
  EXPECT_TRUE(said.empty());
}

// --- Archives ----------------------------------------------------------------

struct Entry {
  enum class Kind { kFile, kFolder, kSymlink, kHardlink };
  std::string name;
  // The contents of a file, or the target of a link; unused for a folder.
  std::string data;
  Kind kind = Kind::kFile;
  int64_t size = -1;  // a sparse file of this size, holding no data; -1: data.size()
};

// The folder is a plain prefix and must bring its own slash: "s01/hw3/" gives
// "s01/hw3/database.cpp", and "" puts the files at the top.
std::vector<Entry> library_entries(const std::string& folder) {
  std::vector<Entry> entries;
  for (const std::string& file : dbgrade::required_files()) {
    entries.push_back({folder + file, "// " + file + "\n"});
  }
  return entries;
}

// kPax is a tar without compression; kTarGz is the same format passed through gzip.
enum class Format { kZip, kTarGz, kPax };

// Writes `entries` as an archive with libarchive's writer.
void write_archive(const fs::path& path, Format format, const std::vector<Entry>& entries) {
  // The deleters free the archive and each entry even when an ASSERT below returns early.
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  if (format == Format::kZip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    if (format == Format::kTarGz) archive_write_add_filter_gzip(a.get());
  }
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                         archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), 0644);
    switch (e.kind) {
      case Entry::Kind::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(),
                               e.size >= 0 ? e.size : static_cast<int64_t>(e.data.size()));
        // Declares that only the last byte holds data. For a size of 1,000,000,000 that is offset
        // 999,999,999, and all before it is a hole the archive need not store.
        if (e.size >= 0) archive_entry_sparse_add_entry(entry.get(), e.size - 1, 1);
        break;
      case Entry::Kind::kFolder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Entry::Kind::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      case Entry::Kind::kHardlink:
        // A hard link has no file type of its own: it is a regular file entry with a link target
        // set.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.data.c_str());
        break;
    }
    ASSERT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK) << e.name;
    // For links, data is the target and is already in the header, so only files have a body.
    if (e.kind == Entry::Kind::kFile) {
      const std::string data = e.size >= 0 ? std::string(1, '\n') : e.data;
      archive_write_data(a.get(), data.data(), data.size());
    }
  }
  // Closing writes out what is still buffered and the archive's end. It is called here because the
  // deleter would drop its error.
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

struct ArchiveCase {
  const char* label;
  const char* file;
  Format format;
  std::vector<Entry> entries;
  const char* refused;  // "" for one that builds
};

// Each refused case starts from a complete library and adds to it, so the addition is the only
// reason to refuse it.
std::vector<ArchiveCase> archive_cases() {
  std::vector<ArchiveCase> cases;
  cases.push_back(
      {"a zip of a folder of a folder", "s01.zip", Format::kZip, library_entries("s01/hw3/"), ""});
  cases.push_back({"a tar.gz of the files", "s02.tar.gz", Format::kTarGz, library_entries(""), ""});
  std::vector<Entry> entries = library_entries("");
  entries.push_back({"../../escaped.txt", "out"});
  cases.push_back({"a name that climbs out", "up.zip", Format::kZip, entries, "leads out"});
  entries = library_entries("");
  entries.push_back({"/tmp/absolute.txt", "out"});
  cases.push_back({"an absolute name", "abs.tar", Format::kPax, entries, "absolute path"});
  entries = library_entries("");
  entries.push_back({"passwd", "/etc/passwd", Entry::Kind::kSymlink});
  cases.push_back({"a symbolic link", "link.tar.gz", Format::kTarGz, entries, "holds a link"});
  entries = library_entries("");
  entries.push_back({"again.cpp", "database.cpp", Entry::Kind::kHardlink});
  cases.push_back({"a hard link", "hard.tar", Format::kPax, entries, "holds a link"});
  entries = library_entries("");
  // The hex escape ends at the dot, which is no hex digit, so exactly one byte of value 7 lands in
  // the name.
  entries.push_back({"bell\x07.txt", "x"});
  cases.push_back(
      {"a control byte in a name", "bell.zip", Format::kZip, entries, "control character"});
  entries = library_entries("");
  entries.push_back({"bomb.txt", "", Entry::Kind::kFile, int64_t{1000} * 1000 * 1000});
  cases.push_back({"a billion bytes from a few kilobytes", "bomb.tar.gz", Format::kTarGz, entries,
                   "larger than 8 MiB"});
  entries = library_entries("");
  // With the three library files this makes 10,003 entries, all of them empty, so the count is
  // exceeded and not a size.
  for (int i = 0; i < 10000; ++i) entries.push_back({"many/" + std::to_string(i), ""});
  cases.push_back(
      {"ten thousand entries", "many.tar.gz", Format::kTarGz, entries, "more than 4096 entries"});
  entries = library_entries("");
  entries.push_back({"database.cpp", "again"});
  cases.push_back({"a file twice", "twice.zip", Format::kZip, entries, "database.cpp twice"});
  return cases;
}

TEST(SubmissionArchives, AreReadWithinTheLimitsAndNeverWriteOutsideTheScratch) {
  const size_t descriptors = open_descriptors();
  for (const ArchiveCase& c : archive_cases()) {
    const Scratch scratch;
    // The scratch's grading parts live two levels down, so that a name
    // climbing out would land in `scratch` itself.
    const fs::path work = scratch.path() / "work" / "1";
    fs::create_directories(work);
    const fs::path path = scratch.path() / c.file;
    write_archive(path, c.format, c.entries);
    const SubmissionCopy copy =
        copy_submission(path.string(), (work / "src").string(), (work / "unpacked").string());
    if (*c.refused == '\0') {
      EXPECT_EQ(copy.refused, "") << c.label;
      // The whole listing is compared, so a stray extra file in the copy fails the case too.
      EXPECT_EQ(files_in(work / "src"),
                (std::vector<std::string>{"database.cpp", "database.h", "exceptions.h"}))
          << c.label;
    } else {
      EXPECT_NE(copy.refused.find(c.refused), std::string::npos) << c.label << ": " << copy.refused;
      EXPECT_FALSE(fs::exists(work / "src")) << c.label << ": nothing refused is compiled";
    }
    // The listing is sorted, so this holds only while every archive name in the table sorts before
    // "work".
    EXPECT_EQ(files_in(scratch.path()), (std::vector<std::string>{c.file, "work"})) << c.label;
    // From work/1/unpacked, ../../escaped.txt would land in work; from work/1 it would land in the
    // scratch. The two listings cover both.
    EXPECT_EQ(files_in(scratch.path() / "work"), std::vector<std::string>{"1"}) << c.label;
    EXPECT_FALSE(fs::exists("/tmp/absolute.txt")) << c.label;
  }
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(SubmissionArchives, AFileThatIsNoArchiveIsRefusedAsSuch) {
  const Scratch scratch;
  write(scratch.path() / "s01.zip", "not a zip at all\n");
  const SubmissionCopy copy = copy_of(scratch, scratch.path() / "s01.zip");
  EXPECT_NE(copy.refused.find("cannot be read as a zip, tar or tar.gz archive"), std::string::npos)
      << copy.refused;
}

// The ending is matched whatever its case, and a name that is nothing but an ending is no archive.
// Both parts of .tar.gz go, so s02.tar.gz gives s02 and not s02.tar.
TEST(SubmissionArchives, AreNamedWithoutTheirEnding) {
  EXPECT_TRUE(dbgrade::is_archive_name("s01.ZIP"));
  EXPECT_TRUE(dbgrade::is_archive_name("s02.tar.gz"));
  EXPECT_FALSE(dbgrade::is_archive_name(".zip"));
  EXPECT_FALSE(dbgrade::is_archive_name("notes.txt"));
  EXPECT_EQ(dbgrade::without_archive_suffix("s02.tar.gz"), "s02");
  EXPECT_EQ(dbgrade::without_archive_suffix("s03.tgz"), "s03");
  EXPECT_EQ(dbgrade::without_archive_suffix("s04.Zip"), "s04");
}

// --- Copying ----------------------------------------------------------------

TEST(CopyingAFile, AReadErrorIsTheFilesAndStopsTheCopy) {
  // Reading this process's memory at address 0 fails with EIO.
  const int from = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  // /dev/null accepts every write, which leaves the read as the only thing that can fail.
  const int to = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(to, 0);
  // A fault of the source comes back as text, whereas the next test expects one of the destination
  // to be thrown.
  EXPECT_EQ(dbgrade::copy_contents(from, to, dbgrade::kMaxFileBytes),
            "cannot be read: Input/output error");
  close(from);
  close(to);
}

TEST(CopyingAFile, AFullDiskIsTheGradersAndIsNotCalledTooLarge) {
  const Scratch scratch;
  write(scratch.path() / "database.cpp", "int x;\n");
  const int from = open((scratch.path() / "database.cpp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  // Every write to /dev/full fails as if no space were left.
  const int to = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(to, 0);
  try {
    dbgrade::copy_contents(from, to, dbgrade::kMaxFileBytes);
    // Reached only when nothing was thrown; without it, a copy that ignored the failed write would
    // pass.
    ADD_FAILURE() << "a full disk was not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("scratch disk is full"), std::string::npos) << e.what();
  }
  close(from);
  close(to);
}

TEST(CopyingAFile, MoreThanTheLimitIsTooLarge) {
  const int from = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  const int to = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(to, 0);
  // /dev/zero never ends, so the call returns only because the limit stops it. 3 << 20 is
  // 3,145,728 bytes, and the message must name the limit passed in, not kMaxFileBytes.
  EXPECT_EQ(dbgrade::copy_contents(from, to, size_t{3} << 20U), "larger than 3 MiB");
  close(from);
  close(to);
}

}  // namespace
