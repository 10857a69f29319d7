// A graded class made up in code, for the tests of the HTML pages: a good
// submission, faulty ones, every abnormal end of a run, a build failure,
// missing files, names that need escaping and percent-encoding, output and
// compiler messages full of HTML, script and ill-formed UTF-8, and a crowd of
// ordinary submissions so that the charts have something to show.
#ifndef DBTABLE_TESTS_GRADE_SAMPLE_CLASS_H_
#define DBTABLE_TESTS_GRADE_SAMPLE_CLASS_H_

#include <filesystem>
#include <string>
#include <vector>

#include "model/results.h"

namespace dbgrade::sample {

// The grader's eleven scenarios, worth 100 points together.
std::vector<Scenario> scenarios();

// What a hostile script would set the page title to, had it run.
inline constexpr const char* kInjectedTitle = "x";

// A submission whose name is an <img> tag with an onerror handler, whose
// output holds </pre>, <script> and ill-formed UTF-8, and whose compiler
// messages hold HTML as well.
inline constexpr const char* kHostileName = "<img src=x onerror=document.title='x'>";

// A name with a blank, '#', '?', '%', quotes, ':' and non-ASCII letters,
// and one ill-formed byte at its end.
inline constexpr const char* kAwkwardName = "Jos\xC3\xA9's #1 ?50% \"q\" a:b \xFF";

// The whole class, in the order graded.
ClassResults sample_class();

// Writes what dbtable-grade writes for `results` into `dir`: scores.csv, and
// for each submission NAME/report.txt, NAME/build.log and NAME/stderr.txt;
// then the pages with write_pages().
void write_graded_dir(const std::filesystem::path& dir, const ClassResults& results);

// One row of scores.csv as RFC 4180 wants it: fields quoted when they hold a
// comma, a quote or a line end, quotes doubled; the line ended by CRLF.
std::string csv_row(const std::vector<std::string>& fields);

}  // namespace dbgrade::sample

#endif  // DBTABLE_TESTS_GRADE_SAMPLE_CLASS_H_
