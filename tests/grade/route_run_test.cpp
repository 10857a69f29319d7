// dbtable-grade run whole for the platforms that grade one submission in a
// container of their own and show the result to the student: GitHub
// Classroom's reporter JSON, decoded and summed as the reporter sums it,
// and PrairieLearn's results.json in a scratch grading root, for a good, a
// faulty, a non-compiling submission and files that are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// A directory of this test process's own under /tmp, which the boxes' uids
// can pass through, removed when the process ends.
class WorkRoot {
 public:
  WorkRoot() {
    std::string pattern = "/tmp/dbtable-grade-route-run.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  WorkRoot(const WorkRoot&) = delete;
  WorkRoot& operator=(const WorkRoot&) = delete;
  WorkRoot(WorkRoot&&) = delete;
  WorkRoot& operator=(WorkRoot&&) = delete;
  ~WorkRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path fresh(const std::string& name) {
  static const WorkRoot kRoot;
  fs::path dir = kRoot.path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return dir;
}

// What a submission is made of.
enum class Kind { kGood, kFaulty, kNotCompiling, kMissingFiles };

// A submission of `kind` in `dir`: the project's library; the stub, which
// implements nothing; the library with a syntax error; or database.h alone.
void make_submission(const fs::path& dir, Kind kind) {
  fs::create_directories(dir);
  for (const fs::directory_entry& e : fs::directory_iterator(DBTABLE_TABLE_DIR)) {
    if (kind == Kind::kMissingFiles && e.path().filename() != "database.h") continue;
    fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  if (kind == Kind::kFaulty) {
    fs::copy_file(DBTABLE_STUB_CPP, dir / "database.cpp", fs::copy_options::overwrite_existing);
  }
  if (kind == Kind::kNotCompiling) {
    write_file(dir / "database.cpp", read_file(dir / "database.cpp") + "\nint broken( {\n");
  }
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
}

// A course with points for the check, whose report is hidden from the
// student, and one scenario hidden.
const char* const kCourse =
    "[scenario.2]\npoints = 7\nvisibility = \"hidden\"\n"
    "[check]\npoints = 6\nvisibility = \"hidden\"\nsequences = 40\n";

struct Graded {
  int status = 0;
  std::string out;
};

bool sandbox_here() {
  static const bool kSandbox = [] {
    dbtest::Command check({DBTABLE_GRADE, "--check-sandbox"});
    check.out_file = "/dev/null";
    return dbtest::run(check).status() == 0;
  }();
  return kSandbox;
}

Graded grade(std::vector<std::string> args, const fs::path& log,
             const std::vector<std::string>& env = {}) {
  if (!sandbox_here()) args.insert(args.begin(), "--no-sandbox");
  args.insert(args.begin(), {DBTABLE_GRADE, "--explore-seed", "7", "--quiet"});
  fs::create_directories(log);
  dbtest::Command command(std::move(args));
  command.out_file = (log / "stdout.txt").string();
  command.err_file = (log / "stderr.txt").string();
  for (const std::string& e : env) command.env.push_back(e);
  const int status = dbtest::run(command).status();
  return {status, read_file(log / "stdout.txt") + read_file(log / "stderr.txt")};
}

// The step output as the workflow makes it (base64 of the file) and as the
// reporter reads it back.
std::string base64_round_trip(const fs::path& file) {
  dbtest::Command encode({"/bin/sh", "-c", "base64 -w0 < '" + file.string() + "' | base64 -d"});
  const fs::path decoded = file.string() + ".decoded";
  encode.out_file = decoded.string();
  EXPECT_EQ(dbtest::run(encode).status(), 0);
  return read_file(decoded);
}

struct ClassroomCase {
  const char* what;
  Kind kind;
  const char* status;  // the reporter's status
  bool all_points;
};

TEST(GithubClassroom, ReportersSumOfScoresIsTheCourseTotalAndTheStepExitsZero) {
  const fs::path dir = fresh("classroom");
  write_file(dir / "course.toml", kCourse);
  const std::vector<ClassroomCase> cases = {
      {"good", Kind::kGood, "pass", true},
      {"faulty", Kind::kFaulty, "fail", false},
      {"not compiling", Kind::kNotCompiling, "fail", false},
  };
  for (const ClassroomCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path repo = dir / c.what / "repo";
    make_submission(repo, c.kind);
    const fs::path file = dir / c.what / "result.json";
    const Graded run = grade({"--course", (dir / "course.toml").string(), "--github-classroom",
                              file.string(), repo.string()},
                             dir / c.what / "log");
    EXPECT_EQ(run.status, 0) << run.out;
    const json doc = json::parse(base64_round_trip(file));
    EXPECT_EQ(doc.at("version"), 1);
    EXPECT_EQ(doc.at("status"), c.status);
    // The course's maximum: the default scenarios' points, scenario 2 at 7,
    // and the check's 6.
    const int max_score = doc.at("max_score");
    int sum = 0;
    int maxima = 0;
    for (const json& test : doc.at("tests")) {
      for (const char* key : {"name", "status", "score", "message", "line_no", "test_code",
                              "filename", "execution_time"}) {
        EXPECT_TRUE(test.contains(key)) << key;
      }
      EXPECT_EQ(test.at("line_no"), 0);
      sum += test.at("score").get<int>();
      maxima += test.at("max_score").get<int>();
    }
    EXPECT_EQ(maxima, max_score);
    if (c.all_points) {
      EXPECT_EQ(sum, max_score);
    } else {
      EXPECT_LT(sum, max_score);
    }
    // The Actions log, which the student reads, says the isolation too.
    EXPECT_TRUE(contains(run.out, "Isolation: ")) << run.out;
    const json& check = doc.at("tests").back();
    EXPECT_EQ(check.at("name"), "differential check");
    EXPECT_EQ(check.at("max_score"), 6);
    // The hidden parts keep their points, not their reports.
    if (c.kind != Kind::kNotCompiling) {
      EXPECT_TRUE(contains(check.at("message"), "Not shown")) << check.at("message");
    }
    EXPECT_TRUE(contains(doc.at("tests").at(1).at("message"), "Not shown"));
    EXPECT_FALSE(contains(doc.dump(), "seed")) << doc.dump();
    EXPECT_TRUE(contains(doc.at("output"), "Isolation: "));
    if (c.kind == Kind::kNotCompiling) {
      EXPECT_TRUE(contains(doc.at("output"), "broken")) << doc.at("output");
      EXPECT_EQ(sum, 0);
    }
  }
}

struct PrairieCase {
  const char* what;
  Kind kind;
  bool gradable;
  double min_score;
  double max_score;
};

TEST(PrairieLearn, WritesResultsJsonForEachKindOfSubmissionAndExitsZero) {
  const std::vector<PrairieCase> cases = {
      {"good", Kind::kGood, true, 1.0, 1.0},
      {"faulty", Kind::kFaulty, true, 0.0, 0.5},
      {"not compiling", Kind::kNotCompiling, true, 0.0, 0.0},
      {"missing files", Kind::kMissingFiles, false, 0.0, 0.0},
  };
  for (const PrairieCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = fresh(std::string("prairie-") + c.what);
    make_submission(root / "student", c.kind);
    write_file(root / "data/data.json", "{}");
    const Graded run =
        grade({"--prairielearn"}, root / "log", {"PRAIRIELEARN_ROOT=" + root.string()});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string text = read_file(root / "results/results.json");
    EXPECT_LT(text.size(), size_t{1} << 20U);
    const json doc = json::parse(text);
    EXPECT_EQ(doc.at("gradable"), c.gradable) << text;
    const double score = doc.at("score");
    EXPECT_GE(score, c.min_score);
    EXPECT_LE(score, c.max_score);
    EXPECT_TRUE(contains(doc.at("output"), "Isolation: "));
    EXPECT_TRUE(doc.contains("message"));
    if (!c.gradable) {
      ASSERT_FALSE(doc.at("format_errors").empty());
      EXPECT_TRUE(contains(doc.at("format_errors").dump(), "database.cpp"))
          << doc.at("format_errors");
      continue;
    }
    int points = 0;
    int max_points = 0;
    for (const json& test : doc.at("tests")) {
      for (const char* key : {"name", "description", "points", "max_points", "message", "output"}) {
        EXPECT_TRUE(test.contains(key)) << key;
      }
      points += test.at("points").get<int>();
      max_points += test.at("max_points").get<int>();
    }
    EXPECT_GT(max_points, 0);
    EXPECT_DOUBLE_EQ(score, static_cast<double>(points) / max_points);
  }
}

TEST(PrairieLearn, NoStudentFolderIsNotGradableAndCreatesTheResultsFolder) {
  const fs::path root = fresh("prairie-none");
  const Graded run =
      grade({"--prairielearn"}, root / "log", {"PRAIRIELEARN_ROOT=" + root.string()});
  ASSERT_EQ(run.status, 0) << run.out;
  const json doc = json::parse(read_file(root / "results/results.json"));
  EXPECT_EQ(doc.at("gradable"), false);
  EXPECT_FALSE(doc.at("format_errors").empty());
}

// The question's entrypoint, as PrairieLearn runs it: dbtable-grade on the
// PATH, the course file in the question's tests/.
TEST(PrairieLearn, TheExampleEntrypointGradesWithTheQuestionsCourseFile) {
  if (!sandbox_here())
    GTEST_SKIP() << "the entrypoint grades in the sandbox, which is refused here";
  const fs::path root = fresh("prairie-entrypoint");
  make_submission(root / "student", Kind::kGood);
  fs::create_directories(root / "tests");
  fs::copy_file(DBTABLE_EXAMPLES_DIR "/prairielearn/run.sh", root / "tests/run.sh");
  write_file(root / "tests/course.toml", "[scenario.1]\npoints = 40\n[check]\nsequences = 20\n");
  dbtest::Command command({"/bin/bash", (root / "tests/run.sh").string()});
  command.env = {
      "PRAIRIELEARN_ROOT=" + root.string(),
      "PATH=" + fs::path(DBTABLE_GRADE).parent_path().string() + ":" + std::getenv("PATH")};
  command.out_file = (root / "stdout.txt").string();
  command.err_file = (root / "stderr.txt").string();
  ASSERT_EQ(dbtest::run(command).status(), 0) << read_file(root / "stderr.txt");
  const json doc = json::parse(read_file(root / "results/results.json"));
  EXPECT_EQ(doc.at("gradable"), true);
  EXPECT_DOUBLE_EQ(doc.at("score").get<double>(), 1.0);
  EXPECT_EQ(doc.at("tests").at(0).at("max_points"), 40);
}

}  // namespace
