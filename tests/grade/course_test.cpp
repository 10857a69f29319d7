// The course file: what each setting sets, every kind of refusal with the
// file, the line, the key and the nearest valid key, and the defaults file,
// which read back (commented or not) changes nothing.
#include "course/course.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using dbgrade::Course;
using dbgrade::CourseError;
using dbgrade::parse_course;

// The scenario count that most tests here hand to the parser. It is the upper bound of valid table
// names: scenario.11 must be read and scenario.12 refused, and the expected text "numbered from 1
// to 11" repeats the number, so they change together.
constexpr int kScenarios = 11;

// Turns the outcome of a parse into text that can be compared. An input that is accepted gives
// "(accepted)", which matches no expected message, so a missing refusal fails like a wrong one. An
// exception other than CourseError is not caught here and fails the test that called.
std::string refusal(const std::string& text) {
  try {
    parse_course(text, "course.toml", kScenarios);
  } catch (const CourseError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Course, AnEmptyFileChangesNothing) {
  const Course c = parse_course("", "course.toml", kScenarios);
  EXPECT_TRUE(c.scenarios.empty());
  EXPECT_EQ(c.check_points, 0);
  EXPECT_TRUE(c.check_all_or_nothing);
  EXPECT_EQ(c.memory_fault_points, 0);
  // These must all convert to false while the file leaves them unset. They share one expression,
  // so a failure does not tell which of them was set.
  EXPECT_FALSE(c.visibility || c.check_visibility || c.counterexample || c.check_sequences ||
               c.check_seconds || c.timeout || c.cpu || c.memory || c.processes || c.output_limit ||
               c.build_memory);
}

TEST(Course, EverySettingIsRead) {
  // The numbers all differ from one another, as do the three visibilities, so a value stored in
  // the wrong field shows up below. all_or_nothing is false because true is what an empty file
  // gives.
  const Course c = parse_course(R"(
[scenario.1]
points = 4
[scenario.11]
visibility = "hidden"
points = 0

[check]
points = 20
all_or_nothing = false
memory_fault_points = 3
visibility = "after_due_date"
counterexample = "call"
sequences = 500
seconds = 12.5

[gradescope]
visibility = "after_published"

[limits]
timeout = 5
cpu = 7
memory = 512
processes = 8
output_limit = 64
build_memory = 1024

[build]
warnings = ["-Wall", "-Wextra", "-Wshadow"]
)",
                                "course.toml", kScenarios);
  // Only scenarios named in the file get an entry, here 2 of the 11 allowed.
  ASSERT_EQ(c.scenarios.size(), 2U);
  EXPECT_EQ(c.scenarios.at(1).points, 4);
  // Scenario 1 names no visibility and stays unset; the one under [gradescope] is not copied into
  // it.
  EXPECT_FALSE(c.scenarios.at(1).visibility);
  EXPECT_EQ(c.scenarios.at(11).points, 0);
  EXPECT_EQ(c.scenarios.at(11).visibility, "hidden");
  EXPECT_EQ(c.check_points, 20);
  EXPECT_FALSE(c.check_all_or_nothing);
  EXPECT_EQ(c.memory_fault_points, 3);
  EXPECT_EQ(c.check_visibility, "after_due_date");
  EXPECT_EQ(c.counterexample, "call");
  EXPECT_EQ(c.check_sequences, 500U);
  // 12.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(c.check_seconds, 12.5);
  EXPECT_EQ(c.visibility, "after_published");
  EXPECT_EQ(c.timeout, 5);
  EXPECT_EQ(c.cpu, 7);
  EXPECT_EQ(c.memory, 512);
  EXPECT_EQ(c.processes, 8);
  EXPECT_EQ(c.output_limit, 64);
  EXPECT_EQ(c.build_memory, 1024);
  EXPECT_EQ(c.warnings, (std::vector<std::string>{"-Wall", "-Wextra", "-Wshadow"}));
}

// One refused input. message is the start of the expected error, not necessarily all of it; label
// only names the row when it fails.
struct Refused {
  const char* label;
  const char* text;
  const char* message;
};

TEST(Course, EveryKindOfMistakeIsRefusedWithItsLineAndKey) {
  const std::vector<Refused> cases = {
      {"a misspelt table", "\n[limts]\ntimeout = 3\n",
       "course.toml:2: limts: not a setting; did you mean limits?"},
      {"a misspelt key", "[scenario.3]\npionts = 5\n",
       "course.toml:2: scenario.3.pionts: not a setting; did you mean scenario.3.points?"},
      {"a key far from any", "[check]\nzzzzzzzzzzzz = 1\n",
       "course.toml:2: check.zzzzzzzzzzzz: not a setting"},
      {"a string for a number", "[check]\npoints = \"ten\"\n",
       "course.toml:2: check.points: must be a whole number"},
      {"a fraction for a number", "[limits]\nmemory = 1.5\n",
       "course.toml:2: limits.memory: must be a whole number"},
      {"a negative number", "[limits]\n\ntimeout = -1\n",
       "course.toml:3: limits.timeout: must not be negative"},
      {"negative points", "[scenario.2]\npoints = -5\n",
       "course.toml:2: scenario.2.points: must not be negative"},
      {"a zero budget", "[check]\nsequences = 0\n",
       "course.toml:2: check.sequences: must be at least 1"},
      {"seconds that are no number", "[check]\nseconds = nan\n",
       "course.toml:2: check.seconds: must be a number of seconds"},
      {"no scenario of that number", "[scenario.12]\npoints = 1\n",
       "course.toml:1: scenario.12: not a scenario: scenarios are numbered from 1 to 11"},
      {"a scenario that is no number", "[scenario.first]\npoints = 1\n",
       "course.toml:1: scenario.first: not a scenario"},
      {"a misspelt choice", "[check]\nvisibility = \"hiden\"\n",
       "course.toml:2: check.visibility: \"hiden\" is not one of hidden, after_due_date, "
       "after_published, visible; did you mean hidden?"},
      {"a boolean as a word", "[check]\nall_or_nothing = \"yes\"\n",
       "course.toml:2: check.all_or_nothing: must be true or false"},
      {"a value where a table goes", "limits = 3\n",
       "course.toml:1: limits: must be a table ([limits])"},
      {"not TOML", "[check\npoints = 1\n", "course.toml:1: not a TOML file: "},
      {"warnings as one string", "[build]\nwarnings = \"-Wall\"\n",
       "course.toml:2: build.warnings: must be a list of flags"},
      {"a flag that is no warning", "[build]\nwarnings = [\"-O0\"]\n",
       "course.toml:2: build.warnings: \"-O0\" is not a warning flag (-W...)"},
      {"a linker's option", "[build]\nwarnings = [\"-Wl,-rpath,/tmp\"]\n",
       "course.toml:2: build.warnings: \"-Wl,-rpath,/tmp\" is not a warning flag"},
      {"two flags in one", "[build]\nwarnings = [\"-Wall -O0\"]\n",
       "course.toml:2: build.warnings: \"-Wall -O0\" is not a warning flag"},
      {"warnings made errors", "[build]\nwarnings = [\"-Wall\", \"-Werror=shadow\"]\n",
       "course.toml:2: build.warnings: -Werror=shadow makes warnings errors"},
  };
  for (const Refused& c : cases) {
    const std::string got = refusal(c.text);
    // rfind with position 0 can match only at the start, so 0 means that got begins with the
    // message. A row can therefore leave the end open, as the one for broken TOML does after its
    // colon. EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(got.rfind(c.message, 0), 0U) << c.label << ": " << got;
  }
}

TEST(Course, TheDefaultsFileReadsBackAsTheDefaultsCommentedOrNot) {
  const std::vector<dbgrade::DefaultScenario> scenarios = {{1, "add good columns", 10},
                                                           {2, "add bad columns", 5}};
  dbgrade::CourseDefaults defaults;
  defaults.check_sequences = 300;
  defaults.check_seconds = 30;
  defaults.timeout = 10;
  defaults.memory = 1024;
  defaults.processes = 16;
  defaults.output_limit = 1024;
  defaults.build_memory = 2048;
  const std::string text = dbgrade::default_course(scenarios, defaults);
  // Read as written, the file must add no scenario entry, although two scenarios were passed in.
  EXPECT_TRUE(parse_course(text, "defaults.toml", 2).scenarios.empty());

  // Every setting uncommented: the values are the defaults.
  std::istringstream lines(text);
  std::string uncommented;
  for (std::string line; std::getline(lines, line);) {
    // Tells commented settings from prose. A header starts with "# ["; a key is a single word
    // before " = ". In "# points = 10" the first space from index 2 and the " = " are both at 8,
    // so it is a setting; in "# the default = 3" they are at 5 and 13, so it stays a comment. The
    // npos test is needed because a one-word comment would otherwise compare npos with npos and
    // pass.
    const bool setting = line.rfind("# [", 0) == 0 ||
                         (line.rfind("# ", 0) == 0 && line.find(" = ") != std::string::npos &&
                          line.find(' ', 2) == line.find(" = "));
    // Dropping two characters removes "# ". getline strips the line end, so it is put back.
    uncommented += (setting ? line.substr(2) : line) + "\n";
  }
  const Course c = parse_course(uncommented, "defaults.toml", 2);
  EXPECT_EQ(c.scenarios.at(1).points, 10);
  EXPECT_EQ(c.scenarios.at(2).points, 5);
  EXPECT_EQ(c.scenarios.at(2).visibility, "visible");
  EXPECT_EQ(c.check_points, 0);
  EXPECT_TRUE(c.check_all_or_nothing);
  EXPECT_EQ(c.check_sequences, 300U);
  EXPECT_EQ(c.check_seconds, 30);
  EXPECT_EQ(c.counterexample, "all");
  EXPECT_EQ(c.timeout, 10);
  // No cpu was set on defaults above; the file must still give 10, the same number as the timeout.
  EXPECT_EQ(c.cpu, 10);
  EXPECT_EQ(c.build_memory, 2048);
}

}  // namespace
