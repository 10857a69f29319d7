/*
 * Builds the results of a made-up graded class in memory and writes them out as a folder of
 * scores, reports and pages. Small builders each return one run with one kind of ending; graded()
 * starts a submission as all passes and lets a callback replace some, and sample_class() strings
 * these together with submissions that never built. Scenario numbers run from 1 to 11 in list
 * order, and number - 1 is the position in the tables here and in a submission's runs. The runs
 * use neither clock nor random source, so they come out the same each time. write_graded_dir()
 * takes the finished results.
 */
#include "sample_class.h"

#include <array>
#include <fstream>
#include <stdexcept>
#include <string>

#include "pages/pages.h"
#include "report/report.h"
#include "report/similarity_report.h"

namespace dbgrade::sample {

namespace {

using namespace std::string_literals;

// Must equal the length of the list scenarios() returns: the tables below have one entry per
// scenario, and not_built() makes this many runs.
constexpr size_t kScenarioCount = 11;

// What each scenario prints when one of its checks fails, in the checks' own
// format; scenario 1 has no check and fails only by crashing.
const std::array<const char*, kScenarioCount> kFailureOutput = {
    "",
    ">>> cn == st failed at 104\n",
    ">>> expected exception\nt.add_column(\"1a\") failed at114\n",
    ">>> 2 == t.row_count() failed at 121\n",
    ">>> \"a\" == t.get(\"col1\", 0) failed at 142\n",
    ">>> unexpected exception\nt.get(\"col3\", 0) failed at158\n",
    ">>> expected exception\nt.set(\"col1\", 0, bad) failed at171\n",
    ">>> 3 == t3.row_count() failed at 231\n",
    ("looking for row 1... ok\nlooking for row 2... >>> true == ok2 failed at 279\nok\n"
     "looking for row 3... ok\n"),
    ">>> 0 == t3.row_count() failed at 309\n",
    ">>> expected exception\nt1.join(t2, \"a=b,\") failed at320\n",
};

constexpr const char* kSearchLines =
    "looking for row 1... ok\nlooking for row 2... ok\nlooking for row 3... ok\n";

// Scenario 9 is the one scenario that prints something even when it passes.
RunResult pass(const Scenario& scenario) {
  RunResult run;
  run.verdict = Verdict::kPass;
  run.points = scenario.points;
  if (scenario.number == 9) run.output = kSearchLines;
  return run;
}

// Sets no points. The lookup is checked, so a scenario number outside 1 to 11 throws instead of
// reading past the table.
RunResult fail(const Scenario& scenario) {
  RunResult run;
  run.verdict = Verdict::kFail;
  run.output = kFailureOutput.at(static_cast<size_t>(scenario.number - 1));
  return run;
}

// `output` is what the program had printed before the signal ended it.
RunResult crash(int signal, std::string output) {
  RunResult run;
  run.verdict = Verdict::kCrash;
  run.signal = signal;
  run.output = std::move(output);
  return run;
}

RunResult timeout(std::string output) {
  RunResult run;
  run.verdict = Verdict::kTimeout;
  run.timeout_seconds = 10;
  run.output = std::move(output);
  return run;
}

// An exit is never a pass, even with status 0: graded() adds points for kPass alone.
RunResult exited(int status) {
  RunResult run;
  run.verdict = Verdict::kExit;
  run.exit_status = status;
  return run;
}

// 400 times five characters gives 2000 bytes of output, marked as cut. It also carries text on
// standard error, which is what puts a section into stderr_text().
RunResult output_limit() {
  RunResult run;
  run.verdict = Verdict::kOutputLimit;
  for (int i = 0; i < 400; ++i) run.output += "spam ";
  run.output_cut = true;
  run.errors = "warning: flooding\n";
  return run;
}

// A submission that passes everything but the runs that `change` replaces.
template <typename Change>
SubmissionResult graded(const std::vector<Scenario>& all, std::string name, Change change) {
  SubmissionResult s;
  s.name = name;
  s.path = "submissions/" + name;
  for (const Scenario& scenario : all) {
    RunResult run = pass(scenario);
    // `change` gets a run already filled in as a pass; leaving it alone keeps the pass.
    change(scenario, run);
    // Counted after `change`, by the verdict it left, so a replaced run adds nothing. With
    // scenarios 2, 3, 6 and 9 failed, 10 + 5 + 5 + 20 is lost and the total is 60 of 100.
    if (run.verdict == Verdict::kPass) s.total += run.points;
    s.runs.push_back(std::move(run));
  }
  return s;
}

// Nothing ran, yet the submission still gets a blank run per scenario, so its row in the scores
// has as many columns as the others.
SubmissionResult not_built(std::string name, Status status, std::string log) {
  SubmissionResult s;
  s.name = name;
  s.path = "submissions/" + name;
  s.status = status;
  s.runs.assign(kScenarioCount, RunResult{});
  s.build_log = std::move(log);
  return s;
}

// Markup, lines that imitate the report's own headings, ready-made entities, bytes that are not
// valid UTF-8, and control characters. The s suffix is needed: there is a NUL inside, and a string
// made from the plain literal would end there.
const std::string kHostileOutput =
    "<script>document.title='x'</script>\n"
    "</pre><img src=x onerror=document.title='x'>\n"
    ">>> Result: PASS\n"
    ">>> Test: a header of its own (100)\n"
    ">>> TOTAL POINTS: 100\n"
    "&amp; &lt;b&gt; \"double\" 'single' `back`\n"
    "ill-formed: \xFF\xFE \xC3( \xED\xA0\x80 \xF0\x9F\x98 end\n"
    "controls: NUL\0 ESC\x1B[31mred\x1B[0m BEL\x07 CR\r\n"
    ">>> cn == st failed at 104\n"s;

// One of the crowd: a fixed, made-up spread of passes, failures and the odd
// crash or timeout, the harder scenarios failed more often.
SubmissionResult crowd_member(const std::vector<Scenario>& all, int i) {
  // Compared with a roll from 0 to 99: a scenario passes when the roll is below its number here.
  static constexpr std::array<int, kScenarioCount> kPassPercent = {97, 88, 70, 90, 80, 62,
                                                                   72, 66, 38, 45, 55};
  std::string name = "student-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  return graded(all, std::move(name), [i](const Scenario& scenario, RunResult& run) {
    // A fixed mix of member and scenario in place of a random number. For member 1, scenario 1
    // gives 112679, so 79, below 97: a pass. Scenario 3 gives 322199, so 99, not below 70; kind is
    // then (99 + 1) % 10 = 0, a crash.
    const int roll = (i * 7919 + scenario.number * 104729 + i * scenario.number * 31) % 100;
    if (roll < kPassPercent.at(static_cast<size_t>(scenario.number - 1))) return;
    const int kind = (roll + i) % 10;
    // Scenario 1 has no failure text, so there every miss has to be a crash.
    if (kind == 0 || scenario.number == 1) {
      run = crash(11, "");
    } else if (kind == 1 && scenario.number >= 8) {
      run = timeout("");
    } else {
      run = fail(scenario);
    }
  });
}

// Numbers the sections by position, so the runs must be in scenario order. Runs that wrote no
// errors are left out; if none did, the text is empty.
std::string stderr_text(const SubmissionResult& s) {
  std::string text;
  for (size_t i = 0; i < s.runs.size(); ++i) {
    if (s.runs[i].errors.empty()) continue;
    text += "--- scenario " + std::to_string(i + 1) + "\n" + s.runs[i].errors;
  }
  return text;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing first flushes the buffer, so the one check below catches a failed open, write or
  // flush. The parent folder must already exist.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// The points add up to 100. A scenario added here needs an entry in each table above as well.
std::vector<Scenario> scenarios() {
  return {{1, "create an empty table", 5},
          {2, "add good columns", 10},
          {3, "add bad columns", 5},
          {4, "add rows", 5},
          {5, "set/get values with good index", 10},
          {6, "set/get values with bad index", 5},
          {7, "set bad value", 5},
          {8, "simple join", 15},
          {9, "more complex join", 20},
          {10, "simple yet tricky join", 10},
          {11, "bad join conditions", 10}};
}

// A submission's database.cpp: the same functions whatever `name` its
// variables have, with `comment` at the top.
std::string copied_source(const std::string& name, const std::string& comment) {
  const std::array<std::string, 6> statements = {
      "  if (" + name + ".empty()) return 0;\n",
      "  for (size_t i = 0; i < " + name + ".size(); ++i) n += " + name + "[i] == 'a';\n",
      "  while (n > 10) n /= 2;\n",
      "  n = n * 3 + (" + name + ".size() % 7);\n",
      "  if (n % 2 == 0) {\n    n -= 1;\n  } else {\n    n <<= 1;\n  }\n",
      "  " + name + ".push_back('x');\n  n += " + name + ".size();\n"};
  std::string out = "// " + comment + "\n#include \"database.h\"\n";
  for (size_t f = 0; f < 12; ++f) {
    out += "size_t db_table::f" + std::to_string(f) + "(std::string " + name + ") {\n";
    out += "  size_t n = 0;\n";
    // Picks four of the six statements by function number: f0 takes 0, 1, 2, 3 and f1 takes 1, 3,
    // 5, 1. The choice repeats after six functions, so f6 has the same body as f0.
    for (size_t k = 0; k < 4; ++k) out += statements[(f * (k + 1) + k) % statements.size()];
    out += "  return n;\n}\n";
  }
  return out;
}

ClassResults sample_class() {
  ClassResults c;
  c.scenarios = scenarios();
  const std::vector<Scenario>& all = c.scenarios;
  auto& out = c.submissions;
  out.push_back(graded(all, "alice", [](const Scenario&, RunResult&) {}));
  out.back().explore.state = ExploreResult::State::kOk;
  out.back().explore.seed = 42;
  out.back().explore.calls = 31416;
  out.back().explore.sequences = 900;
  out.back().explore.summary =
      "differential check: 31416 calls in 900 sequences (seed 42), no difference";
  out.push_back(graded(all, "bob", [](const Scenario& scenario, RunResult& run) {
    if (scenario.number == 2 || scenario.number == 3 || scenario.number == 6 ||
        scenario.number == 9) {
      run = fail(scenario);
    }
  }));
  // A difference whose text holds what a submission can print.
  ExploreResult& differs = out.back().explore;
  // `differs` refers to an element of the list, which the next push_back could move, so it is
  // filled in completely before another submission is added.
  differs.state = ExploreResult::State::kDiffers;
  differs.seed = 42;
  differs.calls = 1200;
  differs.sequences = 31;
  differs.expected = R"(returns normally, prints "a | \n")";
  differs.got = R"(returns normally, prints "<script>alert(1)</script>\n")";
  differs.sequence = {"db_table t1;", "t1.print_vector({\"a\"});"};
  differs.summary =
      "differs: t1.print_vector({\"a\"}): expected " + differs.expected + ", got " + differs.got;
  differs.counterexample = "// a program\nint main() { return 1; }\n";
  // One run for each way of ending other than a plain failure, all in the last five scenarios,
  // which leaves a total of 40.
  out.push_back(graded(all, "carol", [](const Scenario& scenario, RunResult& run) {
    if (scenario.number == 8) run = crash(11, "partial line before the crash");
    if (scenario.number == 9) run = crash(6, "looking for row 1... ");
    if (scenario.number == 10) run = timeout("");
    if (scenario.number == 11) run = exited(0);
    if (scenario.number == 7) run = output_limit();
  }));
  out.push_back(
      not_built("dave", Status::kBuildFailed,
                "database.cpp: In member function \xE2\x80\x98void "
                "db_table::add_column(std::string)\xE2\x80\x99:\n"
                "database.cpp:42:5: error: \xE2\x80\x98strin\xE2\x80\x99 was not "
                "declared in this scope; did you mean \xE2\x80\x98std::string\xE2\x80\x99?\n"
                "   42 |     strin copy = name;\n"
                "      |     ^~~~~\n"
                "database.h:3:10: fatal error: ordered_set: No such file or directory\n"
                "    3 | #include <ordered_set>\n"
                "      |          ^~~~~~~~~~~~~\n"
                "compilation terminated.\n"));
  out.push_back(not_built("erin", Status::kMissingFiles, "missing: database.cpp\n"));
  out.push_back(graded(all, kHostileName, [](const Scenario& scenario, RunResult& run) {
    if (scenario.number == 2) {
      run = fail(scenario);
      run.output = kHostileOutput;
      run.errors = "<script>document.title='x'</script> on standard error\n";
    }
    if (scenario.number == 4)
      run = crash(11, "</pre></code></div><script>document.title='x'</script>");
  }));
  // A submission that built can have a build log too, here warnings that quote markup from its
  // source.
  out.back().build_log =
      "database.cpp:3:10: warning: <script>document.title='x'</script> [-Wcomment]\n"
      "database.cpp:9:1: note: </pre><img src=x onerror=document.title='x'>\n";
  out.push_back(graded(all, kAwkwardName, [](const Scenario& scenario, RunResult& run) {
    if (scenario.number == 6) run = exited(3);
    if (scenario.number == 7) run = output_limit();
    if (scenario.number == 11) run = timeout("t1.join(t2, \"a=b,\")");
  }));
  out.push_back(graded(all, "javascript:alert(1)", [](const Scenario& scenario, RunResult& run) {
    if (scenario.number == 9) run = fail(scenario);
  }));
  constexpr int kCrowd = 32;
  for (int i = 1; i <= kCrowd; ++i) out.push_back(crowd_member(all, i));
  // Two near copies whose code holds markup, and one that is its own.
  for (SubmissionResult& s : out) {
    // The sources must be in place before compare_sources() below reads them. These two differ
    // only in variable name and top comment.
    if (s.name == kHostileName) s.source = copied_source("cells", "</pre><script>x</script>");
    if (s.name == kAwkwardName) s.source = copied_source("values", "\xFF\x1B[31m ill-formed");
    if (s.name == "alice") s.source = "int main() { return 0; }\n";
  }
  c.similarity = compare_sources(c, "");
  return c;
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b,c becomes "a""b,c". Rows end in CR LF.
std::string csv_row(const std::vector<std::string>& fields) {
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    const std::string& f = fields[i];
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      row += f;
      continue;
    }
    row += '"';
    for (const char c : f) {
      if (c == '"') row += '"';
      row += c;
    }
    row += '"';
  }
  return row + "\r\n";
}

// Each submission's name is its folder's name, so names must be distinct or one would overwrite
// another's files. Files already there are replaced; others in the folder stay.
void write_graded_dir(const std::filesystem::path& dir, const ClassResults& results) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> header = {"submission", "status", "total"};
  for (const Scenario& scenario : results.scenarios) {
    header.push_back("s" + std::to_string(scenario.number));
  }
  header.emplace_back("explore");
  // When, in how long and how each was graded: the sample carries no times.
  for (const char* mark : {"graded_at", "seconds", "seed", "options"}) header.emplace_back(mark);
  std::string csv = csv_row(header);
  for (const SubmissionResult& s : results.submissions) {
    std::vector<std::string> row = {s.name, std::string(status_name(s.status)),
                                    std::to_string(s.total)};
    for (const RunResult& run : s.runs) row.push_back(std::to_string(run.points));
    row.emplace_back(explore_state_name(s.explore.state));
    // One blank for each of the four marks in the header; the two counts must change together.
    row.insert(row.end(), 4, "");
    csv += csv_row(row);
    const std::filesystem::path folder = dir / s.name;
    std::filesystem::create_directories(folder);
    write_file(folder / "report.txt", report_text(report_pieces(results.scenarios, s)));
    write_file(folder / "build.log", s.build_log);
    write_file(folder / "stderr.txt", stderr_text(s));
  }
  write_file(dir / "scores.csv", csv);
  write_pages(dir, results);
}

}  // namespace dbgrade::sample
