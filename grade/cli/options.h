// dbtable-grade's command line.
#ifndef DBTABLE_GRADE_OPTIONS_H_
#define DBTABLE_GRADE_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "explore/check.h"
#include "report/similarity_report.h"
#include "run/defaults.h"

namespace dbgrade {

struct Options {
  std::vector<std::string> submissions;  // directories or archives, in the order given
  std::string out = "grades";
  int jobs = 0;                                   // 0: one per core
  int timeout_seconds = kDefaultTimeoutSeconds;   // per scenario, wall clock
  int memory_mib = kDefaultMemoryMib;             // memory of each box
  int output_limit_kib = kDefaultOutputLimitKib;  // standard output (and error) kept per scenario
  int processes = kDefaultProcesses;              // processes and threads of each box
  int cpu_seconds = 0;  // CPU time of each box, all its processes; 0: --timeout
  int build_memory_mib = kDefaultBuildMemoryMib;  // memory and address space per build
  bool no_sandbox = false;
  bool no_cache = false;       // compile every submission, with no build cache
  std::string cache_dir;       // --cache-dir DIR; "": the default (default_cache_dir())
  bool check_sandbox = false;  // report what this machine allows instead of grading
  std::string replay;          // --replay OUT/NAME: run that counterexample in a box instead
  std::string junit;           // --junit FILE; "" for none
  bool gradescope = false;     // one submission, results.json in `out`
  std::string gradescope_visibility = "visible";  // of the results and of each scenario's test
  std::string gradescope_check_visibility = "after_published";  // of the check's test
  std::string gradescope_check_detail = "all";  // all, call or differs: see CheckDetail
  std::string github_classroom;  // --github-classroom FILE: one submission, the reporter's JSON
  bool prairielearn = false;     // one submission, results.json of PrairieLearn's grading root
  size_t explore_sequences = explore::kDefaultSequences;  // the check's work per submission
  double explore_seconds = explore::kDefaultCapSeconds;   // its cap per submission
  std::optional<uint64_t> explore_seed;                   // unset: drawn at random, and reported
  bool no_explore = false;                                // skip the differential check
  bool explore_decisions = false;  // the check also tries the behaviour decisions' inputs
  bool fresh = false;              // start the class in `out` over
  bool resume = false;             // keep the results whose sources and options are unchanged
  bool rescore = false;            // score the class in `out` again from its records alone
  bool quiet = false;              // no progress on standard error
  std::string starter;             // --starter FILE: code every student was given; "" for none
  double similarity_threshold =
      kDefaultSimilarityThreshold;  // share of fingerprints at which a pair is listed
  std::string course;               // --course FILE: the course's settings; "" for none
  bool print_course = false;        // print the defaults as a course file instead of grading
  bool publish = false;             // the grades are published: feedback shows what waited for that
  std::string roster;               // --roster FILE: submissions to students; "" for none
  std::string gradebook_layout = "canvas";  // of gradebook.csv: canvas, moodle, moodle-worksheet
  std::string gradebook_assignment = "dbtable";  // the gradebook's column of points
  // The warning flags of the submission's database.cpp (a course setting).
  std::vector<std::string> warning_flags = {"-Wall", "-Wextra"};
  // The long names of the options given on the command line, which a course
  // file does not override ("--timeout", ...).
  std::set<std::string> given;
};

// Where --gradescope reads the submission and writes results.json unless
// told otherwise: the layout of Gradescope's autograder container.
inline constexpr const char* kGradescopeSubmission = "/autograder/submission";
inline constexpr const char* kGradescopeResults = "/autograder/results";

// Where --prairielearn reads the student's files (student/, data/data.json)
// and writes results/results.json, unless $PRAIRIELEARN_ROOT names another
// absolute directory: the layout of PrairieLearn's grading container.
inline constexpr const char* kPrairieLearnRoot = "/grade";

// The grading root of --prairielearn: $PRAIRIELEARN_ROOT when it is an
// absolute path, else kPrairieLearnRoot.
std::string prairielearn_root();

// Whether `o` grades one submission for a platform (--gradescope,
// --github-classroom or --prairielearn) rather than a class into --out.
inline bool one_submission(const Options& o) {
  return o.gradescope || !o.github_classroom.empty() || o.prairielearn;
}

// What parse_options() decided.
struct Parsed {
  enum class Action { kGrade, kExit };
  Action action = Action::kGrade;
  int exit_status = 0;  // for kExit: 0 after --help or --version, 2 on a usage error
  std::string message;  // for kExit: the text to print (help, version or error)
  Options options;
};

// Reads the command line. A usage error (no submission without
// --check-sandbox, --replay or --gradescope, a submission or --gradescope
// with --replay, an unknown option (named, with the nearest known one), a
// value out of range, a submission that is neither a directory nor an
// archive, more than one with --gradescope, an argument before "--" read as
// an option that is also the name of a file or folder in the current
// directory) gives kExit with status 2 and a message naming the problem.
// With --gradescope,
// the submission and --out default to kGradescopeSubmission and
// kGradescopeResults. --github-classroom grades the one SUBMISSION given
// (--out defaults to its FILE's folder); --prairielearn grades the grading
// root's student/ into its results/, and takes no SUBMISSION. At most one of
// the three is given.
Parsed parse_options(int argc, const char* const* argv, const std::string& version);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_OPTIONS_H_
