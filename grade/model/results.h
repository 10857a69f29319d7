// What grading a class of submissions produces: the scenarios, and for each
// submission its status, one run result per scenario and its total. Every
// output of dbtable-grade (report.txt, the CSV and JSON files, the summary
// table and the HTML pages) is written from these records alone.
#ifndef DBTABLE_GRADE_RESULTS_H_
#define DBTABLE_GRADE_RESULTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbgrade {

// One scored scenario of the grader, as its source declares it.
struct Scenario {
  int number = 0;     // 1-based position in the grader's order
  std::string label;  // as printed in the header line
  int points = 0;     // earned when the scenario passes
  // Its source as the grader has it: the lines from its SCENARIO line to
  // its SCENARIO_END, the first of them line `line` of the grader's source
  // (the numbers its failure lines give). Empty when the source is not known.
  int line = 0;
  std::vector<std::string> source = {};
};

// How one scenario's run ended. kNotBuilt stands for every scenario of a
// submission that was never built; kError for a run the grader itself
// failed to carry out (twice), which is no fault of the submission.
enum class Verdict { kPass, kFail, kCrash, kExit, kTimeout, kOutputLimit, kNotBuilt, kError };

// "PASS", "FAIL", "CRASH", "EXIT", "TIMEOUT", "OUTPUT_LIMIT", "NOT_BUILT" or
// "ERROR".
std::string_view verdict_name(Verdict verdict);

// How far a submission got: graded (built, and its scenarios run), or not
// built because it does not compile or lacks one of its three files; or not
// graded at all: a submission of the class whose grading was stopped before
// it finished, which has no runs.
enum class Status { kGraded, kBuildFailed, kMissingFiles, kNotGraded };

// "graded", "build-failed", "missing-files" or "not-graded".
std::string_view status_name(Status status);

// One scenario run in a process of its own.
struct RunResult {
  Verdict verdict = Verdict::kNotBuilt;
  int points = 0;           // the scenario's points on kPass, else 0
  int signal = 0;           // kCrash: the number of the signal that ended it
  int exit_status = 0;      // kExit: the status it exited with
  int timeout_seconds = 0;  // kTimeout: the limit that was in force
  int cpu_seconds = 0;      // kTimeout by the CPU-time limit: that limit; else 0
  std::string error;        // kError: what the grader failed to do
  std::string output;       // its standard output, cut at the output limit
  std::string errors;       // its standard error, cut at the output limit
  bool output_cut = false;  // output was longer than the limit
  bool errors_cut = false;  // errors were longer than the limit
  double seconds = 0;       // wall-clock time of the run, from start to end
  // The same scenario run once more on the host built with the sanitizers,
  // when there is one: the title of the memory fault their report names
  // ("heap-use-after-free in `db_table::add_column`"), and what the report
  // says, a few lines; "" for none. The points are the plain run's, less
  // the course's memory_fault_points.
  std::string memory_fault;
  std::string memory_report;
};

// What the differential check found in one submission: a run of random call
// sequences against the submission's library and against this project's own.
struct ExploreResult {
  enum class State {
    kNotRun,      // not built, or the check was not asked for
    kOk,          // every call answered as the project's own library does
    kDiffers,     // some call did not; `counterexample` shows the smallest such sequence
    kUnfinished,  // the time cap stopped the check before its work was done: no verdict
    kError,       // the grader could not carry the check out (`error` says why)
  };
  State state = State::kNotRun;
  uint64_t seed = 0;                  // repeats the run with --explore-seed
  size_t calls = 0;                   // calls made, shrinking included
  size_t sequences = 0;               // sequences tried
  size_t replays = 0;                 // kDiffers: replays of the counterexample on fresh hosts
  size_t reproduced = 0;              // of those, how many showed the difference again
  std::string summary;                // one line: what differs, or that nothing does
  std::string expected;               // the call that differs: what the project's library answered
  std::string got;                    // and what the submission's answered
  std::string memory_fault;           // a memory fault's: the sanitizers' report, a few lines
  std::vector<std::string> sequence;  // the shrunk calls as C++ statements, the last one differing
  std::string counterexample;         // a self-contained program that shows it; "" unless kDiffers
  std::string calls_json;  // its calls, for the next grading to replay first (calls.json)
  std::string error;       // kError: what the grader failed to do
  double seconds = 0;      // wall-clock time of the whole check, shrinking included
};

// "ok", "differs", "unfinished", "error" or "-".
std::string_view explore_state_name(ExploreResult::State state);

// When and how a submission's result was made: one output directory holds
// a class whose results may come from several gradings.
struct GradingMark {
  std::string graded_at;         // when it finished, UTC: "2026-12-31T19:07:27Z"; "" if not graded
  double seconds = 0;            // wall clock from the start of its build to its end
  std::string options;           // the options that shape a result: "--timeout 10 --cpu 10 ..."
  std::optional<uint64_t> seed;  // the differential check's seed; unset with --no-explore
  std::string sources;           // content hash of the files graded (see sources_digest)
  std::string version;           // dbtable-grade's version
};

// Where a submission came from when a learning platform's download was
// split into a class (grading/platform_layout.h); all empty otherwise.
struct Origin {
  std::string platform;  // "canvas", "moodle" or "blackboard"; "" for none
  std::string id;        // Canvas's user id, Moodle's participant id, Blackboard's username
  std::string name;      // the student's name as the download spells it: untrusted text
  bool late = false;     // the download marks the submission late
  std::string attempt;   // Blackboard's attempt taken (YYYY-MM-DD-HH-MM-SS); "" for others
};

// One submission directory and everything grading it produced.
struct SubmissionResult {
  std::string name;  // unique name in the output directory (NAME, NAME-2, ...)
  std::string path;  // the directory as given on the command line
  Origin origin;     // the platform's student, when it came from a download
  // SHA-256 of the files graded (see sources.h); "" when none were copied.
  std::string sources_digest;
  Status status = Status::kGraded;
  std::vector<RunResult> runs;  // one per scenario, in order
  int total = 0;                // points of the runs that passed
  std::string build_log;        // the compiler's output, or why nothing was built
  ExploreResult explore;        // the differential check, after the scenarios
  GradingMark mark;
  // Its database.cpp as it was built (at most kMaxSimilaritySourceBytes), for
  // the similarity hints; "" when it had none. Written to no output.
  std::string source;
};

// Of each submission's database.cpp, this much is kept and compared.
inline constexpr size_t kMaxSimilaritySourceBytes = size_t{1} << 20U;

// Two submissions whose database.cpp files are near copies once names,
// literals, comments, layout and order are set aside: a hint for a person to
// look at, never a verdict.
struct SimilarPair {
  size_t a = 0;        // index of the first submission, in ClassResults::submissions
  size_t b = 0;        // and of the second; a < b
  size_t shared = 0;   // fingerprints both hold (starter and common code left out)
  double share = 0;    // shared, over the fingerprints of the smaller file
  double share_a = 0;  // shared, over the first file's fingerprints
  double share_b = 0;  // and over the second's
};

// The similarity hints of a class: the pairs at or above the threshold,
// most similar first.
struct SimilarityResults {
  bool checked = false;  // the submissions were compared
  double threshold = 0;  // share at which a pair is listed
  std::string starter;   // the code handed out to every student, ignored ("" for none)
  std::vector<SimilarPair> pairs;
};

// The course's settings in force (a course file's, or the defaults), as
// every output records them.
struct CoursePolicy {
  std::string file;                     // the course file read; "" for none
  int check_points = 0;                 // earned by a differential check that finds no difference
  bool check_all_or_nothing = true;     // a difference costs all of them
  int memory_fault_points = 0;          // what a scenario loses for a memory fault in its run
  std::string counterexample = "all";   // what a student sees of a difference: all, call, differs
  std::string check_visibility;         // on Gradescope; "" for the results' own
  std::vector<std::string> visibility;  // each scenario's on Gradescope; "" for the results' own
  std::string results_visibility;       // the course's for the results as a whole; "" for none
  bool published = false;               // the instructor says the grades are out (--publish)
};

// The points a check earns under `policy`: all of them when nothing differs;
// after a difference none, or, when not all or nothing, the share of
// replays that did not reproduce it.
int check_points(const CoursePolicy& policy, const ExploreResult& explore);

// A whole grading: the scenarios and the submissions, both in order.

struct ClassResults {
  std::vector<Scenario> scenarios;
  std::vector<SubmissionResult> submissions;
  SimilarityResults similarity;
  CoursePolicy course;
};

// The seed the class's check ran under: the one most of its checked
// submissions have (on a tie, the one graded last, as --resume takes it:
// see ClassDir::seed); none when none was checked.
// One class has one seed; a submission checked under another (graded with
// --explore-seed, say) shows its own.
std::optional<uint64_t> class_check_seed(const ClassResults& results);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_RESULTS_H_
