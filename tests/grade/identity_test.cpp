// What a submission is known by, and where its files may be written: a name
// made from a folder's or an archive's, or read back from the output
// directory, never leads out of its folder; no output is written or removed
// through a link planted in a shared output directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/class_dir.h"
#include "cli/naming.h"
#include "grading/sources.h"
#include "grading/submission_files.h"
#include "model/identity.h"
#include "report/class_record.h"
#include "text/write_file.h"

namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("dbtable-identity-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return fs::canonical(dir);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SubmissionNames, NoNameLeadsOutOfItsFolder) {
  struct Case {
    const char* label;
    std::string name;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"a plain name", "alice", true},
      {"dots within a name", "...zip", true},
      {"three dots", "...", true},
      {"empty", "", false},
      {"the folder itself", ".", false},
      {"the folder above", "..", false},
      {"a path", "a/b", false},
      {"a path up", "../x", false},
      {"a NUL", std::string("a\0b", 3), false},
      {"a line end", "a\nb", false},
      {"an escape", "a\x1b[2Jb", false},
      {"a delete", "a\x7f", false},
      {"an output's own file", "scores.json", false},
      {"an output's own file, being written", "index.html.part", false},
      {"the program's own folder", ".dbtable-grade", false},
      {"longer than a name may be", std::string(300, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(dbgrade::name_problem(c.name).empty(), c.usable) << dbgrade::name_problem(c.name);
    const std::string safe = dbgrade::safe_name(c.name);
    // Safe but for the program's own names, which unique_name gives a suffix.
    EXPECT_TRUE(dbgrade::name_problem(dbgrade::unique_name(safe, {})).empty()) << safe;
    if (c.usable) {
      EXPECT_EQ(safe, c.name);
    }
  }
  EXPECT_EQ(dbgrade::safe_name(".."), "submission");
  EXPECT_EQ(dbgrade::safe_name("a/b\x1b"), "a_b_");
  // Cut at a character's start: "é" is two bytes.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(dbgrade::safe_name(accents).size(), dbgrade::kMaxSafeNameBytes);
  EXPECT_EQ(dbgrade::safe_name(accents + "x").substr(0, 4), "\xc3\xa9\xc3\xa9");
}

// An archive is named without its ending, unless what is left names no
// folder: then it keeps its whole name, and standard error says why.
TEST(SubmissionNames, AnArchiveWhoseNameIsItsEndingKeepsItsWholeName) {
  const fs::path dir = fresh_dir("archives");
  struct Case {
    const char* file;
    const char* name;
    bool renamed;
  };
  const std::vector<Case> cases = {
      {"s01.zip", "s01", false},
      {"...zip", "...zip", true},
      {"..zip", "..zip", true},
      {".zip", ".zip", false},
      {"....tar.gz", "...", false},
      {"..tgz", "..tgz", true},
      {"scores.csv.zip", "scores.csv-2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_text(dir / c.file, "not read here\n");
    EXPECT_EQ(dbgrade::unique_names({(dir / c.file).string()}).front(), c.name);
    EXPECT_EQ(!dbgrade::renamed_because((dir / c.file).string()).empty(), c.renamed);
  }
  // A folder's name with a control byte in it.
  fs::create_directories(dir / "a\x1b[2Jb");
  EXPECT_EQ(dbgrade::base_name((dir / "a\x1b[2Jb").string()), "a_[2Jb");
  EXPECT_NE(dbgrade::renamed_because((dir / "a\x1b[2Jb").string()).find("control byte"),
            std::string::npos);
  EXPECT_TRUE(dbgrade::ends_like_archive(".zip"));
}

// A link someone planted in the output directory, where the program writes
// or removes, and the file it points at, which must stay as it was.
struct Planted {
  fs::path out;
  fs::path victim;  // outside `out`
  fs::path victim_dir;
};

Planted plant(const std::string& name) {
  const fs::path dir = fresh_dir(name);
  Planted p{dir / "out", dir / "victim.txt", dir / "victim"};
  fs::create_directories(p.out);
  fs::create_directories(p.victim_dir);
  write_text(p.victim, "the instructor's\n");
  write_text(p.victim_dir / "keep.txt", "the instructor's\n");
  return p;
}

TEST(WritingOutputs, NoWriteFollowsALinkPlantedInTheOutput) {
  {
    SCOPED_TRACE("a link at the file's part");
    const Planted p = plant("part");
    fs::create_symlink(p.victim, p.out / "scores.csv.part");
    dbgrade::write_file(p.out / "scores.csv", "new\n");
    EXPECT_EQ(read_file(p.out / "scores.csv"), "new\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.out / "scores.csv.part")));
    EXPECT_EQ(read_file(p.victim), "the instructor's\n");
  }
  {
    SCOPED_TRACE("a link at the file itself");
    const Planted p = plant("file");
    fs::create_symlink(p.victim, p.out / "scores.csv");
    dbgrade::write_file(p.out / "scores.csv", "new\n");
    EXPECT_FALSE(fs::is_symlink(p.out / "scores.csv"));
    EXPECT_EQ(read_file(p.out / "scores.csv"), "new\n");
    EXPECT_EQ(read_file(p.victim), "the instructor's\n");
  }
  {
    SCOPED_TRACE("a link at a folder on the way");
    const Planted p = plant("folder");
    fs::create_directory_symlink(p.victim_dir, p.out / "feedback");
    EXPECT_THROW(dbgrade::write_file(p.out / "feedback" / "keep.txt", "new\n"), std::runtime_error);
    EXPECT_THROW(dbgrade::make_folders(p.out / "feedback" / "alice"), std::runtime_error);
    EXPECT_FALSE(fs::exists(p.victim_dir / "alice"));
    EXPECT_EQ(read_file(p.victim_dir / "keep.txt"), "the instructor's\n");
  }
}

TEST(WritingOutputs, ARemovalRemovesALinkNeverWhatItLeadsTo) {
  const Planted p = plant("remove");
  fs::create_directories(p.out / "similarity" / "deep");
  write_text(p.out / "similarity" / "deep" / "pair-1.html", "x");
  fs::create_directory_symlink(p.victim_dir, p.out / "similarity" / "deep" / "dir-link");
  fs::create_symlink(p.victim, p.out / "similarity" / "file-link");
  fs::create_directory_symlink(p.victim_dir, p.out / "feedback");
  dbgrade::remove_tree(p.out / "similarity");
  dbgrade::remove_tree(p.out / "feedback");
  dbgrade::remove_tree(p.out / "feedback" / "gone");  // through a link that is gone: nothing
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.out / "similarity")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.out / "feedback")));
  EXPECT_EQ(read_file(p.victim_dir / "keep.txt"), "the instructor's\n");
  EXPECT_EQ(read_file(p.victim), "the instructor's\n");
  // Through a link on the way, nothing is removed.
  fs::create_directory_symlink(p.victim_dir, p.out / "feedback");
  EXPECT_THROW(dbgrade::remove_tree(p.out / "feedback" / "keep.txt"), std::runtime_error);
  EXPECT_EQ(read_file(p.victim_dir / "keep.txt"), "the instructor's\n");
}

// class.json as someone edited it: names that would lead out of --out.
TEST(ClassDirNames, ANameReadBackThatNamesNoFolderIsMadeSafe) {
  const Planted p = plant("manifest");
  dbgrade::Manifest manifest;
  manifest.entries = {{"..", "/c/up"}, {"a/b", "/c/ab"}, {"ok", "/c/ok"}, {"ok", "/c/ok2"}};
  write_text(p.out / "class.json", dbgrade::manifest_json(manifest));
  dbgrade::ClassDir dir(p.out);
  EXPECT_EQ(dir.said().size(), 3U);
  const dbgrade::ClassResults results = dir.results({});
  std::vector<std::string> names;
  for (const dbgrade::SubmissionResult& s : results.submissions) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"submission", "a_b", "ok", "ok-2"}));
  dir.start_over();
  EXPECT_TRUE(fs::exists(p.victim));
  EXPECT_TRUE(fs::exists(p.victim_dir / "keep.txt"));
}

// --fresh removes the class's own files and folders, and neither a link
// planted among them nor a folder of the instructor's that class.json names.
TEST(ClassDirNames, StartingOverRemovesOnlyWhatTheProgramWrote) {
  const Planted p = plant("fresh");
  fs::create_directories(p.out / "mine");
  write_text(p.out / "mine" / "notes.txt", "the instructor's\n");
  dbgrade::Manifest manifest;
  manifest.entries = {{"mine", "/c/mine"}, {"linked", "/c/linked"}};
  write_text(p.out / "class.json", dbgrade::manifest_json(manifest));
  fs::create_directory_symlink(p.victim_dir, p.out / "linked");
  fs::create_directory_symlink(p.victim_dir, p.out / "feedback");
  fs::create_symlink(p.victim, p.out / "scores.csv");
  write_text(p.out / "verdicts.csv", "ours\n");
  {
    dbgrade::ClassDir dir(p.out);
    dir.start_over();
  }
  EXPECT_FALSE(fs::exists(p.out / "verdicts.csv"));
  EXPECT_FALSE(fs::exists(p.out / "class.json"));
  EXPECT_EQ(read_file(p.out / "mine" / "notes.txt"), "the instructor's\n");
  EXPECT_EQ(read_file(p.victim_dir / "keep.txt"), "the instructor's\n");
  EXPECT_EQ(read_file(p.victim), "the instructor's\n");
}

TEST(ClassDirNames, TheProgramsOwnFolderIsNeverALink) {
  const Planted p = plant("own");
  fs::create_directory_symlink(p.victim_dir, p.out / ".dbtable-grade");
  EXPECT_THROW(dbgrade::ClassDir dir(p.out), std::runtime_error);
  EXPECT_EQ(read_file(p.victim_dir / "keep.txt"), "the instructor's\n");
  EXPECT_FALSE(fs::exists(p.victim_dir / "lock"));
}

// A submission's files, each a path below its top and its text.
using Files = std::vector<std::pair<std::string, std::string>>;

Files library(const std::string& folder, const std::string& code = "int x;\n") {
  const std::string at = folder.empty() ? "" : folder + "/";
  return {{at + "database.h", "#pragma once\n"},
          {at + "exceptions.h", "#pragma once\n"},
          {at + "database.cpp", code}};
}

std::string digest_of(const fs::path& dir, const std::string& name, const Files& files) {
  const fs::path top = dir / name;
  fs::create_directories(top);
  for (const auto& [path, text] : files) {
    fs::create_directories((top / path).parent_path());
    write_text(top / path, text);
  }
  return dbgrade::submission_digest(top.string(), (dir / (name + "-scratch")).string());
}

// Two submissions' digests are the same exactly when their gradings read
// the same: the files taken, by their paths from the top, and what the copy
// said of the rest.
TEST(SubmissionContent, TheDigestCoversExactlyWhatTheGradingReads) {
  const fs::path dir = fresh_dir("content");
  Files with_readme = library("hw3");
  with_readme.emplace_back("README.md", "one\n");
  Files other_readme = library("hw3");
  other_readme.emplace_back("README.md", "two\n");
  Files with_helper = library("hw3");
  with_helper.emplace_back("hw3/helper.h", "int y;\n");
  Files missing_cpp = library("");
  missing_cpp.pop_back();
  Files missing_h = library("");
  missing_h.erase(missing_h.begin());
  struct Case {
    const char* label;
    Files a;
    Files b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"the same files in folders of other names", library("hw3"), library("hw3"), true},
      {"a byte changed below the folder's top", library("hw3"), library("hw3", "int z;\n"), false},
      {"the library files moved to another folder", library("hw3"), library("hw4"), false},
      {"a file beside the library files added", library("hw3"), with_helper, false},
      {"a file the grading does not read changed", with_readme, other_readme, true},
      {"another library file missing", missing_cpp, missing_h, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string a = digest_of(dir, "a" + std::to_string(++n), c.a);
    const std::string b = digest_of(dir, "b" + std::to_string(n), c.b);
    EXPECT_EQ(a == b, c.same);
    EXPECT_EQ(a.size(), 64U);
  }
  EXPECT_FALSE(fs::exists(dir / "a1-scratch")) << "the scratch copy is removed";
}

}  // namespace
