// A course's own settings for dbtable-grade, read from a TOML file
// (--course FILE): each scenario's points and Gradescope visibility, the
// differential check's points, visibility and how much of a counterexample a
// student may see, the limits and the check's budget. Every setting is
// optional; an absent one keeps the program's default (or what the command
// line says).
//
// The file is checked whole before anything is graded: a key that is not a
// setting, a value of the wrong type, a negative number or a word that is not
// one of a setting's choices is refused with the file, the line, the key and,
// for a misspelt key, the nearest valid one.
#ifndef DBTABLE_GRADE_COURSE_COURSE_H_
#define DBTABLE_GRADE_COURSE_COURSE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dbgrade {

// What a course file can refuse: the message names the file, the line and
// the key ("course.toml:7: scenario.3.pionts: not a setting; did you mean
// scenario.3.points?").
class CourseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Gradescope visibilities: "hidden", "after_due_date", "after_published",
// "visible".
const std::vector<std::string>& course_visibilities();

// How much of the differential check a student sees: the whole
// counterexample ("all"), the call that differs with what was expected and
// what came ("call"), or the word "differs" alone ("differs").
const std::vector<std::string>& counterexample_details();

struct CourseScenario {
  std::optional<int> points;
  std::optional<std::string> visibility;
};

struct Course {
  std::string path;                         // the file read; "" when no course file was given
  std::map<int, CourseScenario> scenarios;  // by scenario number
  // The differential check as a test of its own.
  int check_points = 0;
  // A difference costs all the check's points; otherwise a difference that
  // reproduces in only some replays costs that share of them.
  bool check_all_or_nothing = true;
  // What a scenario loses when its run on the host built with the
  // sanitizers reports a memory fault (always shown): nothing by default.
  int memory_fault_points = 0;
  std::optional<std::string> check_visibility;
  std::optional<std::string> counterexample;  // one of counterexample_details()
  std::optional<std::string> visibility;      // of the results and every other test
  std::optional<uint64_t> check_sequences;
  std::optional<double> check_seconds;
  // Limits, in the units of the options of the same names.
  std::optional<int> timeout;
  std::optional<int> cpu;
  std::optional<int> memory;
  std::optional<int> processes;
  std::optional<int> output_limit;
  std::optional<int> build_memory;
  // The warning flags the submission's database.cpp is compiled with, for
  // its warnings (-Wall -Wextra otherwise); each one begins with -W and
  // makes no warning an error.
  std::optional<std::vector<std::string>> warnings;
};

// Reads and checks the course file at `path`, whose scenarios are numbered
// from 1 to `scenario_count`. Throws CourseError.
Course read_course(const std::string& path, int scenario_count);

// The same from TOML text; `name` stands for the file in messages.
Course parse_course(std::string_view text, const std::string& name, int scenario_count);

// One scenario of the defaults file: its number, label and default points.
struct DefaultScenario {
  int number = 0;
  std::string label;
  int points = 0;
};

// The program's defaults that the course file can change.
struct CourseDefaults {
  uint64_t check_sequences = 0;
  double check_seconds = 0;
  int timeout = 0;
  int memory = 0;
  int processes = 0;
  int output_limit = 0;
  int build_memory = 0;
};

// A course file of every setting at its default, each commented out and
// explained, ready to edit: read back, it changes nothing, and each line
// uncommented as it is is valid.
std::string default_course(const std::vector<DefaultScenario>& scenarios,
                           const CourseDefaults& defaults);

// The Levenshtein-nearest of `choices` to `word`: within a third of its
// length in edits, at least one; "" when none is that near. The suggestion
// for a misspelt key, option or word.
std::string nearest(std::string_view word, const std::vector<std::string>& choices);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_COURSE_COURSE_H_
