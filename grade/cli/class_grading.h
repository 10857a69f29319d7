// Grading into a class (one --out): which submissions are graded again and
// under which seed, each result committed as soon as it is finished, and
// every class-level output rebuilt from the class's records (class_dir.h).
#ifndef DBTABLE_GRADE_CLASS_GRADING_H_
#define DBTABLE_GRADE_CLASS_GRADING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/class_dir.h"
#include "cli/options.h"
#include "cli/stop.h"
#include "grading/grading.h"
#include "model/results.h"
#include "report/class_record.h"
#include "report/gradebook.h"
#include "report/outputs.h"
#include "run/limits.h"
#include "run/process.h"

namespace dbgrade {

// What the class-level outputs are written with, besides the records.
struct ClassOutputSettings {
  const Options* options = nullptr;
  std::vector<Scenario> scenarios;  // with the course's points
  Limits limits;                    // of each scenario's boxes
  Enforcement enforcement;          // how they were applied
  CoursePolicy course;              // the course's settings in force
  std::string starter;              // the code every student was given, for the similarity hints
  std::vector<RosterEntry> roster;  // for gradebook.csv; empty without --roster
};

// The tables, scores.json and index.html of the class in `dir`; and, when
// `last`, the JUnit XML, the similarity hints over the whole class, the
// feedback bundles and the gradebook. Returns the class as written.
ClassResults write_class_outputs(const ClassOutputSettings& settings, const ClassDir& dir,
                                 bool last);

// The options that shape a result, as they would be given: --resume keeps
// no result graded under other ones.
std::string shaping_options(const Options& options, const Limits& run);

// Whether `record` is what grading `path` now would give: complete, from
// the same sources, path, options, seed, scenarios (whatever their points:
// a kept record is scored again, rescore_records) and version, with no run
// the grader failed to carry out.
bool up_to_date(const Record& record, const GradingMark& now, const std::string& path,
                const std::vector<Scenario>& scenarios);

// Whether `a` and `b` are the same scenarios, whatever their points.
bool same_scenarios(const std::vector<Scenario>& a, const std::vector<Scenario>& b);

// Every record of `class_dir` graded on the same scenarios, scored again
// under `outputs`' points and course (model/policy.h: apply_points) and, where
// that changes it, its folder written again from it: no build, no run.
// Returns how many changed.
size_t rescore_records(ClassDir& class_dir, const ClassOutputSettings& outputs);

// --rescore: the class in `class_dir` scored again from its records alone
// and every class-level output written, the summary on standard output. The
// exit status: 2, having said which, when a record was graded on other
// scenarios or under other options than the course now gives (it must be
// graded again).
int rescore_class(ClassOutputSettings outputs, ClassDir& class_dir);

// The differential check's seed for a grading: --explore-seed's, else the
// class's own, whether the grading resumes it or grades some of its
// submissions again (one seed per class, so that every submission meets
// the same sequences), else a new one. Also sets it in `settings`.
uint64_t class_seed(const Options& options, const ClassDir* class_dir, GradingSettings& settings);

// The submissions `found` graded into `class_dir`, each committed as
// soon as it finishes, then every class-level output and the summary on
// standard output. The exit status.
int grade_into_class(const Runner& runner, const GradingSettings& settings,
                     ClassOutputSettings outputs, const FoundSubmissions& found,
                     ClassDir& class_dir, uint64_t seed, const StopSignals& stop);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_CLASS_GRADING_H_
