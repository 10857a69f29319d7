// The similarity hints on the pages: a section of the class page listing the
// pairs of near copies, and a page per pair with the two files side by side,
// the lines their shared fingerprints cover marked.
#include <cmath>
#include <string>
#include <vector>

#include "pages/page_frame.h"
#include "similarity/similarity.h"
#include "text/html.h"

namespace dbgrade::page {

using html::Writer;

namespace {

std::string percent(double share) {
  constexpr double kPercent = 100;
  // Rounds down, so a share is not overstated: 0.999 is shown as 99% and not as 100%.
  return std::to_string(static_cast<int>(std::floor(share * kPercent))) + "%";
}

// The lines of `text`, as '\n' ends them (a last line without one included).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', from)) {
    out.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  // Whatever follows the last '\n' is a line too, even when empty: "a\nb\n" gives "a", "b" and "",
  // and an empty text gives one empty line. The views point into the text, which must outlive
  // them.
  out.push_back(text.substr(from));
  return out;
}

// One file of a pair as a numbered listing, its matched lines marked.
void listing(Writer& w, const SubmissionResult& s, const std::vector<bool>& matched) {
  w.open("figure", {{"class", "side"}});
  w.element("figcaption", s.name + ": database.cpp");
  w.open("div", {{"class", "scroll"}, {"tabindex", "0"}});
  w.open("pre");
  const std::vector<std::string_view> lines = lines_of(s.source);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Position i stands for line i + 1. The flags may be fewer than the lines, and lines beyond
    // their end are left unmarked.
    const bool mark = i < matched.size() && matched[i];
    w.open("span", {{"class", mark ? "ln match" : "ln"}});
    // The number has its own span because the style sheet keeps it out of a selection, so code
    // copied from the listing comes without line numbers.
    w.element("span", std::to_string(i + 1), {{"class", "no"}});
    w.text(lines[i]);
    w.close();
    // The line end stands outside the span, which is an inline-block, so that it separates one
    // numbered line from the next.
    w.text("\n");
  }
  w.close();
  w.close();
  w.close();
}

}  // namespace

std::string similarity_page_name(size_t pair) {
  // Pair 0 is "similarity/pair-1.html". The same string is the link on the class page and the path
  // below the output directory, so the two cannot drift apart; as a link it works from a page
  // directly in that directory.
  return "similarity/pair-" + std::to_string(pair + 1) + ".html";
}

void similarity_section(Writer& w, const ClassResults& results) {
  const SimilarityResults& hints = results.similarity;
  // A class that was not compared gets no section at all, whereas one that was compared without
  // finding a pair is told so below.
  if (!hints.checked) return;
  w.open("section", {{"aria-labelledby", "similar-heading"}});
  w.element("h2", "Similar submissions", {{"id", "similar-heading"}});
  w.element("p",
            "Pairs whose database.cpp files share at least " + percent(hints.threshold) +
                " of their fingerprints once names, literals, comments, layout and the order of "
                "functions are set aside" +
                (hints.starter.empty() ? "" : ", the starter code left out") +
                ". A hint for a person to look at, never a verdict: compare the files before "
                "drawing any conclusion.",
            {{"class", "note"}});
  if (hints.pairs.empty()) {
    w.element("p", "No pair of submissions is that similar.");
    // The early return has to close the section itself; the row of closes at the end of the
    // function is not reached.
    w.close();
    return;
  }
  w.open("div", {{"class", "scroll fit"}, {"tabindex", "0"}});
  w.open("table", {{"class", "data pairs"}});
  w.element("caption", plural(hints.pairs.size(), "pair", "pairs") + " at or above the threshold");
  w.open("thead");
  w.open("tr");
  // The headings stand in the order in which the loop below writes its cells, so a column has to
  // be added or moved in both places.
  for (const char* head :
       {"Submission", "Submission", "Shared", "Of the first", "Of the second", "Side by side"}) {
    w.element("th", head, {{"scope", "col"}});
  }
  w.close();
  w.close();
  w.open("tbody");
  for (size_t i = 0; i < hints.pairs.size(); ++i) {
    const SimilarPair& p = hints.pairs[i];
    w.open("tr");
    // The pair refers to its submissions by position, and [] does no range check, so the pairs
    // must belong to this very list of submissions, in its present order.
    w.element("td", results.submissions[p.a].name);
    w.element("td", results.submissions[p.b].name);
    w.element("td", percent(p.share), {{"class", "num"}});
    w.element("td", percent(p.share_a), {{"class", "num"}});
    w.element("td", percent(p.share_b), {{"class", "num"}});
    w.open("td");
    w.element("a", "compare", {{"href", similarity_page_name(i)}});
    w.close();
    w.close();
  }
  // These four closes end tbody, table, the scrolling div and the section, in that order.
  w.close();
  w.close();
  w.close();
  w.close();
}

void similarity_pair_contents(Writer& w, const ClassResults& results, size_t pair) {
  // The three at() calls come before the first output, so a wrong pair number or submission index
  // throws std::out_of_range before this function has written anything.
  const SimilarPair& p = results.similarity.pairs.at(pair);
  const SubmissionResult& a = results.submissions.at(p.a);
  const SubmissionResult& b = results.submissions.at(p.b);
  w.open("nav");
  // Pair pages lie in the similarity folder, one level below the class page.
  w.element("a", "Class results", {{"href", "../index.html"}});
  w.close();
  w.open("header");
  w.element("h1", a.name + " and " + b.name);
  w.element("p",
            "They share " + percent(p.share) + " of the smaller file's fingerprints (" +
                percent(p.share_a) + " of the first's, " + percent(p.share_b) +
                " of the second's). Marked lines are covered by shared fingerprints; "
                "names and literals may differ within them. A hint, never a verdict.",
            {{"class", "lede"}});
  w.close();
  w.open("main", {{"class", "pair"}});
  // The lines to mark are worked out here from the two sources, with the class's starter code
  // passed along. matched.a goes with the first source and matched.b with the second, so swapping
  // the arguments means swapping the listings as well.
  const similarity::MatchedLines matched =
      similarity::matched_lines(a.source, b.source, results.similarity.starter);
  listing(w, a, matched.a);
  listing(w, b, matched.b);
  w.close();
}

}  // namespace dbgrade::page
