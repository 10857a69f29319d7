// The Gradescope autograder, end to end: the zip that
// scripts/gradescope-autograder.sh builds, set up and run by
// gradescope_fixture.sh in throwaway roots laid out as Gradescope's
// container is, for a good, a faulty and a crashing submission, for zips
// that carry a course file, and for uploads whose folders try to steer
// which one is graded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gradescope_format.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kWork = GRADESCOPE_WORK_DIR;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a process of another uid could run anything here.
bool others_enter_system() {
  for (const char* dir : {"/", "/usr", "/usr/bin"}) {
    struct stat st {};
    if (stat(dir, &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

json results_of(const std::string& name) {
  const fs::path dir = kWork / name;
  EXPECT_EQ(read(dir / "status.txt"), "0\n") << read(dir / "stdout.txt");
  return json::parse(read(dir / "autograder/results/results.json"));
}

TEST(GradescopeZip, HoldsTheTwoScriptsAtItsRoot) {
  const fs::path source = kWork / "good/autograder/source";
  for (const char* script : {"setup.sh", "run_autograder"}) {
    struct stat st {};
    ASSERT_EQ(stat((source / script).c_str(), &st), 0) << script;
    EXPECT_NE(st.st_mode & S_IXUSR, 0U) << script;
  }
  EXPECT_TRUE(fs::exists(source / "dbtable/CMakeLists.txt"));
  EXPECT_EQ(read(source / "autograder.conf"), "visibility=after_published\n");
  // setup.sh installed dbtable-grade, its supervisor and its manual page.
  const fs::path prefix = kWork / "good/autograder/dbtable-grade";
  EXPECT_TRUE(fs::exists(prefix / "bin/dbtable-grade"));
  EXPECT_TRUE(fs::exists(prefix / "libexec/dbtable/dbtable-grade-run"));
  EXPECT_TRUE(fs::exists(prefix / "share/man/man1/dbtable-grade.1"));
}

TEST(GradescopeAutograder, AGoodSubmissionEarnsEveryPoint) {
  const json doc = results_of("good");
  grade_test::expect_gradescope_format(doc, "after_published");
  EXPECT_EQ(doc.at("score"), 100.0);
  // The eleven scenarios, then the differential check, worth nothing.
  ASSERT_EQ(doc.at("tests").size(), 12U);
  for (const json& t : doc.at("tests")) EXPECT_EQ(t.at("status"), "passed") << t;
  for (size_t k = 0; k < 11; ++k) {
    const json& t = doc.at("tests")[k];
    EXPECT_TRUE(contains(t.at("output"), ">>> Result: PASS\n")) << t;
  }
  const json& check = doc.at("tests")[11];
  EXPECT_EQ(check.at("name"), "differential check");
  EXPECT_EQ(check.at("max_score"), 0.0);
  EXPECT_TRUE(contains(check.at("output"), "no difference")) << check;
  EXPECT_EQ(doc.at("tests")[8].at("name"), "more complex join");
  EXPECT_EQ(doc.at("tests")[8].at("max_score"), 20.0);
  // Nothing but results.json is left in the results directory.
  size_t files = 0;
  for ([[maybe_unused]] const fs::directory_entry& e :
       fs::directory_iterator(kWork / "good/autograder/results")) {
    ++files;
  }
  EXPECT_EQ(files, 1U);
}

TEST(GradescopeAutograder, AFaultySubmissionFailsTheScenarioItBreaks) {
  const json doc = results_of("faulty");
  grade_test::expect_gradescope_format(doc, "after_published");
  EXPECT_EQ(doc.at("score"), 90.0);
  const json& set_get = doc.at("tests")[4];
  EXPECT_EQ(set_get.at("name"), "set/get values with good index");
  EXPECT_EQ(set_get.at("status"), "failed");
  EXPECT_EQ(set_get.at("score"), 0.0);
  EXPECT_TRUE(contains(set_get.at("output"), ">>> Result: FAIL\n")) << set_get;
}

TEST(GradescopeAutograder, ACrashCostsItsScenarioAlone) {
  const json doc = results_of("crashing");
  grade_test::expect_gradescope_format(doc, "after_published");
  EXPECT_EQ(doc.at("score"), 95.0);
  const json& bad_index = doc.at("tests")[5];
  EXPECT_EQ(bad_index.at("status"), "failed");
  EXPECT_TRUE(contains(bad_index.at("output"), ">>> crashed: signal 11 (SIGSEGV)\n")) << bad_index;
}

// A zip built with --course grades with the course's points, the check's
// and its visibilities, as the local gradebook does.
TEST(GradescopeCourse, TheCourseFileInTheZipGivesThePointsAndTheVisibilities) {
  const fs::path source = kWork / "course/autograder/source";
  EXPECT_EQ(read(source / "autograder.conf"), "course=course.toml\n");
  EXPECT_EQ(read(source / "course.toml"), read(kWork / "course.toml"));
  const json doc = results_of("course");
  grade_test::expect_gradescope_format(doc, "after_due_date", "visible");
  // The eleven scenarios' 100 points with 25 for the first, and the check's 10.
  EXPECT_EQ(doc.at("score"), 130.0);
  ASSERT_EQ(doc.at("tests").size(), 12U);
  EXPECT_EQ(doc.at("tests")[0].at("max_score"), 25.0);
  EXPECT_EQ(doc.at("tests")[0].at("visibility"), "after_due_date");
  const json& check = doc.at("tests")[11];
  EXPECT_EQ(check.at("max_score"), 10.0);
  EXPECT_EQ(check.at("score"), 10.0);
  EXPECT_EQ(check.at("visibility"), "visible");
  // The seed is the instructor's, kept where Gradescope shows no student.
  const std::string seed = check.at("extra_data").at("explore_seed");
  EXPECT_FALSE(contains(check.at("output"), seed)) << check;
  EXPECT_TRUE(contains(doc.at("output"), ">>> TOTAL POINTS: 130\n")) << doc.at("output");
}

TEST(GradescopeCourse, ACourseFileDbtableGradeRefusesGradesNothingAndSaysWhy) {
  const json doc = results_of("bad-course");
  EXPECT_EQ(doc.at("score"), 0.0);
  EXPECT_TRUE(doc.at("tests").empty());
  const std::string output = doc.at("output");
  EXPECT_TRUE(contains(output, "course file is refused")) << output;
  EXPECT_TRUE(contains(output, "check.pionts: not a setting")) << output;
  // No grading again without the sandbox: the sandbox was not the cause.
  EXPECT_FALSE(contains(read(kWork / "bad-course" / "stdout.txt"), "--no-sandbox"));
}

// The output states the isolation that was in force: the sandbox where
// bubblewrap works, and where it is refused, that there was none and why.
TEST(GradescopeAutograder, TheOutputNeverClaimsASandboxItLacks) {
  const bool root = read(kWork / "uid.txt") == "0\n";
  const bool sandbox_works = read(kWork / "sandbox.txt") == "yes\n";
  const std::string good = results_of("good").at("output");
  EXPECT_EQ(contains(good, "ran in a bubblewrap sandbox"), sandbox_works) << good;
  EXPECT_EQ(contains(good, "NO SANDBOX"), !sandbox_works) << good;

  const std::string refused = results_of("crashing").at("output");
  EXPECT_FALSE(contains(refused, "ran in a bubblewrap sandbox")) << refused;
  EXPECT_TRUE(contains(refused, "NO SANDBOX")) << refused;
  EXPECT_TRUE(contains(refused, "No permissions to create new namespace")) << refused;
  for (const std::string& output : {good, refused}) {
    // Run as root, every box runs under an unprivileged uid of its own,
    // where other users may enter the system's directories.
    EXPECT_EQ(contains(output, "unprivileged uid of its own"), root && others_enter_system())
        << output;
    EXPECT_FALSE(contains(output, "as root")) << output;
    EXPECT_TRUE(contains(output, "10 s of wall-clock time")) << output;
  }
}

// run_autograder grades again without the sandbox only when the sandboxed
// grading did not start; the stand-ins of these cases write their arguments
// as the output.
TEST(GradescopeAutograder, FallsBackToNoSandboxOnlyWhenTheSandboxIsRefused) {
  // Each case, and whether it must end graded with --no-sandbox.
  const std::vector<std::pair<std::string, bool>> cases = {{"refused", true}, {"works", false}};
  for (const auto& [name, no_sandbox] : cases) {
    SCOPED_TRACE(name);
    const std::string args = results_of(name).at("output");
    EXPECT_TRUE(contains(args, "--gradescope ")) << args;
    EXPECT_EQ(contains(args, "--no-sandbox"), no_sandbox) << args;
    EXPECT_EQ(contains(read(kWork / name / "stdout.txt"), "--no-sandbox"), no_sandbox);
  }
}

// An upload with no library at its top, whose folder names try to steer
// run_autograder to the autograder's own library: the sorted lines of a
// name with a newline in it would begin with that library's path.
TEST(GradescopeDiscovery, ANewlineInAFolderNameCannotPointAtTheAutogradersOwnLibrary) {
  const json doc = results_of("newline");
  grade_test::expect_gradescope_format(doc, "after_published");
  // The do-nothing stub's score: scenario 1 alone.
  EXPECT_EQ(doc.at("score"), 5.0);
  ASSERT_EQ(doc.at("tests").size(), 12U);
  EXPECT_EQ(doc.at("tests")[0].at("status"), "passed");
  EXPECT_EQ(doc.at("tests")[1].at("status"), "failed");
}

// What the stand-in was given to grade: the first line of its database.cpp
// ("upload: NAME"), or "nothing" when it had none.
TEST(GradescopeDiscovery, TheOneFolderThatHoldsTheLibraryIsGradedAndNoLinkIsFollowed) {
  struct Case {
    const char* name;
    const char* graded;
  };
  const std::vector<Case> cases = {
      {"folder", "database.cpp:  upload: mine"},
      // The link to the autograder's library is no second candidate.
      {"link-out", "database.cpp:  upload: mine"},
      // Neither a link to a folder nor a database.cpp that is a link is
      // followed: the upload is graded as it is, and lacks the library.
      {"link-only", "database.cpp: nothing"},
      {"control-bytes", "database.cpp:  upload: control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = results_of(c.name).at("output");
    EXPECT_TRUE(contains(output, "--gradescope ")) << output;
    EXPECT_TRUE(contains(output, std::string("; ") + c.graded)) << output;
  }
}

TEST(GradescopeDiscovery, TwoCandidateFoldersAreAnErrorNotAGuess) {
  const json doc = results_of("two-folders");
  grade_test::expect_gradescope_format(doc, "after_published");
  EXPECT_EQ(doc.at("score"), 0.0);
  EXPECT_TRUE(doc.at("tests").empty());
  const std::string output = doc.at("output");
  // Nothing was graded, and the output names both folders, every byte of
  // their names readable.
  EXPECT_FALSE(contains(output, "--gradescope")) << output;
  EXPECT_TRUE(contains(output, "Not graded")) << output;
  EXPECT_TRUE(contains(output, "2 folders hold one: \"a\", \"b\\x0ac\\x09\\xff\"")) << output;
}

// Where the container refuses bubblewrap, the boxes have the network filter
// in its place, and the autograder's own files are closed to their uids.
TEST(GradescopeAutograder, WithoutASandboxTheBoxesHaveNoNetworkNorTheAutogradersFiles) {
  const std::string refused = results_of("crashing").at("output");
  EXPECT_TRUE(contains(refused, "with no network (a seccomp filter")) << refused;
  const fs::path root = kWork / "crashing" / "autograder";
  for (const char* dir : {"source", "submission", "results", "dbtable-grade"}) {
    const fs::perms perms = fs::status(root / dir).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << dir;
  }
  if (read(kWork / "uid.txt") == "0\n" && others_enter_system()) {
    EXPECT_TRUE(contains(refused, "dbtable-grade) closed to their uids")) << refused;
  }
}

}  // namespace
