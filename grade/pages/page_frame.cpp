/*
 * Writes the frame that the pages share and the small pieces of text and class names they have in
 * common. begin_page() leaves html and body open, the caller adds its content through the same
 * Writer, and end_page() closes the two. The Writer's open elements are the state between those
 * calls: the content must have closed all it opened, because close() takes no element name. The
 * nonce given to begin_page() goes into both the policy and the style element, and a script
 * written later must carry the same one. Class names built here from verdicts have to match the
 * selectors in the style sheet.
 */
#include "pages/page_frame.h"

#include <algorithm>

#include "model/policy.h"

namespace dbgrade::page {

using html::Writer;

namespace {

// clang-format off
constexpr std::string_view kStyle = R"css(
:root{color-scheme:light;--ink:#1d232a;--muted:#55606c;--line:#d6dce2;--bg:#f5f6f8;--card:#fff;--accent:#1f5fa8}
*{box-sizing:border-box}
body{margin:0;padding-bottom:32px;font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:var(--ink);background:var(--bg)}
header,main,nav{max-width:1240px;margin:0 auto;padding:0 16px}
nav{padding-top:12px}
h1{font-size:1.6rem;line-height:1.25;margin:16px 0 6px;overflow-wrap:anywhere}
h2{font-size:1.2rem;margin:28px 0 10px}
a{color:var(--accent)}
a:focus-visible,button:focus-visible,.scroll:focus-visible{outline:3px solid #f0a500;outline-offset:2px}
.lede{color:var(--muted);margin:0 0 12px}
.figures{display:flex;flex-wrap:wrap;gap:8px;margin:0}
.figures div{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:4px 12px;min-width:6.5em}
.figures dt{font-size:.8rem;color:var(--muted)}
.figures dd{margin:0;font-size:1.25rem;font-weight:600;font-variant-numeric:tabular-nums}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,440px),1fr));gap:16px;align-items:start}
figure{margin:0;background:var(--card);border:1px solid var(--line);border-radius:8px;padding:12px;min-width:0}
figcaption{font-weight:600;margin:0 0 4px}
.note{color:var(--muted);font-size:.88rem;margin:0 0 8px}
svg.chart{display:block;width:100%;height:auto;max-width:560px}
.chart text{font-size:13px;fill:#374151}
.chart .axis-title{font-size:13px;font-weight:600;fill:#1d232a}
.chart .value{font-size:12px;fill:#1d232a}
.chart .grid{stroke:#e5e9ee}
.chart .axis{stroke:#5b6470}
.chart .bar{fill:#2f6db5}
.chart .bar.low{fill:#d9822b}
.scroll{position:relative;overflow-x:auto;max-width:100%;background:var(--card);border:1px solid var(--line);border-radius:8px}
figure .scroll{margin-top:10px;border-radius:6px}
.data{font-size:.86rem}
.data th,.data td{padding:3px 6px}
table{border-collapse:collapse;min-width:100%}
caption{text-align:left;padding:8px 10px;color:var(--muted);font-size:.9rem}
.scroll caption{position:sticky;left:0;max-width:calc(100vw - 34px)}
.fit{width:fit-content}
.steps th[scope=row]{white-space:normal}
th,td{padding:4px 7px;border-top:1px solid var(--line);text-align:left;white-space:nowrap;vertical-align:middle}
thead th{background:#eef1f5;font-weight:600;vertical-align:bottom;border-top:0}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
.sub{display:block;font-weight:400;font-size:.75rem;color:var(--muted)}
.late{display:inline-block;margin-left:.4em;padding:0 .3em;font-size:.7rem;font-weight:700;color:#8a3b00;border:1px solid currentColor;border-radius:3px}
.sr-only{position:absolute;width:1px;height:1px;margin:-1px;padding:0;border:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
th button{font:inherit;font-weight:600;color:inherit;text-align:inherit;background:none;border:0;padding:0;cursor:pointer}
th button::after{content:" \2195";color:#8a949f}
th[aria-sort=ascending] button::after{content:" \25B2";color:inherit}
th[aria-sort=descending] button::after{content:" \25BC";color:inherit}
.scores th[scope=row]{position:sticky;left:0;z-index:1;background:var(--card);white-space:normal;min-width:9em;max-width:16em;overflow-wrap:anywhere;font-weight:600;box-shadow:1px 0 0 var(--line)}
.scores thead th:first-child{position:sticky;left:0;z-index:2;box-shadow:1px 0 0 var(--line)}
.scores tbody tr:hover td,.scores tbody tr:hover th{filter:brightness(.96)}
.v{text-align:center;white-space:normal;font-size:.72rem;font-weight:700;line-height:1.3;padding:4px 5px}
.v .pts{display:block;font-weight:400;font-size:.78rem}
.v-pass{background:#dcf2e3;color:#14532d}
.v-fail{background:#fde2de;color:#8b1a10}
.v-crash{background:#efdcfa;color:#5b1a86}
.v-exit{background:#fde8cc;color:#733a00}
.v-timeout{background:#fff0b8;color:#5f4500}
.v-output-limit{background:#dfe6ff;color:#1e3a8a}
.v-not-built{background:#eceef1;color:#47505c}
.check-unfinished{background:#fff0b8;color:#5f4500}
.check-error{background:#efdcfa;color:#5b1a86;font-weight:700}
.st-build-failed,.st-missing-files{color:#8b1a10;font-weight:600}
.total{font-weight:700}
.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px;margin:8px 0}
.facts dt{color:var(--muted)}
.facts dd{margin:0;overflow-wrap:anywhere}
.files{margin:8px 0 0}
.legend{display:flex;flex-wrap:wrap;gap:6px 18px;padding:0;margin:0 0 10px;list-style:none;font-size:.9rem}
pre{margin:0;padding:10px 14px;font:13px/1.5 ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;tab-size:8;width:max-content;min-width:100%}
.own{font-weight:700;color:#1e3a5f}
pre .head{display:inline-block;min-width:100%;margin-top:6px;padding:0 6px;background:#e6edf6;border-left:4px solid var(--accent)}
pre .head:target{background:#fff0b8}
pre .result-pass{color:#14532d}
pre .result-fail{color:#8b1a10}
pre .final{font-size:1.05em}
.failure{color:#8b1a10;background:#fde7e4;text-decoration:underline wavy #d9534f;text-underline-offset:3px}
.marker{font-weight:700;color:#5b1a86;background:#f1e1fb;outline:1px solid #b27bd6}
details{margin-top:10px}
summary{cursor:pointer;font-weight:600}
main.pair{max-width:none;display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,520px),1fr));gap:16px}
.side pre .ln{display:inline-block;min-width:100%}
.side pre .match{background:#fff0b8}
.side pre .no{display:inline-block;min-width:3.5em;color:var(--muted);user-select:none}
)css";
// clang-format on

std::string content_security_policy(std::string_view nonce) {
  // The single quotes belong to the policy's syntax; without them a browser would read the word as
  // a host. The nonce goes in unchanged, so it must hold no quote, space or semicolon, which the
  // hex digits of fresh_nonce() satisfy.
  const std::string source = "'nonce-" + std::string(nonce) + "'";
  // default-src covers the kinds of load that have no directive of their own, such as images and
  // fonts. base-uri and form-action do not fall back to it and so are listed. With only a nonce as
  // style and script source, style="" attributes and inline event handlers have no effect, so page
  // contents must use classes and the marked script.
  return "default-src 'none'; style-src " + source + "; script-src " + source +
         "; base-uri 'none'; form-action 'none'";
}

}  // namespace

std::string plural(size_t n, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular, so zero pairs reads "0 pairs". Both forms come from the
  // caller, and no ending is added here.
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

int max_total(const ClassResults& results) {
  // The sum is left to possible_points(), so the pages hold no second rule for the maximum printed
  // after a total.
  return possible_points(results);
}

std::string verdict_class(Verdict verdict) {
  std::string name(verdict_name(verdict));
  // NOT_BUILT becomes not-built and so gives "v v-not-built", which the style sheet has a rule
  // for. Comparing with plain ASCII ranges keeps the locale out of the result. A verdict whose
  // name has no rule in kStyle would still get the layout of .v but no colour of its own.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return "v v-" + name;
}

void verdict_text(Writer& w, Verdict verdict) {
  std::string_view name = verdict_name(verdict);
  // NOT_BUILT is cut at 3: "NOT_" is written, then the break place, and "BUILT" is left for the
  // call after the loop. The search is repeated each round because remove_prefix() moves the start
  // of the name. A name without '_' skips the loop and is written whole.
  for (size_t cut = name.find('_'); cut != std::string_view::npos; cut = name.find('_')) {
    w.text(name.substr(0, cut + 1));
    w.empty("wbr");
    name.remove_prefix(cut + 1);
  }
  w.text(name);
}

void begin_page(Writer& w, std::string_view title, std::string_view nonce) {
  // The doctype has to be the first thing in the page, or browsers lay it out in quirks mode.
  w.markup("<!DOCTYPE html>\n");
  w.open("html", {{"lang", "en"}});
  w.open("head");
  // Browsers look for the encoding in the first 1024 bytes, so this stands ahead of the title,
  // which holds non-ASCII characters, and of the long style sheet.
  w.empty("meta", {{"charset", "utf-8"}});
  // A policy given in a meta element does not govern what precedes it, so it must stay above the
  // style element and the body.
  w.empty("meta",
          {{"http-equiv", "Content-Security-Policy"}, {"content", content_security_policy(nonce)}});
  w.empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
  // Following a link out of the page then does not send the page's address, which for a report
  // contains the submission's name.
  w.empty("meta", {{"name", "referrer"}, {"content", "no-referrer"}});
  w.element("title", title);
  w.open("style", {{"nonce", nonce}});
  // The sheet is written as markup because HTML does not decode character references inside style;
  // escaped quotes would break the font names and the content values.
  w.markup(kStyle);
  w.close();
  // The close before this one ended style; this one ends head, which must happen before body is
  // opened.
  w.close();
  w.markup("\n");
  w.open("body");
}

void end_page(Writer& w) {
  w.close();  // body
  w.close();  // html
  w.markup("\n");
}

}  // namespace dbgrade::page
