// What a class got wrong, fault by fault: the submissions whose differential
// checks found the same fault, and those whose scenarios failed at the same
// check, each as one group with its count, its members and one
// representative.
//
// Two differences are the same fault when their shrunk counterexamples end
// in the same checked call and the two libraries answer it the same way,
// against the same expected answer: the operation, its arguments, what the
// project's library answers and what the submission's does. Shrinking keeps
// the kind of difference and the operation, and makes the calls before the
// checked one as small as they can be; so two libraries that share a fault
// end at the same call with the same answers, however differently their code
// is written, while the calls that set the table up (which depend on where
// the search first met the fault) are left out of the comparison. Two faults
// on one operation differ in the argument or in the answer given, and are
// two groups.
#ifndef DBTABLE_GRADE_REPORT_FAULT_GROUPS_H_
#define DBTABLE_GRADE_REPORT_FAULT_GROUPS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "model/results.h"

namespace dbgrade {

// What makes two differences one fault, read from the check's stored
// result alone (result.json holds every field), so that a class resumed or
// rescored groups as it did.
struct FaultKey {
  std::string operation;  // the checked member: "get_row", "join", ... ("" when none is known)
  std::string setup;      // the members called before it, in order: "new add_column add_row*2"
  std::string call;       // the checked call as written, e.g. `t1.get_row(2)`
  std::string expected;   // the project's library's answer, as the report writes it
  std::string got;        // the submission's answer
  bool operator==(const FaultKey& other) const;
  bool operator<(const FaultKey& other) const;
};

// The fault of a check that found a difference; nullopt-like (empty
// operation and call) for any other state.
FaultKey fault_key(const ExploreResult& explore);

// Submissions (indices into ClassResults::submissions, in class order) that
// share one fault.
struct FaultGroup {
  FaultKey key;
  std::vector<size_t> members;
  size_t representative = 0;  // the member whose counterexample is shown: the one with fewest calls
  std::string explanation;    // one sentence: what the checked call does, and what it should do
};

// Every fault found in the class, the largest group first (then in the
// order of their first member).
std::vector<FaultGroup> fault_groups(const ClassResults& results);

// Submissions whose scenario failed at one check: the scenario's number and
// the failure line the grader printed (">>> 2 == t.row_count() failed at
// 121"), or how the run ended when it printed none ("crashed", "timed
// out", ...).
struct ScenarioFailureGroup {
  int scenario = 0;
  std::string check;  // the failure line, or how the run ended
  int line = 0;       // the line of the grader's source the check stands on; 0 if none
  std::vector<size_t> members;
};

// Every failed scenario's groups, in scenario order, the largest group of a
// scenario first.
std::vector<ScenarioFailureGroup> scenario_failure_groups(const ClassResults& results);

// The check that failed in `run`: the last failure line of its output (the
// judge's own line, never one the library printed: those are kept out by
// the marks), with its line number in `line`; or how the run ended.
std::string failed_check(const RunResult& run, int* line);

// faults.csv: `kind,group,scenario,count,submission,check,expected,got,
// explanation,counterexample`, one row per member of each group: "check"
// groups first (`counterexample` the representative's NAME/counterexample.cpp),
// then "scenario" groups (the scenario's number, and the failing check).
std::string faults_csv(const ClassResults& results);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_REPORT_FAULT_GROUPS_H_
