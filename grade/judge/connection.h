// The judge's one connection to the library's process, and how a scenario
// ends when that process misbehaves.
//
// The judge is one scenario of grader/main.cpp, built in batch mode: it
// writes its own lines and reports its verdict on the result channel
// (grader/output.h). The connection is a wire::Session over the judge's
// descriptors kJudgeCallsFd, kJudgeAnswersFd and kJudgeHostOutputFd; what the
// library prints is written to the judge's standard output as it comes,
// between the marks of protocol/printed.h, so that it stands in the report
// where its call stands and is told from the judge's own lines.
//
// A protocol violation ends the scenario with a line saying so and FAIL; a
// library's process that ended (or closed its answers) mid-call ends it with
// kHostEndedReport, so that the verdict comes from how that process ended.
#ifndef DBTABLE_GRADE_JUDGE_CONNECTION_H_
#define DBTABLE_GRADE_JUDGE_CONNECTION_H_

#include <string>

#include "protocol/calls.h"

namespace dbgrade::judge {

// A handle for a new table: 1, 2, 3, ... in the order asked.
wire::Handle new_handle();

// Sends `call` and returns its answer when it returned. Throws the
// documented exception it threw as that type, and anything else (another
// exception, a member the library lacks) as a type no check expects. Does
// not return when the connection breaks.
wire::Answer ask(const wire::Call& call);

// Ends the scenario because the library's process broke the protocol:
// writes ">>> the library's process broke the protocol: REASON" and reports
// FAIL.
[[noreturn]] void broke(const std::string& reason);

}  // namespace dbgrade::judge

#endif  // DBTABLE_GRADE_JUDGE_CONNECTION_H_
