// dbtable-grade run whole into one output directory, again and again: a
// regrade of one submission, a re-run after a fix, a grading stopped by
// SIGINT and resumed, outputs that cannot be written, and a fresh start.
// The differential check is left out (--no-explore) or seeded, so that two
// gradings of the same sources give the same results.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;

// Opened in binary mode, so the byte-for-byte comparisons in the tests see the file as it is on
// disk. A path that cannot be opened gives "" and no exception, so a test that expects content
// fails on its own check and can still print the log.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the missing parent folders and replaces what the file held. The stream is a temporary, so
// it is flushed and closed when the statement ends, and a grading started next reads the whole
// text.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A newline at the end of the text adds no empty line: "a\nb\n" gives two lines and "" gives none.
// The tests that count the rows of a CSV or the lines of a message rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A directory of this test process's own under /tmp, which the boxes' uids
// can pass through, removed when the process ends.
class WorkRoot {
 public:
  // mkdtemp writes the name it chose over the X's in place, which is why the pattern is a mutable
  // string, and why path_ is taken from it only afterwards.
  WorkRoot() {
    std::string pattern = "/tmp/dbtable-grade-class-run.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
    // mkdtemp makes the folder with mode 0700. This opens it to 0711: other uids can pass through
    // to a path they know, but cannot list what is here.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  // The destructor deletes the folder, so there must be one owner. A copy that went away first
  // would remove the tree under the other.
  WorkRoot(const WorkRoot&) = delete;
  WorkRoot& operator=(const WorkRoot&) = delete;
  WorkRoot(WorkRoot&&) = delete;
  WorkRoot& operator=(WorkRoot&&) = delete;
  ~WorkRoot() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process after the tests have run.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives a test its empty folder under the shared root. The root is a function-local static: made
// at the first call, kept through all tests and removed at normal process exit. The tests pass
// different names, since a name used twice would have its earlier content deleted here.
fs::path fresh(const std::string& name) {
  static const WorkRoot kRoot;
  fs::path dir = kRoot.path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  // create_directories leaves the mode to the umask, so the same 0711 as the root's is set
  // explicitly. Without it a strict umask could keep the boxes' uids from the submissions below.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return dir;
}

// The project's library at `dir`; with `stub`, the stub's database.cpp,
// which implements nothing; with `code`, that code after `anchor`.
fs::path submission(const fs::path& dir, bool stub, const std::string& anchor = "",
                    const std::string& code = "") {
  // The folder is not emptied first: files are overwritten by name and others stay. Calling this
  // again on a stub's folder with `stub` false therefore puts the library's database.cpp back,
  // which is how the tests make a "fixed" resubmission at the same path.
  fs::create_directories(dir);
  for (const fs::directory_entry& e : fs::directory_iterator(DBTABLE_TABLE_DIR)) {
    fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  // Must come after the loop, which has just copied the library's own database.cpp to the same
  // name.
  if (stub)
    fs::copy_file(DBTABLE_STUB_CPP, dir / "database.cpp", fs::copy_options::overwrite_existing);
  // The tests' anchor is a function's signature with its opening brace, so the code becomes the
  // first statement of that function. The first occurrence is taken. A missing anchor throws,
  // since otherwise the test would go on with an unaltered library and fail far from the cause.
  if (!anchor.empty()) {
    std::string source = read_file(dir / "database.cpp");
    const size_t at = source.find(anchor);
    if (at == std::string::npos) throw std::runtime_error("no " + anchor);
    source.insert(at + anchor.size(), "\n" + code + "\n");
    // The added code may call std::this_thread::sleep_for, so the header goes in front of the
    // source. It is prepended after the insertion, when the offset `at` is no longer needed.
    write_file(dir / "database.cpp", "#include <thread>\n" + source);
  }
  return dir;
}

// The files at the top of `dir` as an archive at `path`: a zip, or a
// tar.gz when `tar_gz`.
void archive_of(const fs::path& dir, const fs::path& path, bool tar_gz) {
  // The ASSERTs below return early from this function, so the handle is held by a pointer that
  // frees it on each way out. They also require the function to return void: a caller does not
  // learn of a failure from a result.
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  if (tar_gz) {
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
  } else {
    archive_write_set_format_zip(a.get());
  }
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string data = read_file(e.path());
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                         archive_entry_free);
    // Just the file name is stored, so the sources stand at the top of the archive whatever folder
    // they came from.
    archive_entry_set_pathname(entry.get(), e.path().filename().c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The header carries the size, so it is set before the header is written, and exactly that
    // many bytes must follow.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(a.get(), data.data(), data.size()),
              static_cast<la_ssize_t>(data.size()));
  }
  // Closing writes what ends the archive, such as a zip's central directory. It is done explicitly
  // to check its result; the deleter would close it too, but its status would be dropped.
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

// A dbtable-grade started by a test, and where its output goes.
struct Started {
  dbtest::Process process;
  // Kept beside the process so that a test can signal the grading while it runs. It names this
  // child just until the child is reaped.
  pid_t pid = 0;
  fs::path log;  // stdout.txt and stderr.txt
};

// Starts dbtable-grade with `args`; its output goes to `log`.
Started start(std::vector<std::string> args, const fs::path& log) {
  // Asked once per test process, at the first start: the program's own check says whether its
  // sandbox works on this machine. Where it does not, each grading is started without one, so that
  // the tests can still run there.
  static const bool kSandbox = [] {
    dbtest::Command check({DBTABLE_GRADE, "--check-sandbox"});
    check.out_file = "/dev/null";
    return dbtest::run(check).status() == 0;
  }();
  // Both insertions go to the front, so they are made in reverse order: the command line becomes
  // the program, then --no-sandbox if needed, then the test's arguments.
  if (!kSandbox) args.insert(args.begin(), "--no-sandbox");
  args.insert(args.begin(), DBTABLE_GRADE);
  fs::create_directories(log);
  dbtest::Command command(std::move(args));
  command.out_file = (log / "stdout.txt").string();
  command.err_file = (log / "stderr.txt").string();
  dbtest::Process process(command);
  // Read before the process is moved. The initializers in the braces below are evaluated from left
  // to right, so asking there would ask an object already moved from.
  const pid_t pid = process.pid();
  return {std::move(process), pid, log};
}

// For a test that keeps the Started, because it has to signal the process before waiting for it.
int wait_for(Started& r) {
  return r.process.wait().status();
}

// For a temporary, such as the one grade() makes. Inside the body `r` has a name and is an lvalue,
// so the call goes to the overload above and does not recurse.
int wait_for(Started&& r) {
  return wait_for(r);
}

// Runs a grading to its end and gives its exit status. What it printed can then be read from
// `log`, which is why most callers put stderr.txt into their failure message.
int grade(const std::vector<std::string>& args, const fs::path& log) {
  return wait_for(start(args, log));
}

// scores.csv's row of `name`, "" when it has none.
std::string row_of(const fs::path& out, const std::string& name) {
  for (const std::string& line : lines_of(read_file(out / "scores.csv"))) {
    // The comma is part of what is looked for, so "twin" does not match the row of "twin-2". rfind
    // with position 0 is a test for a prefix; the tests use the same form on whole rows.
    if (line.rfind(name + ",", 0) == 0) return line;
  }
  return "";
}

std::vector<std::string> names_in(const fs::path& out) {
  std::vector<std::string> names;
  const std::vector<std::string> rows = lines_of(read_file(out / "scores.csv"));
  // Row 0 is the header, so names start at 1. With no file there are no rows and the result is
  // empty. The order of the rows is kept, and the tests compare it too.
  for (size_t i = 1; i < rows.size(); ++i) names.push_back(rows[i].substr(0, rows[i].find(',')));
  return names;
}

// `text` with what differs between two gradings of the same sources taken
// out: times, durations and the pages' nonces.
std::string timeless(const std::string& text) {
  // Compiled once, then applied in this order, each to the result of the one before. The patterns
  // are narrow so that scores still count in a comparison: ",12.3," becomes ",S,", while ",100,"
  // has no decimal point and stays.
  static const std::vector<std::pair<std::regex, std::string>> kMasks = {
      {std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ?)"), "TIME"},
      {std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)"), "TIME"},
      {std::regex(R"(time="[0-9.]+")"), "time=\"S\""},
      {std::regex(R"(name="seconds" value="[0-9.]+")"), "name=\"seconds\""},
      {std::regex(R"("seconds": [0-9.e+-]+)"), "\"seconds\": S"},
      {std::regex(R"(,[0-9]+\.[0-9],)"), ",S,"},
      {std::regex(R"(in [0-9.]+ s)"), "in S s"},
      {std::regex(R"(data-sort="[0-9]{14}")"), "data-sort=\"TIME\""},
      {std::regex(R"(nonce-[0-9a-f]{32}|nonce="[0-9a-f]{32}")"), "NONCE"},
  };
  std::string masked = text;
  for (const auto& [pattern, by] : kMasks) masked = std::regex_replace(masked, pattern, by);
  return masked;
}

// Every file the pages of `out` link to is there.
void expect_links_resolve(const fs::path& out) {
  const std::string index = read_file(out / "index.html");
  // A target containing "#" does not match, so links to a place within a page are left out. The
  // raw string needs the delimiter `re` because the pattern itself contains )" and would end a
  // plain one.
  const std::regex href(R"re(href="([^"#]+)")re");
  int links = 0;
  for (std::sregex_iterator it(index.begin(), index.end(), href), end; it != end; ++it) {
    const std::string target = (*it)[1];
    EXPECT_TRUE(fs::exists(out / target)) << target;
    // Other targets only have to exist. A link to a report leads on to that submission's folder,
    // where the record must be and where the report's own links are followed.
    if (target.find("/report.html") == std::string::npos) continue;
    ++links;
    const fs::path folder = out / fs::path(target).parent_path();
    EXPECT_TRUE(fs::exists(folder / "result.json")) << folder;
    const std::string report = read_file(out / target);
    for (std::sregex_iterator r(report.begin(), report.end(), href); r != end; ++r) {
      // Links in a report are relative to the report's folder, not to the top of `out`.
      EXPECT_TRUE(fs::exists(folder / std::string((*r)[1]))) << target << ": " << (*r)[1];
    }
  }
  // Without this, an index that is missing or lists no submission would pass, since the loop would
  // check nothing.
  EXPECT_GT(links, 0);
}

// Grades three submissions, changes one and grades it alone into the same output. The rows of the
// other two must stay byte for byte, times included, while the class-level outputs still cover all
// three.
TEST(Regrade, OneChangedSubmissionGradedAloneChangesItsRowAlone) {
  const fs::path dir = fresh("regrade");
  const fs::path good = submission(dir / "class" / "good", false);
  const fs::path twin1 = submission(dir / "class" / "a" / "twin", true);
  const fs::path twin2 = submission(dir / "class" / "b" / "twin", true);
  const fs::path out = dir / "out";
  const std::vector<std::string> options = {"--no-explore", "--out", out.string()};
  std::vector<std::string> all = options;
  for (const fs::path& p : {good, twin1, twin2}) all.push_back(p.string());
  ASSERT_EQ(grade(all, dir / "first"), 0) << read_file(dir / "first" / "stderr.txt");
  const std::string before = read_file(out / "scores.csv");
  // Two folders are called "twin". The one given second gets the suffix, so twin2 is "twin-2" from
  // here on.
  ASSERT_EQ(names_in(out), (std::vector<std::string>{"good", "twin", "twin-2"}));

  // The second twin is fixed and graded alone.
  submission(twin2, false);
  std::vector<std::string> one = options;
  // Given alone, this folder is the first "twin" of its command line. The checks below require
  // that it keeps the name "twin-2" from the first grading and does not take over the other twin's
  // row.
  one.push_back(twin2.string());
  ASSERT_EQ(grade(one, dir / "second"), 0) << read_file(dir / "second" / "stderr.txt");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"good", "twin", "twin-2"}));
  const std::vector<std::string> old_rows = lines_of(before);
  const std::vector<std::string> new_rows = lines_of(read_file(out / "scores.csv"));
  // The rows are compared by index: 0 is the header, 1 good, 2 the first twin and 3 the regraded
  // one. The sizes must match first, or the indexing below could run past the end.
  ASSERT_EQ(new_rows.size(), old_rows.size());
  EXPECT_EQ(new_rows[0], old_rows[0]);
  EXPECT_EQ(new_rows[1], old_rows[1]) << "good";
  EXPECT_EQ(new_rows[2], old_rows[2]) << "the first twin";
  EXPECT_NE(new_rows[3], old_rows[3]);
  EXPECT_EQ(new_rows[3].rfind("twin-2,graded,100,", 0), 0U) << new_rows[3];
  // Every class-level output holds the whole class.
  const nlohmann::json doc = nlohmann::json::parse(read_file(out / "scores.json"));
  ASSERT_EQ(doc["submissions"].size(), 3U);
  EXPECT_EQ(doc["submissions"][2]["total"], 100);
  // The record of the untouched submission must keep the time of its first grading. In the old row
  // the time follows ",-,", whose 3 characters are skipped, and 20 characters is the length of a
  // time written as YYYY-MM-DDTHH:MM:SSZ.
  EXPECT_EQ(doc["submissions"][0]["graded_at"].get<std::string>(),
            lines_of(before)[1].substr(lines_of(before)[1].find(",-,") + 3, 20));
  const std::string index = read_file(out / "index.html");
  for (const char* name : {"good/report.html", "twin/report.html", "twin-2/report.html"}) {
    EXPECT_NE(index.find(name), std::string::npos) << name;
  }
  // One submission was graded, yet the summary has four lines, one more than the class has
  // submissions.
  EXPECT_EQ(lines_of(read_file(dir / "second" / "stdout.txt")).size(), 4U)
      << read_file(dir / "second" / "stdout.txt");
  expect_links_resolve(out);
}

// Every file under `dir`, by its path there, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  // The map is ordered by path, so two snapshots can be compared with == although a directory is
  // listed in no fixed order. A file added, removed or changed makes them differ.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return files;
}

// The part of `text` from the first `from` to the first `to` after it.
std::string part_of(const std::string& text, const std::string& from, const std::string& to) {
  // The result includes `from` and stops before `to`. If `from` is missing it is ""; if `to` is
  // missing, it is the rest of the text.
  const size_t begin = text.find(from);
  if (begin == std::string::npos) return "";
  const size_t end = text.find(to, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The seed is drawn by the first grading and must be found again by a later one of a single
// student. In scores.json the submissions stand in the order given: 0 is stub, 1 the second stub
// and 2 good.
TEST(Regrade, OneStudentGradedAgainKeepsTheClassSeedAndEveryOtherRecord) {
  const fs::path dir = fresh("seed");
  const fs::path stub = submission(dir / "class" / "stub", true);
  const fs::path twin = submission(dir / "class" / "twin" / "stub", true);
  const fs::path good = submission(dir / "class" / "good", false);
  const fs::path out = dir / "out";
  const fs::path junit = dir / "junit.xml";
  // No --explore-seed: the first grading draws the class's seed.
  const std::vector<std::string> options = {"--explore-sequences", "200",     "--out",
                                            out.string(),          "--junit", junit.string()};
  std::vector<std::string> all = options;
  all.push_back(stub.string());
  all.push_back(twin.string());
  all.push_back(good.string());
  ASSERT_EQ(grade(all, dir / "first"), 0) << read_file(dir / "first" / "stderr.txt");
  const nlohmann::json first = nlohmann::json::parse(read_file(out / "scores.json"));
  // The stub must have a difference and replays on record. Otherwise the later comparisons would
  // show little about whether such details survive another student's grading.
  ASSERT_EQ(first["submissions"][0]["explore"]["state"], "differs") << first.dump();
  ASSERT_GT(first["submissions"][0]["explore"]["replays"].get<int>(), 0);
  const std::map<std::string, std::string> stub_files = files_under(out / "stub");
  const std::string stub_suite = part_of(read_file(junit), "name=\"stub\"", "</testsuite>");
  // part_of gives "" when nothing is found, and two empty parts would compare equal at the end.
  // The closing quote in the searched text keeps a longer name that begins with "stub" from
  // matching.
  ASSERT_NE(stub_suite, "");

  // The regrade names good alone and again gives no seed, so an equal seed can only come from what
  // the first grading left in `out`.
  std::vector<std::string> one = options;
  one.push_back(good.string());
  ASSERT_EQ(grade(one, dir / "second"), 0) << read_file(dir / "second" / "stderr.txt");
  const nlohmann::json second = nlohmann::json::parse(read_file(out / "scores.json"));
  // The one graded again is checked under the class's seed.
  EXPECT_EQ(second["submissions"][2]["seed"], first["submissions"][0]["seed"]);
  // The other's record and folder are as they were, byte for byte, and
  // every output shows its check as when it was made.
  EXPECT_EQ(files_under(out / "stub"), stub_files);
  // The whole JSON value is compared, with its time and durations, and without masking: this
  // record must be carried over and not made anew.
  EXPECT_EQ(second["submissions"][0], first["submissions"][0]);
  EXPECT_EQ(part_of(read_file(junit), "name=\"stub\"", "</testsuite>"), stub_suite);
  const std::string index = read_file(out / "index.html");
  EXPECT_EQ(index.find("under another seed"), std::string::npos);

  // Graded under a seed of its own, the row says so.
  std::vector<std::string> seeded = {"--explore-seed", "7"};
  seeded.insert(seeded.end(), one.begin(), one.end());
  ASSERT_EQ(grade(seeded, dir / "third"), 0) << read_file(dir / "third" / "stderr.txt");
  EXPECT_NE(read_file(out / "index.html").find("ok (seed 7)"), std::string::npos);
  EXPECT_EQ(files_under(out / "stub"), stub_files);
}

// Compares two ways to the same scores: a grading under new.toml in `clean`, and in `out` a
// grading under old.toml that is then scored again with new.toml.
TEST(Rescore, NewPointsGiveWhatAGradingUnderThemGivesWithNoBuildOrRun) {
  const fs::path dir = fresh("rescore");
  const fs::path good = submission(dir / "class" / "good", false);
  // add_column fails for one name: scenario 2 fails, every other passes.
  const fs::path faulty =
      submission(dir / "class" / "faulty", false, "void db_table::add_column(std::string name) {",
                 "if (name == \"asd\") throw invalid_column_name();");
  const fs::path stub = submission(dir / "class" / "stub", true);
  // Names only scenario 1, so the other scenarios keep their default points. The limits are the
  // same as under new.toml, which is what lets the results be scored again.
  write_file(dir / "old.toml", "[scenario.1]\npoints = 30\n");
  write_file(dir / "new.toml",
             "[scenario.1]\npoints = 7\n[scenario.2]\npoints = 40\nvisibility = \"hidden\"\n");
  write_file(dir / "roster.csv", "submission,student\ngood,1\nfaulty,2\nstub,3\n");
  const auto args = [&](const fs::path& out, const fs::path& course) {
    return std::vector<std::string>{"--no-explore",  "--no-cache", "--course",
                                    course.string(), "--roster",   (dir / "roster.csv").string(),
                                    "--out",         out.string()};
  };
  // Takes its arguments by value and appends the three paths, so that args() alone can serve the
  // --rescore calls, which name no submission.
  const auto with_class = [&](std::vector<std::string> given) {
    for (const fs::path& p : {good, faulty, stub}) given.push_back(p.string());
    return given;
  };
  // What one clean grading under the new points gives.
  const fs::path clean = dir / "clean";
  ASSERT_EQ(grade(with_class(args(clean, dir / "new.toml")), dir / "log-clean"), 0)
      << read_file(dir / "log-clean" / "stderr.txt");
  const fs::path out = dir / "out";
  ASSERT_EQ(grade(with_class(args(out, dir / "old.toml")), dir / "log-old"), 0)
      << read_file(dir / "log-old" / "stderr.txt");
  // After the state come the total and the points of scenarios 1 and 2. 115 is 30 for scenario 1,
  // 0 for the failed scenario 2 and 85 for the rest.
  ASSERT_EQ(row_of(out, "faulty").rfind("faulty,graded,115,30,0,", 0), 0U) << row_of(out, "faulty");

  // Scored again with the submissions gone: nothing of them is built or run.
  fs::rename(dir / "class", dir / "gone");
  // No submission is named: the class and its results have to come from what `out` holds.
  std::vector<std::string> rescore = args(out, dir / "new.toml");
  rescore.insert(rescore.begin(), "--rescore");
  ASSERT_EQ(grade(rescore, dir / "log-rescore"), 0)
      << read_file(dir / "log-rescore" / "stderr.txt");
  EXPECT_NE(read_file(dir / "log-rescore" / "stderr.txt").find("3 submissions scored again"),
            std::string::npos)
      << read_file(dir / "log-rescore" / "stderr.txt");
  // The rest still gives 85, scenario 1 now gives 7 and scenario 2 still 0: 7 + 0 + 85 = 92.
  EXPECT_EQ(row_of(out, "faulty").rfind("faulty,graded,92,7,0,", 0), 0U) << row_of(out, "faulty");
  for (const char* file :
       {"scores.csv", "verdicts.csv", "scores.json", "index.html", "gradebook.csv",
        "faulty/report.txt", "good/result.json", "feedback/faulty/report.txt"}) {
    SCOPED_TRACE(file);
    // The two outputs were made at different times, so times, durations and nonces are masked.
    // Everything else must be equal, in the class's files as well as in a submission's own and in
    // its feedback copy.
    EXPECT_EQ(timeless(read_file(out / file)), timeless(read_file(clean / file)));
  }
  // The maximum counts scenario 2 although it failed: 7 + 40 + 85 = 132.
  EXPECT_NE(read_file(out / "faulty" / "report.html").find("92</span> of 132 points"),
            std::string::npos);
  EXPECT_EQ(timeless(read_file(dir / "log-rescore" / "stdout.txt")),
            timeless(read_file(dir / "log-clean" / "stdout.txt")));
  // Moved back because --resume is given the submissions by their old paths and looks at their
  // sources.
  fs::rename(dir / "gone", dir / "class");

  // Points changed again, --resume keeps every result and scores it again.
  std::vector<std::string> resume = with_class(args(out, dir / "old.toml"));
  resume.insert(resume.begin(), "--resume");
  // Back under old.toml, the row must again show 115 with 30 and 0, although stderr reports the
  // three submissions as unchanged.
  ASSERT_EQ(grade(resume, dir / "log-resume"), 0) << read_file(dir / "log-resume" / "stderr.txt");
  EXPECT_NE(read_file(dir / "log-resume" / "stderr.txt").find("3 submissions unchanged"),
            std::string::npos)
      << read_file(dir / "log-resume" / "stderr.txt");
  EXPECT_EQ(row_of(out, "faulty").rfind("faulty,graded,115,30,0,", 0), 0U) << row_of(out, "faulty");

  // A course that changes a limit needs a grading: refused, nothing changed.
  write_file(dir / "limits.toml", "[limits]\ntimeout = 7\n");
  // Compared below without masking: a refused --rescore must leave the file untouched, so not even
  // a time may differ.
  const std::string before = read_file(out / "scores.csv");
  std::vector<std::string> refused = args(out, dir / "limits.toml");
  refused.insert(refused.begin(), "--rescore");
  EXPECT_EQ(grade(refused, dir / "log-refused"), 2);
  EXPECT_NE(read_file(dir / "log-refused" / "stderr.txt").find("--rescore: good: graded with"),
            std::string::npos)
      << read_file(dir / "log-refused" / "stderr.txt");
  EXPECT_EQ(read_file(out / "scores.csv"), before);
}

// Grades a stub, then the fixed library at the same path. A file that the second grading does not
// produce must not survive from the first.
TEST(Regrade, AReRunLeavesNoFileOfTheEarlierGrading) {
  const fs::path dir = fresh("stale");
  const fs::path stub = submission(dir / "class" / "stub", true);
  const fs::path out = dir / "out";
  const std::vector<std::string> args = {
      "--explore-seed", "1", "--explore-sequences", "200", "--out", out.string(), stub.string()};
  ASSERT_EQ(grade(args, dir / "first"), 0) << read_file(dir / "first" / "stderr.txt");
  // The seed is fixed and the stub differs, so this file exists after the first grading. Without
  // this check its absence later would prove nothing.
  ASSERT_TRUE(fs::exists(out / "stub" / "counterexample.cpp"));
  // The program did not write this file, and it must go as well: the submission's folder is
  // replaced as a whole, not merged with the new results.
  write_file(out / "stub" / "notes.txt", "left in the folder by hand\n");
  submission(stub, false);  // fixed
  ASSERT_EQ(grade(args, dir / "second"), 0) << read_file(dir / "second" / "stderr.txt");
  EXPECT_FALSE(fs::exists(out / "stub" / "counterexample.cpp"));
  EXPECT_FALSE(fs::exists(out / "stub" / "notes.txt"));
  EXPECT_NE(read_file(out / "stub" / "report.txt").find("), no difference\n"), std::string::npos);
  EXPECT_EQ(read_file(out / "stub" / "report.html").find("counterexample.cpp"), std::string::npos);
  // Nothing staged is left behind.
  for (const fs::directory_entry& e : fs::directory_iterator(out / ".dbtable-grade")) {
    EXPECT_EQ(e.path().filename(), "lock") << e.path();
  }
}

// With one job, good is finished and slow is still running when the first signal comes. A further
// signal has to cut the stop short without leaving half-written files.
TEST(Interrupted, ASecondSigintEndsTheStopAtOnceLeavingEveryFileWhole) {
  const fs::path dir = fresh("twice");
  const fs::path good = submission(dir / "class" / "good", false);
  const fs::path slow =
      submission(dir / "class" / "slow", false, "void db_table::add_column(std::string name) {",
                 "if (name == \"asd\") std::this_thread::sleep_for(std::chrono::seconds(2));");
  const fs::path out = dir / "out";
  Started stopped =
      start({"--jobs", "1", "--no-explore", "--out", out.string(), good.string(), slow.string()},
            dir / "log");
  // A limit on the wait, so that a grading that never writes the record makes the later checks
  // fail and does not hang the test. The steady clock is not moved by changes of the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!fs::exists(out / "good" / "result.json") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Signals of one kind that come together are one: after the first, one
  // every 2 ms until it ends, which comes while the first has the class's
  // outputs written and its scratch space removed (20 ms at the least).
  // Each is sent while it is not reaped, so that its pid is still its own.
  kill(stopped.pid, SIGINT);
  // At most 5000 rounds of 2 ms, so at least 10 seconds of signals before the test gives up and
  // just waits for the process.
  for (int i = 0; i < 5000; ++i) {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when the child has not ended, so si_pid, zeroed
    // beforehand, tells the two cases apart. WNOWAIT leaves the child unreaped, which keeps its
    // pid reserved and its status there for wait_for().
    if (waitid(P_PID, static_cast<id_t>(stopped.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == stopped.pid) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(stopped.pid, SIGINT);
  }
  ASSERT_EQ(wait_for(stopped), 128 + SIGINT) << read_file(dir / "log" / "stderr.txt");
  EXPECT_NE(read_file(dir / "log" / "stderr.txt").find("stopped at once by a second signal"),
            std::string::npos)
      << read_file(dir / "log" / "stderr.txt");
  // What is there is whole: written before, or renamed into place whole.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(out)) {
    // JSON can be judged without knowing its content: a file cut short does not parse. accept()
    // reports that as false, where parse() would throw.
    if (e.path().extension() != ".json") continue;
    SCOPED_TRACE(e.path().string());
    EXPECT_TRUE(nlohmann::json::accept(read_file(e.path())));
  }
  EXPECT_EQ(row_of(out, "good").rfind("good,graded,100,", 0), 0U) << row_of(out, "good");
}

// Grades the same class twice: once without a break into `once`, and once into `out`, stopped and
// resumed. After the resume both must hold the same results, apart from what timeless() masks.
TEST(Interrupted, StoppedBySigintThenResumedEqualsOneRun) {
  const fs::path dir = fresh("resumed");
  const fs::path good = submission(dir / "class" / "good", false);
  const fs::path stub = submission(dir / "class" / "stub", true);
  // Slow in one call of scenario 2, so that it is still being graded when
  // SIGINT comes.
  const fs::path slow =
      submission(dir / "class" / "slow", false, "void db_table::add_column(std::string name) {",
                 "if (name == \"asd\") std::this_thread::sleep_for(std::chrono::seconds(2));");
  write_file(dir / "roster.csv", "submission,student\ngood,1\nstub,2\nslow,3\n");
  // The two runs differ in nothing but where the output and the JUnit file go. Both must list the
  // submissions in the same order, which the rows and the JSON indices follow.
  const auto args = [&](const fs::path& out, const fs::path& junit) {
    return std::vector<std::string>{
        "--jobs",      "1",          "--no-explore", "--roster",     (dir / "roster.csv").string(),
        "--out",       out.string(), "--junit",      junit.string(), good.string(),
        stub.string(), slow.string()};
  };
  // The reference is made first, by a grading that runs to its end.
  const fs::path once = dir / "once";
  ASSERT_EQ(grade(args(once, dir / "once.xml"), dir / "log-once"), 0)
      << read_file(dir / "log-once" / "stderr.txt");

  const fs::path out = dir / "out";
  Started stopped = start(args(out, dir / "out.xml"), dir / "log-stopped");
  // With one job, good is graded first: once its record is there, SIGINT.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!fs::exists(out / "good" / "result.json") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(stopped.pid, SIGINT);
  ASSERT_EQ(wait_for(stopped), 128 + SIGINT) << read_file(dir / "log-stopped" / "stderr.txt");
  EXPECT_EQ(row_of(out, "good").rfind("good,graded,100,", 0), 0U) << row_of(out, "good");
  // Not graded is no number in any output: no total, no points, an empty
  // gradebook cell (an upload keeps what the gradebook holds), "-" in the
  // summary.
  EXPECT_EQ(row_of(out, "slow").rfind("slow,not-graded,,,", 0), 0U) << row_of(out, "slow");
  const std::string book = read_file(out / "gradebook.csv");
  // The second field is the student from the roster and the last one the score: slow, student 3,
  // has an empty score, while good, student 1, has 100.
  EXPECT_NE(book.find("\n,3,,,,\n"), std::string::npos) << book;
  EXPECT_NE(book.find("\n,1,,,,100\n"), std::string::npos) << book;
  const nlohmann::json stopped_scores = nlohmann::json::parse(read_file(out / "scores.json"));
  // Index 2 is slow, the last one given. Its total is null and not 0, so that a submission that
  // was not graded cannot be taken for one that earned nothing.
  EXPECT_TRUE(stopped_scores["submissions"][2]["total"].is_null()) << stopped_scores.dump();
  EXPECT_TRUE(stopped_scores["submissions"][2]["scenarios"].empty());
  const std::string summary = read_file(dir / "log-stopped" / "stdout.txt");
  // The newline in front and the space behind make this match a row that starts with exactly this
  // name. Adding 1 below skips the newline, and reading by words makes the column widths
  // irrelevant.
  const size_t slow_row = summary.find("\nslow ");
  ASSERT_NE(slow_row, std::string::npos) << summary;
  std::istringstream row(summary.substr(slow_row + 1));
  std::string name;
  std::string status;
  std::string total;
  row >> name >> status >> total;
  EXPECT_EQ(status + " " + total, "not-graded -") << summary;
  // The whole class is listed in the order given, also after a stop.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"good", "stub", "slow"}));
  EXPECT_NE(read_file(dir / "out.xml").find("not graded: "), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(read_file(out / "scores.json"))["submissions"].size(), 3U);
  EXPECT_NE(read_file(dir / "log-stopped" / "stdout.txt").find("slow"), std::string::npos)
      << "the summary, with the rest of the class not graded";
  expect_links_resolve(out);

  // The same arguments again with --resume in front, so the results already in `out` can be
  // matched and kept.
  std::vector<std::string> resume = args(out, dir / "out.xml");
  resume.insert(resume.begin(), "--resume");
  ASSERT_EQ(grade(resume, dir / "log-resumed"), 0) << read_file(dir / "log-resumed" / "stderr.txt");
  EXPECT_NE(read_file(dir / "log-resumed" / "stderr.txt").find("kept (--resume)"),
            std::string::npos);
  for (const char* file :
       {"scores.csv", "verdicts.csv", "scores.json", "index.html", "gradebook.csv"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(timeless(read_file(out / file)), timeless(read_file(once / file)));
  }
  EXPECT_EQ(timeless(read_file(dir / "out.xml")), timeless(read_file(dir / "once.xml")));
  EXPECT_EQ(timeless(read_file(dir / "log-resumed" / "stdout.txt")),
            timeless(read_file(dir / "log-once" / "stdout.txt")));
  expect_links_resolve(out);

  // Resumed again, nothing has changed: nothing is graded.
  const std::string graded = read_file(out / "scores.csv");
  ASSERT_EQ(grade(resume, dir / "log-again"), 0) << read_file(dir / "log-again" / "stderr.txt");
  // Compared without masking. A submission graded again would show a new time, so equal bytes mean
  // that the old rows were kept.
  EXPECT_EQ(read_file(out / "scores.csv"), graded);
  EXPECT_NE(read_file(dir / "log-again" / "stderr.txt").find("3 submissions unchanged"),
            std::string::npos);
}

// Where an output cannot go: an existing file in the way of its folder, a
// folder where the file must go.
struct Unwritable {
  // The label that SCOPED_TRACE prints, to tell which case failed.
  const char* what;
  std::vector<std::string> args;  // "@" stands for the test's folder
  // The text expected right after "cannot write ", with "@" standing for the same folder as in
  // args. Where it ends in ": ", the reason that follows is left open.
  const char* named;              // in the message
};

TEST(Outputs, AnUnwritableOutputFailsBeforeAnyBuildWithStatusTwo) {
  const fs::path dir = fresh("unwritable");
  const fs::path good = submission(dir / "class" / "good", false);
  write_file(dir / "a-file", "in the way\n");
  fs::create_directories(dir / "a-folder");
  // The first five arguments to check are paths in `out` or `junit` form that cannot be created or
  // replaced; "@" is filled in later because the folder's name is random.
  const std::vector<Unwritable> cases = {
      {"--out under a file", {"--out", "@/a-file/out"}, "--out @/a-file/out: "},
      {"--out a file", {"--out", "@/a-file"}, "--out @/a-file: not a directory"},
      {"--junit under a file",
       {"--out", "@/out", "--junit", "@/a-file/junit.xml"},
       "--junit @/a-file/junit.xml: "},
      {"--junit a folder", {"--out", "@/out", "--junit", "@/a-folder"}, "--junit @/a-folder: "},
      {"--gradescope's out under a file",
       {"--gradescope", "--out", "@/a-file/results"},
       "--out @/a-file/results: "},
  };
  for (const Unwritable& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    // Taken by value, because the placeholder is replaced in the copy. One replacement is enough,
    // since no argument holds more than one "@".
    for (std::string a : c.args) {
      if (a.find('@') != std::string::npos) a.replace(a.find('@'), 1, dir.string());
      args.push_back(a);
    }
    args.push_back(good.string());
    EXPECT_EQ(grade(args, dir / "log"), 2);
    std::string named = c.named;
    named.replace(named.find('@'), 1, dir.string());
    const std::string errors = read_file(dir / "log" / "stderr.txt");
    EXPECT_NE(errors.find("dbtable-grade: cannot write " + named), std::string::npos) << errors;
    // One line and an empty stdout show that the program stopped at this error, with no progress
    // messages or summary.
    EXPECT_EQ(lines_of(errors).size(), 1U) << errors;
    EXPECT_EQ(read_file(dir / "log" / "stdout.txt"), "");
    // This matters in the --junit cases, where --out itself is usable: even there no scores may be
    // written before the program gives up.
    EXPECT_FALSE(fs::exists(dir / "out" / "scores.csv"));
  }
}

// The second grading names good alone. With --fresh, stub must lose both its row and its folder,
// while a file that the program did not make stays.
TEST(Fresh, StartingOverRemovesTheClassAndNothingElse) {
  const fs::path dir = fresh("fresh");
  const fs::path good = submission(dir / "class" / "good", false);
  const fs::path stub = submission(dir / "class" / "stub", true);
  const fs::path out = dir / "out";
  ASSERT_EQ(
      grade({"--no-explore", "--out", out.string(), good.string(), stub.string()}, dir / "first"),
      0);
  // Stands directly in `out`, beside the program's own files, where a removal of the whole folder
  // would take it too.
  write_file(out / "mine.txt", "the instructor's\n");
  ASSERT_EQ(grade({"--fresh", "--no-explore", "--out", out.string(), good.string()}, dir / "again"),
            0)
      << read_file(dir / "again" / "stderr.txt");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"good"});
  EXPECT_FALSE(fs::exists(out / "stub"));
  EXPECT_TRUE(fs::exists(out / "mine.txt"));
}

// Archives whose names are all ending: none names a folder outside --out,
// and --fresh after them removes the class alone.
TEST(Fresh, ArchivesNamedLikeFoldersAboveStayInTheirOwn) {
  const fs::path dir = fresh("dots");
  const fs::path parent = dir / "parent";
  // The sources are kept outside `parent`, so that the listing of `parent` below holds just the
  // class, the kept file and the output.
  const fs::path sources = submission(dir / "sources", true);
  const fs::path class_dir = parent / "class";
  fs::create_directories(class_dir);
  // Without its ending "...zip" would be "..", "..zip" would be "." and ".zip" would be empty.
  // None of these can name a folder of its own under --out, so those three keep their full names.
  for (const char* name : {"...zip", "..zip", ".zip"}) archive_of(sources, class_dir / name, false);
  // Here the ending is ".tar.gz", which leaves "...". That is an ordinary folder name, so it is
  // used as it is.
  archive_of(sources, class_dir / "....tar.gz", true);
  write_file(parent / "keep.txt", "the instructor's\n");
  const fs::path out = parent / "out";
  ASSERT_EQ(grade({"--no-explore", "--out", out.string(), class_dir.string()}, dir / "first"), 0)
      << read_file(dir / "first" / "stderr.txt");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"...", "...zip", "..zip", ".zip"}));
  const std::string said = read_file(dir / "first" / "stderr.txt");
  EXPECT_NE(
      said.find("/...zip: named ...zip: without its archive's ending its name would be \"..\""),
      std::string::npos)
      << said;
  EXPECT_NE(read_file(out / "..zip" / "build.log").find("Named ..zip: "), std::string::npos);
  for (const char* name : {"...", "...zip", "..zip", ".zip"}) {
    EXPECT_TRUE(fs::exists(out / name / "result.json")) << name;
  }
  // Sorted, because a directory is iterated in no fixed order.
  const auto listing = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> beside = {"class", "keep.txt", "out"};
  // Results written to "out/.." would appear here, beside the class and the kept file.
  EXPECT_EQ(listing(parent), beside);
  ASSERT_EQ(
      grade({"--fresh", "--no-explore", "--out", out.string(), (class_dir / "..zip").string()},
            dir / "again"),
      0)
      << read_file(dir / "again" / "stderr.txt");
  // --fresh removed the results of the other three, whose names are also made of dots. The next
  // checks show that the parent, the kept file and the four archives did not go with them.
  EXPECT_EQ(names_in(out), std::vector<std::string>{"..zip"});
  EXPECT_EQ(listing(parent), beside);
  EXPECT_EQ(read_file(parent / "keep.txt"), "the instructor's\n");
  EXPECT_EQ(listing(class_dir).size(), 4U);
  EXPECT_FALSE(fs::exists(out / "..."));
}

// scores.json's sources_sha256 of each submission, by name.
std::map<std::string, std::string> digests_in(const fs::path& out) {
  // Uses at(), which throws when a field is missing, so that a record without a digest fails the
  // test and does not count as an empty one.
  std::map<std::string, std::string> digests;
  const nlohmann::json scores = nlohmann::json::parse(read_file(out / "scores.json"));
  for (const nlohmann::json& s : scores.at("submissions")) {
    digests[s.at("submission").get<std::string>()] = s.at("sources_sha256").get<std::string>();
  }
  return digests;
}

// A submission's content is every file its grading reads, wherever it
// stands: below the top of its folder, or in an archive.
TEST(Resume, ANestedOrArchivedSubmissionThatChangedIsGradedAgain) {
  const fs::path dir = fresh("resume-nested");
  const fs::path class_dir = dir / "class";
  // The sources lie one folder below bob's own, while carol's lie at the top of hers.
  submission(class_dir / "bob" / "hw3", false);
  submission(class_dir / "carol", false);
  const fs::path dave = submission(dir / "dave", false);
  archive_of(dave, class_dir / "dave.zip", false);
  const fs::path out = dir / "out";
  // The same arguments serve all three gradings. The first has --resume with nothing to resume,
  // and must simply grade the class.
  const std::vector<std::string> args = {"--resume", "--no-explore", "--out", out.string(),
                                         class_dir.string()};
  ASSERT_EQ(grade(args, dir / "first"), 0) << read_file(dir / "first" / "stderr.txt");
  const std::map<std::string, std::string> first = digests_in(out);
  ASSERT_EQ(grade(args, dir / "same"), 0);
  EXPECT_NE(read_file(dir / "same" / "stderr.txt").find("3 submissions unchanged"),
            std::string::npos)
      << read_file(dir / "same" / "stderr.txt");
  EXPECT_EQ(digests_in(out), first);

  // Each a resubmission: bob's below its folder's top, dave's in its archive.
  fs::copy_file(DBTABLE_STUB_CPP, class_dir / "bob" / "hw3" / "database.cpp",
                fs::copy_options::overwrite_existing);
  // dave's folder is outside the class, so changing it has no effect until the archive is made
  // again from it below.
  fs::copy_file(DBTABLE_STUB_CPP, dave / "database.cpp", fs::copy_options::overwrite_existing);
  fs::remove(class_dir / "dave.zip");
  archive_of(dave, class_dir / "dave.zip", false);
  ASSERT_EQ(grade(args, dir / "changed"), 0) << read_file(dir / "changed" / "stderr.txt");
  const std::string said = read_file(dir / "changed" / "stderr.txt");
  EXPECT_NE(said.find("1 submission unchanged"), std::string::npos) << said;
  // The stub's total, in place of the library's 100.
  const auto total = [&out](const std::string& name) {
    // Gives the row from ",graded," up to the next comma, for example ",graded,100". The 8 is the
    // length of ",graded,", so the search starts at the total. A row in another state is returned
    // whole, so that a failed check shows it.
    const std::string row = row_of(out, name);
    const size_t from = row.find(",graded,");
    return from == std::string::npos ? row : row.substr(from, row.find(',', from + 8) - from);
  };
  EXPECT_EQ(total("carol"), ",graded,100");
  EXPECT_NE(total("bob"), total("carol"));
  // Both now hold the same stub, one in a folder and one in an archive, and must score alike.
  EXPECT_EQ(total("bob"), total("dave"));
  const std::map<std::string, std::string> changed = digests_in(out);
  EXPECT_EQ(changed.at("carol"), first.at("carol"));
  EXPECT_NE(changed.at("bob"), first.at("bob"));
  EXPECT_NE(changed.at("dave"), first.at("dave"));
  // One digest: the record's is scores.json's.
  for (const auto& [name, digest] : changed) {
    const nlohmann::json record = nlohmann::json::parse(read_file(out / name / "result.json"));
    EXPECT_EQ(record.at("sources").get<std::string>(), digest) << name;
  }
}

// --replay finds an archive's and a nested folder's sources as grading
// found them, also after a later grading into the same output.
TEST(Replay, AnArchiveAndANestedSubmissionReplayAfterALaterGrading) {
  const fs::path dir = fresh("replay-kinds");
  const fs::path class_dir = dir / "class";
  submission(class_dir / "bob" / "hw3", true);
  // The sources go into the class only as an archive; the folder they were packed from lies
  // outside it.
  archive_of(submission(dir / "dave", true), class_dir / "dave.zip", false);
  const fs::path out = dir / "out";
  ASSERT_EQ(grade({"--explore-seed", "1", "--explore-sequences", "200", "--out", out.string(),
                   (class_dir / "bob").string(), (class_dir / "dave.zip").string()},
                  dir / "first"),
            0)
      << read_file(dir / "first" / "stderr.txt");
  const fs::path carol = submission(dir / "carol", false);
  // Puts another submission into the same output before any replay, so the replays depend on what
  // this grading leaves of the first one's records.
  ASSERT_EQ(grade({"--no-explore", "--out", out.string(), carol.string()}, dir / "later"), 0);
  for (const char* name : {"bob", "dave"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_regular_file(out / name / "counterexample.cpp"));
    // A replay that still finds the difference ends with status 1, which is the expected result
    // here.
    EXPECT_EQ(grade({"--replay", (out / name).string()}, dir / "replay"), 1);
    const std::string said = read_file(dir / "replay" / "stderr.txt");
    EXPECT_NE(said.find(std::string(name) + " still differs"), std::string::npos) << said;
  }
}

// --replay says where the submission's sources are, and what its program
// printed: a folder named with an escape sequence (one that would set the
// terminal's title) reaches the terminal defused, as everywhere else.
TEST(Replay, ASubmissionsNameReachesTheTerminalDefused) {
  const fs::path dir = fresh("replay-escape");
  // The literal is split because a hex escape takes all the hex digits that follow it: "\x9B2J"
  // would be read as one escape with the 2 in it. The bytes C2 9B are U+009B in UTF-8, a control
  // character that starts a terminal sequence without ESC.
  const fs::path evil = submission(dir / "class" /
                                       "ev\x1b]0;owned\x07il\xC2\x9B"
                                       "2J",
                                   true);
  const fs::path out = dir / "out";
  ASSERT_EQ(grade({"--explore-seed", "1", "--explore-sequences", "200", "--out", out.string(),
                   evil.string()},
                  dir / "first"),
            0)
      << read_file(dir / "first" / "stderr.txt");
  fs::path graded;
  for (const fs::directory_entry& e : fs::directory_iterator(out)) {
    // The folder is found by its counterexample and not by name, so the test need not know what
    // the output calls a submission with such a name.
    if (fs::is_regular_file(e.path() / "counterexample.cpp")) graded = e.path();
  }
  ASSERT_FALSE(graded.empty()) << "no counterexample written";
  EXPECT_EQ(grade({"--replay", graded.string()}, dir / "replay"), 1);
  for (const char* stream : {"stdout.txt", "stderr.txt"}) {
    const std::string said = read_file(dir / "replay" / stream);
    SCOPED_TRACE(stream);
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(said.find('\x07'), std::string::npos) << said;
    EXPECT_EQ(said.find("\xC2\x9B"), std::string::npos) << said;
  }
  // Each control character becomes one "?", also the one that takes two bytes in UTF-8. The
  // printable rest stays, so the submission can still be recognized.
  EXPECT_NE(read_file(dir / "replay" / "stderr.txt").find("ev?]0;owned?il?2J"), std::string::npos)
      << read_file(dir / "replay" / "stderr.txt");
}

// Links planted in a shared --out, where the grading writes and removes:
// each is replaced or refused, and what it points at stays as it was.
TEST(Outputs, NoLinkPlantedInTheOutputIsFollowed) {
  const fs::path dir = fresh("planted");
  const fs::path good = submission(dir / "class" / "good", false);
  const fs::path out = dir / "out";
  const fs::path victim = dir / "victim.txt";
  const fs::path victim_dir = dir / "victim";
  fs::create_directories(out);
  fs::create_directories(victim_dir);
  write_file(victim, "the instructor's\n");
  write_file(victim_dir / "keep.txt", "the instructor's\n");
  // The links lie under names that the grading would use: two for files, pointing to a file, and
  // two for folders, pointing to a folder. Writing or deleting through any of them would change
  // the targets, which are checked below.
  fs::create_symlink(victim, out / "scores.csv.part");
  fs::create_symlink(victim, out / "index.html");
  fs::create_directory_symlink(victim_dir, out / "good");
  fs::create_directory_symlink(victim_dir, out / "similarity");
  ASSERT_EQ(grade({"--no-explore", "--out", out.string(), good.string()}, dir / "first"), 0)
      << read_file(dir / "first" / "stderr.txt");
  // A new name avoids what --out holds already, the link too.
  EXPECT_EQ(names_in(out), std::vector<std::string>{"good-2"});
  // symlink_status looks at the entry itself; fs::status would follow a link and report a regular
  // file all the same.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "good-2" / "result.json")));
  EXPECT_FALSE(fs::is_symlink(out / "index.html"));
  ASSERT_EQ(grade({"--fresh", "--no-explore", "--out", out.string(), good.string()}, dir / "fresh"),
            0)
      << read_file(dir / "fresh" / "stderr.txt");
  EXPECT_EQ(read_file(victim), "the instructor's\n");
  // The listing is compared as well as the content, since a file written through a folder link
  // would show up here as an extra entry.
  std::vector<std::string> kept;
  for (const fs::directory_entry& e : fs::directory_iterator(victim_dir)) {
    kept.push_back(e.path().filename().string());
  }
  EXPECT_EQ(kept, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(read_file(victim_dir / "keep.txt"), "the instructor's\n");

  // The program's own folder, whose leftovers it removes, is never a link.
  fs::remove_all(out / ".dbtable-grade");
  fs::create_directory_symlink(victim_dir, out / ".dbtable-grade");
  EXPECT_NE(grade({"--no-explore", "--out", out.string(), good.string()}, dir / "own"), 0);
  EXPECT_NE(read_file(dir / "own" / "stderr.txt").find("is a link"), std::string::npos)
      << read_file(dir / "own" / "stderr.txt");
  EXPECT_EQ(read_file(victim_dir / "keep.txt"), "the instructor's\n");
  // The lock is kept in the program's own folder. Finding one here would mean that the link was
  // followed before it was refused.
  EXPECT_FALSE(fs::exists(victim_dir / "lock"));
}

}  // namespace
