// The HTML pages of a graded class: DIR/index.html (the scores of every
// submission, the histogram of the totals and each scenario's pass share) and
// DIR/NAME/report.html (one submission's report with its lines styled). Both
// pages are self-contained: no script, style sheet, font or image is loaded,
// their Content-Security-Policy forbids every load and every script but their
// own, and everything that comes from a submission is escaped.
#ifndef DBTABLE_GRADE_PAGES_H_
#define DBTABLE_GRADE_PAGES_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "model/results.h"

namespace dbgrade {

// Writes `out_dir`/index.html, for every submission `out_dir`/NAME/
// report.html (creating NAME/ when it is missing), and for every pair of
// the similarity hints `out_dir`/similarity/pair-N.html. The report page links to
// NAME/report.txt, build.log and stderr.txt, which the caller writes. Throws
// std::runtime_error naming the path when a folder or file cannot be made,
// and when a NAME cannot be a folder name ("", ".", "..", or holding '/' or
// a NUL byte).
void write_pages(const std::filesystem::path& out_dir, const ClassResults& results);

// Writes `out_dir`/index.html alone. Throws as write_pages().
void write_index_page(const std::filesystem::path& out_dir, const ClassResults& results);

// Writes `out_dir`/NAME/report.html for `submission` alone, one of
// `results`' submissions, as soon as it is graded. Throws as write_pages().
void write_report_page(const std::filesystem::path& out_dir, const ClassResults& results,
                       const SubmissionResult& submission);

// The class page. `nonce` marks the page's own style sheet and script as the
// only ones its Content-Security-Policy lets run; write_pages draws a fresh
// random one for every page.
std::string index_page(const ClassResults& results, std::string_view nonce);

// The report page of `submission`, one of `results`' submissions.
std::string report_page(const ClassResults& results, const SubmissionResult& submission,
                        std::string_view nonce);

// The page of the similarity hints' pair number `pair` (from 0): the two
// submissions' database.cpp side by side, the lines they share marked.
std::string similarity_pair_page(const ClassResults& results, size_t pair, std::string_view nonce);

// Whether a line of a scenario's output is one that the grader's checks print
// when they fail: ">>> E == X failed at N", "X failed atN", ">>> expected
// exception" or ">>> unexpected exception", the last two also at the end of a
// line that something else began (as scenario 9's search lines do). A
// trailing carriage return is ignored.
bool is_check_failure_line(std::string_view line);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PAGES_H_
