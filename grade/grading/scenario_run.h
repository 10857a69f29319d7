// One scenario of one submission, run as two processes in two boxes: the
// judge (dbtable-grade-judge, the scenarios built once) and the library's
// host (the submission built with the server), connected by three pipes and
// nothing else.
//
// The host reads calls on kHostCallsFd and writes answers on kHostAnswersFd;
// its standard output goes to the judge (kJudgeHostOutputFd), which places it
// in its own output where each call stands, and its standard error is
// captured. Only the judge has a result channel. The host's run has a little
// more time than the judge's, and is cancelled as soon as the judge ends, so
// that a hung host is the judge's timeout. The two boxes lease their uids
// together (neither starts while the other waits for one), and the clocks of
// both start when both programs have started.
#ifndef DBTABLE_GRADE_SCENARIO_RUN_H_
#define DBTABLE_GRADE_SCENARIO_RUN_H_

#include <string>
#include <vector>

#include "run/process.h"
#include "run/sanitizer.h"

namespace dbgrade {

struct ScenarioRun {
  std::string judge;     // host path of dbtable-grade-judge
  std::string host_dir;  // host path of the directory of the built host
  int scenario = 0;      // the scenario's number, the judge's argument
  std::string scratch;   // a directory of its own, made and removed here
  Limits limits;         // for each of the two processes
  // Directories the system's directories show that the host must not see
  // (the judge's and the scenarios' when installed under /usr): each is
  // covered by an empty one in the host's box.
  std::vector<std::string> hidden;
  // The host was built with the sanitizers (run/sanitizer.h): its box is a
  // sanitized host's, and what their report says is kept, its frames the
  // submission's own when under one of `own_roots`.
  bool sanitized = false;
  std::vector<std::string> own_roots;
};

struct ScenarioOutcomes {
  Outcome judge;
  Outcome host;
  SanitizerReport memory_fault;  // a sanitized host's: the report that ended it, if one did
};

// Runs both processes to their end; once more when the grader failed either
// (Outcome::End::kError), with new boxes. Throws std::runtime_error (or
// std::filesystem::filesystem_error) when the scratch directory or a pipe
// cannot be made, or the uid pool holds fewer than two uids.
ScenarioOutcomes run_scenario(const Runner& runner, const ScenarioRun& run);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_SCENARIO_RUN_H_
