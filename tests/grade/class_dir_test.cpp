// The records of a class's output directory, and how a grading's
// submissions join the class: their names and their places.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/class_dir.h"
#include "report/class_record.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::ClassDir;
using dbgrade::ClassEntry;
using dbgrade::Record;
using dbgrade::RunResult;
using dbgrade::Scenario;
using dbgrade::SubmissionResult;
using dbgrade::Verdict;

// The process id keeps runs that overlap out of each other's directories, and `name` does the same
// for the tests within one run. Removing before creating matters when a name is used twice in a
// process, as the loop over the joining cases does: each call hands back an empty directory.
fs::path fresh_dir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("dbtable-class-dir-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Fills a result with values that a text format easily loses, writes it with record_json, reads it
// back with parse_record and compares the two.
TEST(ClassRecord, KeepsEveryByteOfAResult) {
  const std::vector<Scenario> scenarios = {{1, "create an empty table", 5}, {2, "join", 15}};
  SubmissionResult s;
  // 0xff can't occur in UTF-8 and 0x01 is a control character, so a record that kept only
  // well-formed printable text would change this name.
  s.name = std::string("n\xff\x01me", 5);
  s.path = "/class/n\xff\x01me";
  s.total = 5;
  // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and can't continue it.
  s.build_log = "warning: \xc3\x28 ill-formed\n";
  RunResult pass;
  pass.verdict = Verdict::kPass;
  pass.points = 5;
  // The length is given because of the NUL: without it the string would end after the 6 bytes of
  // "bytes ". With it, 6 + 3 + 5 + 2 = 16 bytes are kept.
  pass.output = std::string("bytes \x00\x80\xfe and \r\n", 16);
  pass.seconds = 0.25;
  RunResult crash;
  crash.verdict = Verdict::kCrash;
  crash.signal = 11;
  // Well-formed UTF-8 beyond ASCII, which must survive just as the broken bytes do.
  crash.errors = "\xe2\x82\xac fine UTF-8";
  crash.errors_cut = true;
  s.runs = {pass, crash};
  s.explore.state = dbgrade::ExploreResult::State::kDiffers;
  // The largest 64-bit unsigned value, 2^64 - 1: a reader that went through a double or a signed
  // integer would not give it back.
  s.explore.seed = 18446744073709551615ULL;
  s.explore.sequence = {"t.add_column(\"\xff\");"};
  s.explore.counterexample = "int main() {}\n";
  s.explore.calls = 1234;
  s.explore.sequences = 56;
  s.explore.replays = 3;
  s.explore.reproduced = 2;
  // Like 0.25 and 3.5, this is an exact binary fraction, so the comparison below can ask for
  // equality.
  s.explore.seconds = 4.125;
  s.explore.summary = "get_row differs";
  s.explore.expected = "1 row";
  s.explore.got = "2 rows \xfe";
  // JSON carried as a string inside the record: its quotes must be escaped and not become part of
  // the record's own structure.
  s.explore.calls_json = "{\"calls\": [\"\xff\"]}";
  s.explore.error = "host \x01 gone";
  s.sources_digest = "cd34";
  s.source = "int x; // \xff";
  s.mark.graded_at = "2026-12-31T19:07:27Z";
  s.mark.seconds = 3.5;
  s.mark.options = "--timeout 10";
  s.mark.seed = 18446744073709551615ULL;
  s.mark.sources = "ab12";
  s.mark.version = "1.0";
  const Record back = dbgrade::parse_record(dbgrade::record_json(scenarios, s));
  // Writing the parsed record again compares everything the writer emits at once. A field the
  // writer left out would be missing on both sides, which is why fields are also compared one by
  // one.
  EXPECT_EQ(dbgrade::record_json(back.scenarios, back.result), dbgrade::record_json(scenarios, s));
  EXPECT_EQ(back.result.name, s.name);
  EXPECT_EQ(back.result.runs.at(0).output, pass.output);
  EXPECT_EQ(back.result.build_log, s.build_log);
  EXPECT_EQ(back.result.explore.sequence, s.explore.sequence);
  EXPECT_EQ(back.result.mark.seed, s.mark.seed);
  EXPECT_EQ(back.scenarios.at(1).label, "join");
  // The check whole: a kept result shows it as it was made.
  const dbgrade::ExploreResult& e = back.result.explore;
  EXPECT_EQ(e.calls, 1234U);
  EXPECT_EQ(e.sequences, 56U);
  EXPECT_EQ(e.replays, 3U);
  EXPECT_EQ(e.reproduced, 2U);
  EXPECT_EQ(e.seconds, 4.125);
  EXPECT_EQ(e.summary, s.explore.summary);
  EXPECT_EQ(e.expected, s.explore.expected);
  EXPECT_EQ(e.got, s.explore.got);
  EXPECT_EQ(e.calls_json, s.explore.calls_json);
  EXPECT_EQ(e.error, s.explore.error);
  EXPECT_EQ(back.result.sources_digest, s.sources_digest);
  EXPECT_EQ(back.result.source, s.source);
  EXPECT_EQ(back.result.mark.seconds, s.mark.seconds);
  EXPECT_EQ(back.result.runs.at(0).seconds, pass.seconds);
}

TEST(ClassRecord, ARecordOfAnEarlierFormatIsNone) {
  // Such a record lacks parts of the check: shown, it would show zeros.
  std::string old = dbgrade::record_json({}, SubmissionResult{});
  const std::string format = "\"format\": 2";
  // Stops here if the marker is absent, since replace() at npos would throw std::out_of_range and
  // hide the reason.
  ASSERT_NE(old.find(format), std::string::npos);
  // Only one digit changes, so the text stays as well formed as before and the format number alone
  // is left to cause the refusal.
  old.replace(old.find(format), format.size(), "\"format\": 1");
  EXPECT_THROW(dbgrade::parse_record(old), std::runtime_error);
}

TEST(ClassRecord, AHalfWrittenRecordIsNone) {
  const std::string whole = dbgrade::record_json({}, SubmissionResult{});
  // Half of the text leaves its outer object unclosed; the empty text below stands for a file that
  // was created but never filled.
  EXPECT_THROW(dbgrade::parse_record(whole.substr(0, whole.size() / 2)), std::runtime_error);
  EXPECT_THROW(dbgrade::parse_record(""), std::runtime_error);
}

// A grading given `second` after one given `first`: the names and the
// class's order.
struct Joining {
  const char* what;
  // Paths of submissions, in the order given; the expected names derive from their last
  // components.
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::vector<std::string> names;  // of `second`
  std::vector<std::string> order;  // of the class after it
};

// Each case admits `first` through one ClassDir and `second` through another over the same
// directory, so the second can know the class only from what the first left on disk.
TEST(ClassDir, SubmissionsKeepTheirNamesAndPlaces) {
  // The twins show that a path counts before a name: /y/twin given alone must come back as
  // "twin-2", although its last component is "twin". The moved case shows the fallback: /moved/b
  // matches no known path, so it is taken for the existing "b" and not named "b-2".
  const std::vector<Joining> cases = {
      {"one regraded alone keeps its name and place",
       {"/c/a", "/c/b", "/c/s07"},
       {"/c/s07"},
       {"s07"},
       {"a", "b", "s07"}},
      {"the second of two twins keeps NAME-2",
       {"/x/twin", "/y/twin"},
       {"/y/twin"},
       {"twin-2"},
       {"twin", "twin-2"}},
      {"a moved submission keeps its name", {"/c/a", "/c/b"}, {"/moved/b"}, {"b"}, {"a", "b"}},
      {"a new one goes after the one given before it",
       {"/c/a", "/c/c"},
       {"/c/a", "/c/b", "/c/c"},
       {"a", "b", "c"},
       {"a", "b", "c"}},
      {"a new one given first goes before the next one the class has",
       {"/c/b", "/c/c"},
       {"/c/a", "/c/b", "/c/c"},
       {"a", "b", "c"},
       {"a", "b", "c"}},
      {"a new one alone goes last", {"/c/a", "/c/b"}, {"/c/z"}, {"z"}, {"a", "b", "z"}},
      {"the same path twice is two submissions",
       {"/c/a", "/c/a"},
       {"/c/a", "/c/a"},
       {"a", "a-2"},
       {"a", "a-2"}},
  };
  for (const Joining& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = fresh_dir("joining");
    {
      // The inner scope ends this ClassDir before the next one opens, because a directory refuses
      // a second ClassDir while the first is alive.
      ClassDir dir(out);
      dir.admit(c.first);
      dir.begin(std::nullopt);
    }
    ClassDir dir(out);
    std::vector<std::string> names;
    for (const ClassEntry& e : dir.admit(c.second)) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
    std::vector<std::string> order;
    for (const SubmissionResult& s : dir.results({}).submissions) {
      order.push_back(s.name);
      // Nothing was committed, so the results must list admitted submissions even before they have
      // a record.
      EXPECT_EQ(s.status, dbgrade::Status::kNotGraded) << s.name;
    }
    EXPECT_EQ(order, c.order);
  }
}

TEST(ClassDir, ANewNameAvoidsWhatTheDirectoryHoldsAlready) {
  const fs::path out = fresh_dir("taken");
  fs::create_directories(out / "notes");
  std::ofstream(out / "junit.xml") << "<testsuites/>\n";
  ClassDir dir(out);
  std::vector<std::string> names;
  // The first two names are taken by a directory and a file made above. The test makes no
  // class.json, but that name belongs to the class's own file. The suffix follows the whole name,
  // extension included.
  for (const ClassEntry& e : dir.admit({"/c/notes", "/c/junit.xml", "/c/class.json"})) {
    names.push_back(e.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"notes-2", "junit.xml-2", "class.json-2"}));
}

TEST(ClassDir, AFolderIsReplacedWholeAndStartingOverRemovesOnlyTheClass) {
  const fs::path out = fresh_dir("replaced");
  std::ofstream(out / "mine.txt") << "the instructor's\n";
  dbgrade::ClassResults pages;
  SubmissionResult s;
  {
    ClassDir dir(out);
    s.name = dir.admit({"/c/alice"}).front().name;
    s.path = "/c/alice";
    s.status = dbgrade::Status::kBuildFailed;
    dir.begin(std::nullopt);
    dir.commit(pages, s);
    // Planted between two commits of the same submission: the second must replace the folder, not
    // write over it, or this file would remain.
    std::ofstream(out / "alice" / "stale.txt") << "from an earlier grading\n";
    dir.commit(pages, s);
    EXPECT_FALSE(fs::exists(out / "alice" / "stale.txt"));
    EXPECT_TRUE(fs::exists(out / "alice" / "result.json"));
    // Must stay inside the scope, while `dir` still holds the directory.
    EXPECT_THROW(ClassDir{out}, std::runtime_error) << "a second grading into it at once";
  }
  ClassDir dir(out);
  // An assertion that ends the test, since the next line dereferences the pointer.
  ASSERT_NE(dir.record("alice"), nullptr);
  EXPECT_EQ(dir.record("alice")->result.status, dbgrade::Status::kBuildFailed);
  dir.start_over();
  EXPECT_FALSE(fs::exists(out / "alice"));
  EXPECT_FALSE(fs::exists(out / "class.json"));
  EXPECT_TRUE(fs::exists(out / "mine.txt"));
  // The open ClassDir must forget the class too, not just delete its files.
  EXPECT_TRUE(dir.results({}).submissions.empty());
}

}  // namespace
