// What the class page and the report page share: the frame of a page (the
// doctype, the head with its Content-Security-Policy and style sheet, the
// body), and the few helpers both write with. Internal to dbtable-grade's
// pages; pages.h is the interface.
#ifndef DBTABLE_GRADE_PAGE_FRAME_H_
#define DBTABLE_GRADE_PAGE_FRAME_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "model/results.h"
#include "text/html.h"

namespace dbgrade::page {

inline constexpr std::string_view kProgram = "dbtable-grade";

// The doctype, <html>, the whole <head>, and <body> opened. The
// Content-Security-Policy forbids every load and lets only the style sheet
// and script marked with `nonce` apply.
void begin_page(html::Writer& w, std::string_view title, std::string_view nonce);

// Closes <body> and <html>.
void end_page(html::Writer& w);

// "1 submission", "2 submissions".
std::string plural(size_t n, std::string_view one, std::string_view many);

// The points of every scenario together, and the differential check's.
int max_total(const ClassResults& results);

// The class attribute of a cell showing `verdict`: "v v-pass", "v v-not-built".
std::string verdict_class(Verdict verdict);

// A verdict's name, with a place to break the line after each '_' so that
// NOT_BUILT and OUTPUT_LIMIT keep their columns narrow.
void verdict_text(html::Writer& w, Verdict verdict);

// What each page holds between begin_page and end_page.
//
// The class page (class_page.cpp): the header figures, the two charts, the
// scores table and the script that sorts it, marked with `nonce`.
void class_contents(html::Writer& w, const ClassResults& results, std::string_view nonce);

// The report page of `submission` (report_page.cpp): its header, the table
// of its scenarios, its report with the lines styled, and its build log.
void report_contents(html::Writer& w, const ClassResults& results,
                     const SubmissionResult& submission);

// The similarity hints (similarity_page.cpp): the class page's section that
// lists the pairs of near copies, when the class was compared; and the page
// of pair number `pair` (from 0), the two files side by side.
void similarity_section(html::Writer& w, const ClassResults& results);
void similarity_pair_contents(html::Writer& w, const ClassResults& results, size_t pair);

// Where the page of pair number `pair` is, relative to the output directory.
std::string similarity_page_name(size_t pair);

}  // namespace dbgrade::page

#endif  // DBTABLE_GRADE_PAGE_FRAME_H_
