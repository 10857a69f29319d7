// The grading report of one submission: for each scenario its header line,
// what the scenario printed and its result line, then the total line. The
// header, result, total and marker lines are this program's own; only the
// output pieces come from the submission's process.
#ifndef DBTABLE_GRADE_REPORT_H_
#define DBTABLE_GRADE_REPORT_H_

#include <string>
#include <vector>

#include "model/results.h"

namespace dbgrade {

// A piece of a report. Own lines (every kind but kOutput) end with '\n'; a
// marker also begins with one when the output before it stopped in the middle
// of a line, so that it stands on a line of its own.
// kOutput is the scenario's standard output exactly as captured; it need not
// be whole lines, and whatever it holds (text that looks like a header or a
// result line included) is the submission's, not the program's.
struct ReportPiece {
  enum class Kind {
    kHeader,          // ">>> Test: LABEL (POINTS)"
    kOutput,          // what the scenario printed
    kMarker,          // how a run ended abnormally (">>> crashed: ...", ">>> timed out
                      // after ...", ...), or why a submission was not built
    kResult,          // ">>> Result: PASS" or ">>> Result: FAIL"
    kTotal,           // ">>> TOTAL POINTS: N"
    kExplore,         // after the total, when the differential check ran: what it
                      // found (see explore_section)
    kScenarioSource,  // after those, for each scenario that did not pass: its
                      // own lines up to the check that failed (see
                      // scenario_source_section)
    kWarnings,        // last: the compiler's warnings about the submission's
                      // code, when it gave any (report/warnings.h)
  };
  Kind kind;
  int scenario;  // 1-based scenario number; 0 for kTotal
  std::string text;
};

// The pieces of `submission`'s report, in order. A submission that was not
// built has one marker saying why, then its total line.
std::vector<ReportPiece> report_pieces(const std::vector<Scenario>& scenarios,
                                       const SubmissionResult& submission);

// The differential check's section of a report: a blank line, then one
// line "differential check: N calls in M sequences (seed S), no difference"
// (or that it was unfinished, or the grader's error), or the lines of the
// difference: what differs, the shrunk calls, and what was expected against
// what the submission gave. "" when it did not run.
std::string explore_section(const ExploreResult& explore);

// What a scenario that did not pass tested: a blank line, a line naming
// it, then its lines as the grader has them, each after its number in the
// grader's source, from its SCENARIO line to the check that failed (the
// whole scenario when no check's failure line was printed: a crash, say).
// "" when the run passed or the scenario's source is not known.
std::string scenario_source_section(const Scenario& scenario, const RunResult& run);

// The pieces joined: the content of report.txt.
std::string report_text(const std::vector<ReportPiece>& pieces);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_REPORT_H_
