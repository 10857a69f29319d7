// dbtable-grade's command line: defaults, every option, and each usage error
// with a message that names the problem.
#include "cli/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "course/course.h"
#include "course/limits.h"

namespace {

using dbgrade::parse_options;
using dbgrade::Parsed;

// Calls parse_options as main would: the program's name goes in front, so two arguments give a
// count of 3. The name is inserted before any pointer is taken, because an insertion moves the
// strings and would leave earlier pointers stale. The pointers stay valid for the whole call since
// args is this function's own copy. The version passed here is the one the --version test expects
// back.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dbtable-grade");
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data(), "1.2.3");
}

// A directory that exists, since the parser refuses a submission path that does not. In the error
// cases it stands as the good submission, so that the refusal comes from the argument under test.
const std::string kDir = std::filesystem::temp_directory_path().string();

TEST(Options, DefaultsAreTheDocumentedOnes) {
  const Parsed p = parse({kDir});
  // The action is asserted first, here and in the tests below: if the parse was refused, comparing
  // its options would only add noise, and the message printed tells why.
  ASSERT_EQ(p.action, Parsed::Action::kGrade) << p.message;
  EXPECT_EQ(p.options.submissions, std::vector<std::string>{kDir});
  EXPECT_EQ(p.options.out, "grades");
  // 0 can only mean that no --jobs was given, because "--jobs 0" is a usage error. The same holds
  // for cpu_seconds and --cpu below.
  EXPECT_EQ(p.options.jobs, 0);
  EXPECT_EQ(p.options.timeout_seconds, 10);
  EXPECT_EQ(p.options.memory_mib, 1024);
  EXPECT_EQ(p.options.output_limit_kib, 1024);
  EXPECT_EQ(p.options.processes, 16);
  EXPECT_EQ(p.options.cpu_seconds, 0) << "0: the --timeout";
  EXPECT_FALSE(p.options.no_sandbox);
  EXPECT_FALSE(p.options.check_sandbox);
}

TEST(Options, BoxLimitsAndTheSandboxCheckAreRead) {
  const Parsed p = parse({"--processes", "32", "--cpu", "7", kDir});
  ASSERT_EQ(p.action, Parsed::Action::kGrade) << p.message;
  EXPECT_EQ(p.options.processes, 32);
  EXPECT_EQ(p.options.cpu_seconds, 7);
  // --check-sandbox grades nothing, so it needs no submission.
  const Parsed check = parse({"--check-sandbox"});
  ASSERT_EQ(check.action, Parsed::Action::kGrade) << check.message;
  EXPECT_TRUE(check.options.check_sandbox);
  // The first command line gave no --explore option, so p must still hold the defaults here. They
  // are compared with the shared constants, so changing a default does not break this test.
  EXPECT_EQ(p.options.explore_sequences, dbgrade::explore::kDefaultSequences);
  EXPECT_EQ(p.options.explore_seconds, dbgrade::explore::kDefaultCapSeconds);
  EXPECT_FALSE(p.options.explore_seed.has_value());
  EXPECT_FALSE(p.options.no_explore);
  EXPECT_FALSE(p.options.explore_decisions);
}

// Gives options values that differ from their defaults, so that one which is parsed but not stored
// shows up. The values in the first call are also distinct from one another, which exposes two
// options stored in each other's place.
TEST(Options, EveryOptionIsRead) {
  const Parsed p = parse({"--out", "o", "--jobs", "3", "--timeout", "4", "--memory", "300",
                          "--output-limit", "5", "--no-sandbox", kDir, kDir});
  ASSERT_EQ(p.action, Parsed::Action::kGrade) << p.message;
  // The same directory given twice counts twice: repeated submissions are kept, not merged.
  EXPECT_EQ(p.options.submissions.size(), 2U);
  EXPECT_EQ(p.options.out, "o");
  EXPECT_EQ(p.options.jobs, 3);
  EXPECT_EQ(p.options.timeout_seconds, 4);
  EXPECT_EQ(p.options.memory_mib, 300);
  EXPECT_EQ(p.options.output_limit_kib, 5);
  EXPECT_TRUE(p.options.no_sandbox);

  // The seed is the largest uint64_t, which a parser going through a signed 64-bit number could
  // not hold. The cap of 0.5 shows that this option takes fractions, unlike --timeout, and 0.5 has
  // an exact binary form, so comparing for equality is sound.
  const Parsed e = parse({"--explore-seconds", "0.5", "--explore-sequences", "1", "--explore-seed",
                          "18446744073709551615", "--explore-decisions", kDir});
  ASSERT_EQ(e.action, Parsed::Action::kGrade) << e.message;
  EXPECT_EQ(e.options.explore_seconds, 0.5);
  EXPECT_EQ(e.options.explore_sequences, 1U);
  EXPECT_EQ(e.options.explore_seed, std::optional<uint64_t>(UINT64_MAX));
  EXPECT_TRUE(e.options.explore_decisions);
  EXPECT_FALSE(e.options.no_explore);
  EXPECT_TRUE(parse({"--no-explore", kDir}).options.no_explore);
  // A seed of 0 is a seed that was given. It must not be confused with the empty optional that the
  // defaults hold.
  EXPECT_EQ(parse({"--explore-seed", "0", kDir}).options.explore_seed, std::optional<uint64_t>(0));
}

TEST(Options, HelpAndVersionExitZero) {
  const Parsed help = parse({"--help"});
  EXPECT_EQ(help.action, Parsed::Action::kExit);
  EXPECT_EQ(help.exit_status, 0);
  // One option's name and one usage example are looked for instead of the whole text, so the help
  // can be reworded without touching this test.
  EXPECT_NE(help.message.find("--output-limit"), std::string::npos) << help.message;
  EXPECT_NE(help.message.find("dbtable-grade --out grades -- submissions/*"), std::string::npos)
      << help.message;
  const Parsed version = parse({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // The whole message is compared, including the newline at its end.
  EXPECT_EQ(version.message, "dbtable-grade 1.2.3\n");
}

TEST(Options, GradescopeAndJunitAreOffUnlessAsked) {
  const Parsed p = parse({kDir});
  ASSERT_EQ(p.action, Parsed::Action::kGrade) << p.message;
  EXPECT_FALSE(p.options.gradescope);
  EXPECT_EQ(p.options.junit, "");
  EXPECT_EQ(p.options.gradescope_visibility, "visible");
  // The check's test shows the reference's answers, so not on every
  // resubmission.
  EXPECT_EQ(p.options.gradescope_check_visibility, "after_published");
  EXPECT_EQ(p.options.gradescope_check_detail, "all");
}

TEST(Options, GradescopeDefaultsToTheAutogradersDirectories) {
  const Parsed p = parse({"--gradescope", "--junit", "j.xml", kDir});
  ASSERT_EQ(p.action, Parsed::Action::kGrade) << p.message;
  EXPECT_TRUE(p.options.gradescope);
  // The flag alone moves the default output directory away from "grades". The next parse shows
  // that an explicit --out still wins over it.
  EXPECT_EQ(p.options.out, "/autograder/results");
  EXPECT_EQ(p.options.junit, "j.xml");

  const Parsed told =
      parse({"--gradescope", "--out", "o", "--gradescope-visibility", "after_published", kDir});
  ASSERT_EQ(told.action, Parsed::Action::kGrade) << told.message;
  EXPECT_EQ(told.options.out, "o");
  EXPECT_EQ(told.options.gradescope_visibility, "after_published");
  EXPECT_EQ(told.options.submissions, std::vector<std::string>{kDir});
  const Parsed check = parse({"--gradescope", "--gradescope-check-visibility", "hidden",
                              "--gradescope-check-detail", "differs", kDir});
  ASSERT_EQ(check.action, Parsed::Action::kGrade) << check.message;
  EXPECT_EQ(check.options.gradescope_check_visibility, "hidden");
  EXPECT_EQ(check.options.gradescope_check_detail, "differs");

  // Without a submission it grades the container's; on a machine that has
  // none, that is a usage error naming it.
  if (!std::filesystem::exists("/autograder/submission")) {
    const Parsed none = parse({"--gradescope"});
    EXPECT_EQ(none.exit_status, 2);
    EXPECT_NE(none.message.find("/autograder/submission: no such directory"), std::string::npos)
        << none.message;
  }
}

TEST(Options, PlatformRoutesWriteWhereTheirPlatformReads) {
  const Parsed classroom = parse({"--github-classroom", "ci/result.json", kDir});
  ASSERT_EQ(classroom.action, Parsed::Action::kGrade) << classroom.message;
  EXPECT_EQ(classroom.options.github_classroom, "ci/result.json");
  // With no --out, the output directory is taken from the result file's path: "ci/result.json"
  // gives "ci".
  EXPECT_EQ(classroom.options.out, "ci");
  EXPECT_EQ(classroom.options.submissions, std::vector<std::string>{kDir});

  ASSERT_EQ(setenv("PRAIRIELEARN_ROOT", "/scratch/pl", 1), 0);
  const Parsed prairie = parse({"--prairielearn"});
  // The environment belongs to the whole process, so the variable is unset right after the parse.
  // A failed ASSERT returns from the test at once; if the checks on prairie came first, a failure
  // there would leave the variable set for later tests.
  ASSERT_EQ(unsetenv("PRAIRIELEARN_ROOT"), 0);
  ASSERT_EQ(prairie.action, Parsed::Action::kGrade) << prairie.message;
  // No submission is named on the command line: both the submission and the output directory are
  // built from the root in the variable, as its student and results subdirectories.
  EXPECT_EQ(prairie.options.submissions, std::vector<std::string>{"/scratch/pl/student"});
  EXPECT_EQ(prairie.options.out, "/scratch/pl/results");
  // A relative root is no root: the container's own is taken.
  ASSERT_EQ(setenv("PRAIRIELEARN_ROOT", "scratch", 1), 0);
  const Parsed relative = parse({"--prairielearn"});
  ASSERT_EQ(unsetenv("PRAIRIELEARN_ROOT"), 0);
  EXPECT_EQ(relative.options.out, "/grade/results");
}

// Each case is one command line and a piece of text its message must hold. Apart from the cases
// about submissions or about clashing options, a command line has a single thing wrong with it, so
// the text found belongs to that problem.
TEST(Options, UsageErrorsExitTwoNamingTheProblem) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* named;  // the message must hold this
  };
  // A path that exists but is a regular file, which must be told apart from a path that does not
  // exist. It has to be on disk while the loop below parses the cases.
  const std::string file = kDir + "/dbtable-grade-options-test-file";
  { std::ofstream(file) << "x"; }
  const std::vector<Case> cases = {
      {"no submission", {}, "SUBMISSION"},
      {"an unknown option", {"--fast", kDir}, "--fast"},
      {"a path that does not exist", {kDir + "/no-such-dir"}, "no-such-dir: no such directory"},
      {"a file, not a directory", {file}, "not a directory"},
      {"a timeout that is not a whole number", {"--timeout", "1.5", kDir}, "--timeout"},
      {"a timeout of zero", {"--timeout", "0", kDir}, "--timeout"},
      {"no jobs", {"--jobs", "0", kDir}, "--jobs"},
      {"a negative memory", {"--memory", "-1", kDir}, "--memory"},
      {"an option without its value", {kDir, "--out"}, "--out"},
      {"--junit without its file", {kDir, "--junit"}, "--junit"},
      {"two submissions for Gradescope", {"--gradescope", kDir, kDir}, "grades one submission"},
      {"GitHub Classroom without its submission",
       {"--github-classroom", "r.json"},
       "grades one SUBMISSION, not 0"},
      {"two submissions for GitHub Classroom",
       {"--github-classroom", "r.json", kDir, kDir},
       "grades one SUBMISSION, not 2"},
      {"a submission for PrairieLearn", {"--prairielearn", kDir}, "grading root's student/"},
      {"two platforms at once",
       {"--prairielearn", "--github-classroom", "r.json", kDir},
       "give one of them"},
      {"--gradescope with --prairielearn", {"--gradescope", "--prairielearn"}, "give one of them"},
      {"a visibility Gradescope does not know",
       {"--gradescope", "--gradescope-visibility", "public", kDir},
       "--gradescope-visibility"},
      {"a check visibility Gradescope does not know",
       {"--gradescope", "--gradescope-check-visibility", "students", kDir},
       "--gradescope-check-visibility"},
      {"a check detail there is none of",
       {"--gradescope", "--gradescope-check-detail", "some", kDir},
       "--gradescope-check-detail"},
      {"--rescore with a submission", {"--rescore", kDir}, "not SUBMISSION"},
      {"--rescore with --gradescope", {"--rescore", "--gradescope"}, "--gradescope"},
      {"--rescore with --resume", {"--rescore", "--resume"}, "--resume"},
      {"--rescore with --fresh", {"--rescore", "--fresh"}, "--fresh"},
      {"no processes", {"--processes", "0", kDir}, "--processes"},
      {"no CPU time", {"--cpu", "0", kDir}, "--cpu"},
      // Every value that would make the check do no work, or have no cap.
      {"a negative check cap", {"--explore-seconds", "-1", kDir}, "--explore-seconds"},
      {"a check cap of zero", {"--explore-seconds", "0", kDir}, "--explore-seconds"},
      {"a check cap that is not a number", {"--explore-seconds", "nan", kDir}, "--explore-seconds"},
      {"an infinite check cap", {"--explore-seconds", "inf", kDir}, "--explore-seconds"},
      {"a check cap with trailing text", {"--explore-seconds", "2s", kDir}, "--explore-seconds"},
      {"no sequences", {"--explore-sequences", "0", kDir}, "--explore-sequences"},
      {"a negative count of sequences", {"--explore-sequences", "-3", kDir}, "--explore-sequences"},
      {"a seed that is not a number", {"--explore-seed", "x", kDir}, "--explore-seed"},
  };
  for (const Case& c : cases) {
    // Adds the case's label to a failure, since all cases fail at the same source lines.
    SCOPED_TRACE(c.label);
    const Parsed p = parse(c.args);
    // EXPECT and not ASSERT, so that one failing case does not stop the others and the file is
    // still removed after the loop.
    EXPECT_EQ(p.action, Parsed::Action::kExit);
    EXPECT_EQ(p.exit_status, 2);
    EXPECT_NE(p.message.find(c.named), std::string::npos) << p.message;
  }
  std::filesystem::remove(file);
}

// A class folder holding submissions named like options, made the current
// directory for the test's lifetime, as in "cd class && dbtable-grade *".
class ClassFolder {
 public:
  // Notes the old directory before changing it, creates one subdirectory per name, then moves in.
  // The process id keeps test processes running side by side out of each other's folders, and
  // remove_all clears what an earlier run with the same id may have left. Two objects alive in one
  // process would share a folder, the second wiping the first's, so a test makes just one.
  explicit ClassFolder(const std::vector<std::string>& names)
      : before_(std::filesystem::current_path()),
        dir_(std::filesystem::temp_directory_path() /
             ("dbtable-grade-options-class-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(dir_);
    for (const std::string& name : names) std::filesystem::create_directories(dir_ / name);
    std::filesystem::current_path(dir_);
  }
  // Neither copied nor moved: a second object with the same paths would change the directory back
  // and delete the folder a second time.
  ClassFolder(const ClassFolder&) = delete;
  ClassFolder& operator=(const ClassFolder&) = delete;
  ClassFolder(ClassFolder&&) = delete;
  ClassFolder& operator=(ClassFolder&&) = delete;
  // Leaves the folder before deleting it, so the process is never left in a directory that is
  // gone. The error_code overloads report failure without throwing a filesystem error, which would
  // end the program if it left a destructor.
  ~ClassFolder() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path before_;
  std::filesystem::path dir_;
};

TEST(Options, AnOptionThatIsAlsoTheNameOfAFileHereIsRefused) {
  // The arguments below are matched against names in the current directory, so the folder must
  // outlive every parse in this test.
  const ClassFolder here({"--no-sandbox", "--timeout=86400", "--out=..", "-h", "good"});
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* named;
  };
  // In each case the refused argument is spelled exactly like a folder made above, value included:
  // "--timeout=86400" is one argument and one name. The "o" after --out has no such folder, and
  // "good" is an ordinary submission. The last case shows that the check also covers a word
  // standing where an option's value is expected.
  const std::vector<Case> cases = {
      {"a flag", {"--out", "o", "--no-sandbox", "good"}, "--no-sandbox"},
      {"an option with its value", {"--out", "o", "--timeout=86400", "good"}, "--timeout=86400"},
      {"an output directory outside", {"--out=..", "good"}, "--out=.."},
      {"a short option", {"-h", "good"}, "-h"},
      {"as the value of an option", {"--junit", "--no-sandbox", "good"}, "--no-sandbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.action, Parsed::Action::kExit);
    EXPECT_EQ(p.exit_status, 2);
    // rfind with position 0 can match only at the start, so this is a prefix test. For "-h" the
    // message must begin "dbtable-grade: -h is an option", which also shows that -h did not print
    // the help.
    EXPECT_EQ(p.message.rfind(std::string("dbtable-grade: ") + c.named + " is an option", 0), 0U)
        << p.message;
    EXPECT_NE(p.message.find("put -- before the submissions"), std::string::npos) << p.message;
    EXPECT_NE(p.message.find("./*"), std::string::npos) << p.message;
  }
}

TEST(Options, AfterDoubleDashEveryArgumentIsASubmission) {
  const ClassFolder here({"--no-sandbox", "--timeout=86400", "--out=..", "-h", "-1", "good"});
  const Parsed p =
      parse({"--out", "o", "--", "--no-sandbox", "--timeout=86400", "--out=..", "-h", "good"});
  ASSERT_EQ(p.action, Parsed::Action::kGrade) << p.message;
  // The words after "--" arrive unchanged and in the order given.
  EXPECT_EQ(p.options.submissions, (std::vector<std::string>{"--no-sandbox", "--timeout=86400",
                                                             "--out=..", "-h", "good"}));
  // The same words must not also have acted as options: the sandbox stays on, the timeout is the
  // default 10 and not 86400, and out is the "o" given before "--", not "..".
  EXPECT_FALSE(p.options.no_sandbox);
  EXPECT_EQ(p.options.timeout_seconds, 10);
  EXPECT_EQ(p.options.out, "o");
  // Without a file of its name, an option is read as ever; a name that is
  // no option ("-1") is a submission without "--".
  const Parsed plain = parse({"--jobs", "2", "-1", "good"});
  ASSERT_EQ(plain.action, Parsed::Action::kGrade) << plain.message;
  EXPECT_EQ(plain.options.jobs, 2);
  EXPECT_EQ(plain.options.submissions, (std::vector<std::string>{"-1", "good"}));
}

// Each number that both the command line and a course file set is refused
// by both just outside its bounds and accepted by both at them, so that a
// course file cannot ask for what the options refuse.
TEST(Options, TheCommandLineAndTheCourseFileShareEveryBound) {
  // Going through the shared table means that a bound added to it is tested here with no further
  // change.
  for (const dbgrade::NumberBounds& b : dbgrade::bounds::kShared) {
    const std::string setting = b.setting;
    const size_t dot = setting.find('.');
    // A setting is written as table, dot, key. With no dot, npos + 1 would wrap to 0 and the split
    // below would use the whole name both as the table and as the key.
    ASSERT_NE(dot, std::string::npos) << setting;
    const auto course_takes = [&](int64_t value) {
      // Builds the smallest course file that sets just this number: a setting "a.b" with value 5
      // becomes the line "[a]" followed by the line "b = 5".
      const std::string text = "[" + setting.substr(0, dot) + "]\n" + setting.substr(dot + 1) +
                               " = " + std::to_string(value) + "\n";
      try {
        dbgrade::parse_course(text, "course.toml", 11);
        return true;
      } catch (const dbgrade::CourseError&) {
        // Only a CourseError counts as a refusal. Any other exception leaves the lambda and fails
        // the test.
        return false;
      }
    };
    const auto option_takes = [&](int64_t value) {
      // A valid submission is supplied, so the number is the only thing that can be refused.
      return parse({b.option, std::to_string(value), kDir}).action == Parsed::Action::kGrade;
    };
    // Both ends belong to the accepted range.
    for (const int64_t value : {b.least, b.most}) {
      EXPECT_TRUE(option_takes(value)) << b.option << " " << value;
      EXPECT_TRUE(course_takes(value)) << setting << " = " << value;
    }
    // One step outside each end: a range of 1 to 16 would be tried with 0 and 17. The bounds must
    // stay short of their type's limits, or this arithmetic would overflow.
    for (const int64_t value : {b.least - 1, b.most + 1}) {
      EXPECT_FALSE(option_takes(value)) << b.option << " " << value;
      EXPECT_FALSE(course_takes(value)) << setting << " = " << value;
    }
  }
}

}  // namespace
