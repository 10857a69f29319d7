// The files dbtable-grade writes into its output directory, and the summary
// it prints.
//
//   scores.csv     submission,status,total,s1..sN: one row per submission
//   verdicts.csv   submission,scenario,verdict,points: one row per run
//   scores.json    the same data, with the scenarios and the limits
//   NAME/report.txt, NAME/build.log, NAME/stderr.txt
#ifndef DBTABLE_GRADE_OUTPUTS_H_
#define DBTABLE_GRADE_OUTPUTS_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "model/results.h"
#include "report/terminal_text.h"
#include "run/limits.h"

namespace dbgrade {

// `field` as one field of a CSV record: quoted, with its quotes doubled,
// when it holds a comma, a quote, a line end or a leading or trailing blank.
// A field that a spreadsheet would take for a formula (one that begins with
// '=', '+', '-', '@', a tab or a carriage return, but for the lone "-") is
// quoted with a single quote in front, so that it opens as text.
std::string csv_field(std::string_view field);

// How the limits of the runs were applied, for scores.json.
struct Enforcement {
  bool sandbox = false;    // bubblewrap
  int cgroup_version = 0;  // memory, processes and CPU over each run; 0: per process
  bool own_uids = false;   // a uid of its own per box
};

std::string scores_csv(const ClassResults& results);
std::string verdicts_csv(const ClassResults& results);
std::string scores_json(const ClassResults& results, const Limits& limits,
                        const Enforcement& enforcement = {});

// What each scenario wrote on its standard error, under a line naming the
// scenario; "" when none wrote anything.
std::string stderr_text(const std::vector<Scenario>& scenarios, const SubmissionResult& s);

// Writes NAME/report.txt, NAME/build.log and NAME/stderr.txt.
void write_submission_files(const std::filesystem::path& out,
                            const std::vector<Scenario>& scenarios, const SubmissionResult& s);

// Writes scores.csv and verdicts.csv of the submissions in `results`: those
// finished so far, while grading goes on.
void write_score_tables(const std::filesystem::path& out, const ClassResults& results);

// Writes scores.csv, verdicts.csv and scores.json.
void write_class_files(const std::filesystem::path& out, const ClassResults& results,
                       const Limits& limits, const Enforcement& enforcement = {});

// How many runs have the verdict ERROR.
int error_count(const ClassResults& results);

// How many submissions' differential checks the grader failed to carry out
// (state kError).
int check_error_count(const ClassResults& results);

// The table printed at the end: a row per submission with its status, total,
// the differential check's result and points per scenario ("-" where it was
// not built), and last lines flagging the runs and checks the grader failed
// to carry out, when there are any.
std::string summary_table(const ClassResults& results);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_OUTPUTS_H_
