// A graded class as JUnit XML, in the subset that both GitLab and Jenkins
// read:
//
//   <testsuites name tests failures errors skipped time>
//     <testsuite name tests failures errors skipped time>   one per submission
//       <testcase classname name time>                      one per scenario
//         <failure message type>report lines</failure>      FAIL, OUTPUT_LIMIT
//         <error message type>report lines</error>          CRASH, EXIT, TIMEOUT,
//                                                           ERROR, NOT_BUILT
//         <system-out>the scenario's output</system-out>    the library's lines marked "| "
//         <system-err>what it wrote on standard error</system-err>
//
// plus, when the differential check ran, <properties> with its seed
// (explore_seed) and a testcase "differential check" with the check's time,
// whose failure holds the counterexample and says that the scenarios' points
// stand, or whose error says it was unfinished or failed. Everything that
// comes from a submission is escaped, and what XML 1.0 cannot hold is
// replaced.
#ifndef DBTABLE_GRADE_JUNIT_H_
#define DBTABLE_GRADE_JUNIT_H_

#include <string>
#include <string_view>

#include "model/results.h"

namespace dbgrade {

// How a JUnit consumer should count a run.
enum class JunitKind { kPassed, kFailure, kError, kSkipped };

// kFailure for a result the scenario reached (FAIL) or an output flood;
// kError for a run that never reached its result (CRASH, EXIT, TIMEOUT),
// that the program itself could not judge (ERROR), or that could not run
// because the submission was not built (NOT_BUILT). kSkipped is never given.
JunitKind junit_kind(Verdict verdict);

// `raw` as XML 1.0 character data, fit for element content and for a quoted
// attribute value: ill-formed UTF-8, control characters other than tab and
// line feed, and U+FFFE and U+FFFF are replaced (by U+FFFD, or a control
// picture); '&', '<', '>', '"' and '\'' become references, and so do tab and
// line feed, which an attribute would otherwise fold into blanks, when
// `attribute` is set.
std::string xml_text(std::string_view raw, bool attribute = false);

// The whole document, with the XML declaration.
std::string junit_xml(const ClassResults& results);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_JUNIT_H_
