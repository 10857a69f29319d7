// What dbtable-grade shows on a terminal: submission names made safe and
// measured in columns, the summary table, and the progress lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "report/outputs.h"
#include "report/terminal_text.h"

namespace {

using dbgrade::ClassResults;
using dbgrade::ExploreResult;
using dbgrade::Progress;
using dbgrade::SubmissionResult;

struct NameCase {
  const char* label;
  std::string name;
  std::string shown;
  size_t width;
};

TEST(TerminalText, NamesAreShownSafelyAndMeasuredInColumns) {
  const std::vector<NameCase> cases = {
      {"ascii", "alice", "alice", 5},
      {"an accented letter takes one column", "Ren\xC3\xA9", "Ren\xC3\xA9", 4},
      {"a combining accent takes none", "Rene\xCC\x81", "Rene\xCC\x81", 4},
      {"a CJK character takes two", "\xE7\x8E\x8B", "\xE7\x8E\x8B", 2},
      {"an escape sequence is defused", "a\x1b[31mb", "a?[31mb", 7},
      {"carriage return and delete", "b\rc\x7f", "b?c?", 4},
      {"a C1 control (U+009B, CSI)",
       "x\xC2\x9B"
       "2J",
       "x?2J", 4},
      {"a right-to-left override",
       "ab\xE2\x80\xAE"
       "cd",
       "ab?cd", 5},
      {"a stray continuation byte", "a\x80z", "a?z", 3},
      {"an overlong encoding of '/'", "\xC0\xAF", "??", 2},
      {"a sequence cut short", "ok\xE2\x82", "ok??", 4},
      {"a surrogate", "\xED\xA0\x80", "???", 3},
  };
  for (const NameCase& c : cases) {
    const std::string shown = dbgrade::printable(c.name);
    EXPECT_EQ(shown, c.shown) << c.label;
    EXPECT_EQ(dbgrade::display_width(shown), c.width) << c.label;
  }
}

// What a submission's program printed keeps its lines and tabs, and loses
// every other control, C1 included.
TEST(TerminalText, PrintedLinesKeepTheirEndsAndLoseEveryOtherControl) {
  EXPECT_EQ(dbgrade::printable_lines("a\tb\nc\x1b]0;t\x07\n"), "a\tb\nc?]0;t?\n");
  EXPECT_EQ(dbgrade::printable_lines("\xC2\x9B"
                                     "2J\xC2\x9D"
                                     "0;t\r\n"),
            "?2J?0;t?\n");
  EXPECT_EQ(dbgrade::printable("a\nb\tc"), "a?b?c");
}

TEST(TerminalText, FittingPadsAndCutsByColumnsNotBytes) {
  EXPECT_EQ(dbgrade::fit_columns("Ren\xC3\xA9", 6), "Ren\xC3\xA9  ");
  EXPECT_EQ(dbgrade::fit_columns("7", 3, true), "  7");
  EXPECT_EQ(dbgrade::fit_columns("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9~");
  // A wide character that would straddle the cut is left out whole.
  EXPECT_EQ(dbgrade::fit_columns("a\xE7\x8E\x8B\xE7\x8E\x8B", 4), "a\xE7\x8E\x8B~");
}

SubmissionResult graded(const std::string& name, int total, ExploreResult::State check) {
  SubmissionResult s;
  s.name = name;
  s.total = total;
  s.explore.state = check;
  return s;
}

TEST(SummaryTable, ShowsTheChecksResultAndLinesUpAccentedNames) {
  ClassResults results;
  results.submissions = {graded("Ren\xC3\xA9", 100, ExploreResult::State::kDiffers),
                         graded("alice", 100, ExploreResult::State::kOk),
                         graded("\xE7\x8E\x8B\xE4\xBC\x9F", 90, ExploreResult::State::kNotRun)};
  const std::string table = dbgrade::summary_table(results);
  std::vector<std::string> lines;
  for (size_t start = 0, end = 0; (end = table.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(table.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4U) << table;
  EXPECT_NE(lines[0].find("check"), std::string::npos) << table;
  EXPECT_NE(lines[1].find(" differs"), std::string::npos) << table;
  EXPECT_NE(lines[2].find(" ok"), std::string::npos) << table;
  // Every row is as wide on screen as the header, whatever its name.
  for (const std::string& line : lines) {
    EXPECT_EQ(dbgrade::display_width(line), dbgrade::display_width(lines[0])) << line;
  }
  // The check's column starts in the same screen column on every row.
  const size_t column = dbgrade::display_width(lines[0].substr(0, lines[0].find("check")));
  const size_t renes = dbgrade::display_width(lines[1].substr(0, lines[1].find("differs")));
  EXPECT_EQ(renes, column) << table;
}

// What a Progress writes, through a file in memory, on a clock the test moves.
class ProgressOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = open_memstream(&buffer_, &size_);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
  }
  std::string written() {
    std::fflush(file_);
    return {buffer_, size_};
  }
  // Grades three submissions, two at a time, 10 s apart.
  std::string run(Progress::Mode mode) {
    Progress progress(file_, 3, mode, [this] { return now_; });
    progress.started(0);
    progress.started(1);
    now_ = 10;
    progress.finished(0, graded("alice", 100, ExploreResult::State::kOk));
    progress.started(2);
    now_ = 20;
    progress.finished(1, graded("bob", 95, ExploreResult::State::kDiffers));
    now_ = 30;
    progress.finished(2, graded("carol", 50, ExploreResult::State::kOk));
    progress.done();
    return written();
  }

  FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  double now_ = 0;
};

TEST_F(ProgressOutput, ALogGetsALinePerSubmissionWithItsTimeAndNoProgressLine) {
  const std::string out = run(Progress::Mode::kLines);
  EXPECT_EQ(out,
            "dbtable-grade: [1/3] alice: graded, 100 points, check ok, 10.0 s\n"
            "dbtable-grade: [2/3] bob: graded, 95 points, check differs, 20.0 s\n"
            "dbtable-grade: [3/3] carol: graded, 50 points, check ok, 20.0 s\n");
}

TEST_F(ProgressOutput, ATerminalAlsoGetsTheCountRunningAndTimeLeft) {
  const std::string out = run(Progress::Mode::kLive);
  EXPECT_NE(out.find("0/3 done, 2 running"), std::string::npos) << out;
  // One done in 10 s: two more at that pace.
  EXPECT_NE(out.find("1/3 done, 2 running, about 20.0 s left"), std::string::npos) << out;
  EXPECT_NE(out.find("2/3 done, 1 running, about 10.0 s left"), std::string::npos) << out;
  EXPECT_NE(out.find("[2/3] bob: graded, 95 points, check differs, 20.0 s\n"), std::string::npos)
      << out;
  // The progress line is cleared at the end, and no line is left half written.
  EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K");
}

TEST_F(ProgressOutput, QuietWritesNothing) {
  EXPECT_EQ(run(Progress::Mode::kQuiet), "");
}

TEST(ProgressMode, QuietWinsAndAPipeIsNoTerminal) {
  std::array<int, 2> fds{};
  ASSERT_EQ(pipe(fds.data()), 0);
  EXPECT_EQ(Progress::mode_for(fds[1], false), Progress::Mode::kLines);
  EXPECT_EQ(Progress::mode_for(fds[1], true), Progress::Mode::kQuiet);
  close(fds[0]);
  close(fds[1]);
}

TEST(ProgressDuration, ShortTimesInTenthsLongOnesInMinutes) {
  EXPECT_EQ(Progress::duration(0.04), "0.0 s");
  EXPECT_EQ(Progress::duration(12.34), "12.3 s");
  EXPECT_EQ(Progress::duration(245), "4 min 05 s");
}

}  // namespace
