// A platform's download, given as a class, split into one folder per
// student under the output directory: from a folder or a zip, its links
// never followed, its hostile entries named on standard error and left out,
// and each student's origin kept in class.json.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/class_dir.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::ClassDir;
using dbgrade::FoundSubmissions;

// The process id keeps parallel runs apart and the name keeps tests within one process apart.
// Whatever an earlier run left under the same path is removed first, so checks that something does
// not exist start from an empty directory.
fs::path fresh_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("dbtable-platform-split-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Missing parent folders are made, so a test can name a nested path at once. The temporary stream
// closes at the end of its statement, so the text is on disk on return.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is missing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A zip of files (`link` empty) and symbolic links (to `link`).
struct ZipEntry {
  std::string name;
  std::string data;
  std::string link;
};

// Returns void because gtest's ASSERT macros need it; a failed one leaves this helper but not the
// test that called it. Names are passed on unaltered, so a test can put in dot-dot parts or
// control bytes.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  // Freed by its deleter, also when an ASSERT below returns early.
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const ZipEntry& e : entries) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                         archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), 0644);
    if (e.link.empty()) {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      // The size has to be set before the header is written, since libarchive bounds an entry's
      // data by it.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), e.link.c_str());
    }
    ASSERT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK) << e.name;
    // Data must follow its own header. A link has none: its target went in with the header.
    if (e.link.empty()) archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  // Closing writes the zip's central directory, without which the archive is incomplete, so its
  // result is checked rather than left to the deleter.
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(PlatformSplit, AFolderDownloadIsSplitWithoutFollowingALink) {
  const fs::path dir = fresh_dir("folder");
  const fs::path download = dir / "canvas";
  write(download / "doejane_12345_900_database.cpp", "first\n");
  // A second upload of database.cpp by student 12345: the "-1" is expected to go from the name,
  // and this text to win over the first.
  write(download / "doejane_12345_901_database-1.cpp", "second\n");
  write(download / "doejane_12345_900_database.h", "header\n");
  write(download / "leeann_LATE_777_950_hw.zip", "an archive\n");
  // Lies outside the download, so its text could reach the student's folder only through the link
  // made next.
  write(dir / "secret.txt", "not the student's\n");
  fs::create_symlink(dir / "secret.txt", download / "doejane_12345_902_exceptions.h");
  write(download / "notes.txt", "stray\n");
  fs::create_directories(dir / "out");
  ClassDir class_dir(dir / "out");
  std::vector<std::string> said;
  const FoundSubmissions found = class_dir.find_submissions({download.string()}, said);
  // Students 12345 and 777; notes.txt carries no id and adds none. An ASSERT, because the lines
  // below index the results.
  ASSERT_EQ(found.paths.size(), 2U) << joined(said);
  const fs::path split = fs::absolute(dir / "out" / ".dbtable-grade" / "split");
  EXPECT_EQ(found.paths[0], (split / "12345").string());
  EXPECT_EQ(read(split / "12345" / "database.cpp"), "second\n");
  EXPECT_EQ(read(split / "12345" / "database.h"), "header\n");
  // symlink_status looks at the entry itself, so a link copied as a link would be caught too, even
  // a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(split / "12345" / "exceptions.h")));
  // One archive alone is the student's submission itself, named by the id.
  EXPECT_EQ(found.paths[1], (split / ".archives" / "777.zip").string());
  EXPECT_TRUE(found.origins[1].late);
  EXPECT_EQ(found.origins[0].name, "doejane");
  const std::string text = joined(said);
  EXPECT_NE(text.find("taken as a Canvas download: 2 students, 1 late"), std::string::npos) << text;
  EXPECT_NE(text.find("doejane_12345_902_exceptions.h: graded for no student: a link"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("notes.txt: graded for no student"), std::string::npos) << text;

  // The class keeps each entry's student.
  const auto entries = class_dir.admit(found.paths, {}, found.origins);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].name, "12345");
  EXPECT_EQ(entries[1].name, "777");
  // Has to come before class.json is read below.
  class_dir.begin(std::nullopt);
  const std::string manifest = read(dir / "out" / "class.json");
  EXPECT_NE(manifest.find("\"late\": true"), std::string::npos) << manifest;
}

TEST(PlatformSplit, TheSplitOutlivesTheGradingForResumeAndReplay) {
  const fs::path dir = fresh_dir("kept");
  write_zip(dir / "canvas.zip", {{"ab_5_10_database.cpp", "x\n", ""}});
  fs::create_directories(dir / "out");
  const fs::path split = dir / "out" / ".dbtable-grade" / "split";
  {
    // This object is gone before the directory is opened again, so the checks below see what
    // stayed on disk, not what was held in memory.
    ClassDir class_dir(dir / "out");
    std::vector<std::string> said;
    ASSERT_EQ(class_dir.find_submissions({(dir / "canvas.zip").string()}, said).paths.size(), 1U);
  }
  // A grading cut short while it unpacked the download.
  write(split / ".download" / "half.cpp", "//\n");
  // Opening the directory is enough: no search is run here, yet the half-unpacked folder must go
  // while student 5's finished split stays.
  const ClassDir reopened(dir / "out");
  EXPECT_EQ(read(split / "5" / "database.cpp"), "x\n");
  EXPECT_FALSE(fs::exists(split / ".download"));
}

TEST(PlatformSplit, AZipWithHostileEntriesKeepsItsOtherStudents) {
  const fs::path dir = fresh_dir("zip");
  const fs::path download = dir / "moodle.zip";
  // Longer than the 255 bytes that common file systems allow for one name, so no file can be made
  // under it.
  const std::string long_part(300, 'n');
  // Seven entries for four students: 201 has two good files, 202 an escape byte in the folder
  // name, 203 two bad entries and one good, 204 nothing but a link.
  write_zip(download, {{"Ann Alpha_201_assignsubmission_file_/database.cpp", "ann\n", ""},
                       {"Ann Alpha_201_assignsubmission_file_/sub/util.h", "util\n", ""},
                       {"Bo\x1b[31m_202_assignsubmission_file_/database.cpp", "bo\n", ""},
                       {"Cy_203_assignsubmission_file_/../../escape.cpp", "out\n", ""},
                       {"Cy_203_assignsubmission_file_/" + long_part, "long\n", ""},
                       {"Cy_203_assignsubmission_file_/database.h", "cy\n", ""},
                       {"Dee_204_assignsubmission_file_/database.cpp", "", "/etc/passwd"}});
  fs::create_directories(dir / "out");
  ClassDir class_dir(dir / "out");
  std::vector<std::string> said;
  const FoundSubmissions found = class_dir.find_submissions({download.string()}, said);
  const std::string text = joined(said);
  // Students 202 and 204 lose their sole entry and drop out, while 203 stays for the sake of
  // database.h.
  ASSERT_EQ(found.paths.size(), 2U) << text;
  EXPECT_EQ(found.origins[0].id, "201");
  EXPECT_EQ(found.origins[1].id, "203");
  const fs::path split = dir / "out" / ".dbtable-grade" / "split";
  EXPECT_EQ(read(split / "201" / "sub" / "util.h"), "util\n");
  EXPECT_EQ(read(split / "203" / "database.h"), "cy\n");
  EXPECT_FALSE(fs::exists(dir / "escape.cpp"));
  EXPECT_FALSE(fs::exists(split / ".download"));
  EXPECT_NE(text.find("taken as a Moodle (folders) download: 2 students"), std::string::npos)
      << text;
  // Each hostile entry is named, printably, one line each.
  for (const char* named : {"Bo?[31m_202", "escape.cpp", "nnnn", "Dee_204"}) {
    // The escape byte is expected as "?". Four n's are enough to find the long name, so a message
    // may shorten it.
    EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
  }
  // A raw escape byte would let a student's file name send commands to the terminal showing the
  // messages.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(PlatformSplit, WhatIsNoDownloadIsFoundAsBefore) {
  const fs::path dir = fresh_dir("plain");
  for (const char* s : {"s01", "s02"}) {
    for (const char* f : {"database.h", "exceptions.h", "database.cpp"}) {
      write(dir / "class" / s / f, "//\n");
    }
  }
  write_zip(dir / "one.zip", {{"database.cpp", "//\n", ""}, {"database.h", "//\n", ""}});
  fs::create_directories(dir / "out");
  ClassDir class_dir(dir / "out");
  std::vector<std::string> said;
  EXPECT_EQ(class_dir.find_submissions({(dir / "class").string()}, said).paths.size(), 2U);
  // Cleared so that the check for silence further down covers the single zip alone.
  said.clear();
  const FoundSubmissions one = class_dir.find_submissions({(dir / "one.zip").string()}, said);
  ASSERT_EQ(one.paths.size(), 1U);
  // The zip itself is the submission, returned under its own absolute path and not as a copy below
  // the split folder.
  EXPECT_EQ(one.paths[0], fs::absolute(dir / "one.zip").string());
  EXPECT_TRUE(one.origins[0].platform.empty());
  // Without a download the split folder is not even created.
  EXPECT_FALSE(fs::exists(dir / "out" / ".dbtable-grade" / "split"));
  EXPECT_TRUE(said.empty()) << joined(said);
  fs::create_directories(dir / "zips");
  write_zip(dir / "zips" / "s01.zip", {{"database.cpp", "//\n", ""}});
  write_zip(dir / "zips" / "s02.zip", {{"database.cpp", "//\n", ""}});
  // A folder of zips gives one submission per archive, here s01 and s02.
  EXPECT_EQ(class_dir.find_submissions({(dir / "zips").string()}, said).paths.size(), 2U);
  said.clear();

  // Neither a submission nor a download: standard error says what a
  // download's names would be.
  write_zip(dir / "odd.zip", {{"doe-jane-database.cpp", "//\n", ""}});
  // Hyphens stand where Canvas has underscores, and there are no ids, so the name cannot be split
  // into its parts.
  const FoundSubmissions odd = class_dir.find_submissions({(dir / "odd.zip").string()}, said);
  // The zip is still handed on as one submission; the mismatch adds a message and does not drop
  // it.
  ASSERT_EQ(odd.paths.size(), 1U);
  ASSERT_EQ(said.size(), 1U);
  EXPECT_NE(said[0].find("fit no platform's download (Canvas: sortable_USERID_ATTACHMENTID_file"),
            std::string::npos)
      << said[0];
}

}  // namespace
