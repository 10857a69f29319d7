// The check itself: the project's own library never differs from itself;
// a library that breaks, lacks a member or answers otherwise is reported
// with a shrunk sequence; the same seed gives the same finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "explore/check.h"
#include "explore/counterexample.h"
#include "faults.h"
#include "report/report.h"
#include "support.h"

namespace {

using dbgrade::ExploreResult;
using dbgrade::explore::check;
using dbgrade::explore::CheckSettings;
using dbgrade::explore::Difference;
using dbgrade::explore::Ending;
using dbgrade::explore::Finding;
using dbgrade::explore::LibraryFactory;
using dbgrade::explore::Observed;
using dbgrade::explore::to_result;
using dbgrade::wire::Call;
using dbgrade::wire::Op;
using dbgrade::wire::Thrown;

// A call of `op` on table `table`.
Call call(Op op, dbgrade::wire::Handle table, std::vector<std::string> text = {},
          uint64_t number = 0) {
  Call c;
  c.op = op;
  c.table = table;
  c.text = std::move(text);
  c.number = number;
  return c;
}

CheckSettings sequences(uint64_t seed, size_t count) {
  CheckSettings s;
  s.seed = seed;
  s.seconds = 600;
  s.max_sequences = count;
  return s;
}

TEST(Check, OwnLibraryNeverDiffers) {
  for (const bool decisions : {false, true}) {
    for (uint64_t seed = 1; seed <= 50; ++seed) {
      CheckSettings s = sequences(seed, 150);
      s.generator.decisions = decisions;
      const Finding f = check(explore_test::own_library(), s);
      EXPECT_FALSE(f.found) << "seed " << seed << ": " << to_result(f).summary;
      EXPECT_EQ(f.sequences, 150U);
      EXPECT_GT(f.calls, 150U * 10);
    }
  }
}

TEST(Check, SaysOneCallAndOneSequenceInTheSingular) {
  // Sequence 0 is 12 calls long; a library that differs nowhere still takes
  // them all. A cap of a day stops nothing.
  CheckSettings s = sequences(42, 1);
  const Finding f = check(explore_test::own_library(), s);
  EXPECT_EQ(to_result(f).summary.find(" 1 sequences"), std::string::npos);
  EXPECT_NE(to_result(f).summary.find(" in 1 sequence (seed 42)"), std::string::npos)
      << to_result(f).summary;
  dbgrade::ExploreResult one = to_result(f);
  one.calls = 1;
  one.state = ExploreResult::State::kDiffers;
  one.summary = "differs: x";
  EXPECT_EQ(dbgrade::explore_section(one).rfind("\ndifferential check: 1 call in 1 sequence", 0),
            0U)
      << dbgrade::explore_section(one);
}

TEST(Check, ReportsNoDifferenceWithItsCounts) {
  const Finding f = check(explore_test::own_library(), sequences(42, 10));
  const ExploreResult r = to_result(f);
  EXPECT_EQ(r.state, ExploreResult::State::kOk);
  EXPECT_EQ(r.seed, 42U);
  EXPECT_EQ(r.sequences, 10U);
  EXPECT_EQ(r.summary, "differential check: " + std::to_string(f.calls) +
                           " calls in 10 sequences (seed 42), no difference");
  EXPECT_TRUE(r.counterexample.empty());
}

TEST(Check, TheSameSeedGivesTheSameFinding) {
  const auto& fault = explore_faults::faults().front();
  const auto subject = [&fault] { return fault.make(); };
  const Finding a = check(subject, sequences(7, 300));
  const Finding b = check(subject, sequences(7, 300));
  ASSERT_TRUE(a.found && b.found);
  EXPECT_TRUE(a.found->calls == b.found->calls);
  EXPECT_EQ(a.calls, b.calls);
  EXPECT_EQ(a.sequences, b.sequences);
  EXPECT_EQ(to_result(a).counterexample, to_result(b).counterexample);
}

// Checks on several threads at once, as dbtable-grade runs them, give what
// one check alone gives, byte for byte.
TEST(Check, ChecksOnSeveralThreadsGiveWhatOneAloneGives) {
  std::vector<std::string> alone;
  const auto& all = explore_faults::faults();
  const size_t count = std::min<size_t>(all.size(), 6);
  for (size_t i = 0; i < count; ++i) {
    const auto subject = [&f = all[i]] { return f.make(); };
    const ExploreResult r = to_result(check(subject, sequences(11, 200)));
    alone.push_back(r.summary + "\n" + r.counterexample);
  }
  std::vector<std::string> together(count);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      const auto subject = [&f = all[i]] { return f.make(); };
      const ExploreResult r = to_result(check(subject, sequences(11, 200)));
      together[i] = r.summary + "\n" + r.counterexample;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(together, alone);
}

// A cap far below what the work takes stops the check, which then has no
// verdict: never "ok", whatever it had seen.
TEST(Check, ACheckStoppedByTheCapIsUnfinishedNeverOk) {
  for (const bool faulty : {false, true}) {
    SCOPED_TRACE(faulty ? "a faulty library" : "the own library");
    CheckSettings s = sequences(5, 1000000);
    s.seconds = 0.001;
    const auto& fault = explore_faults::faults().front();
    // Each library takes longer to start than the whole cap.
    const dbgrade::explore::LibraryFactory subject =
        [faulty, &fault]() -> std::unique_ptr<dbgrade::explore::Library> {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (faulty) return fault.make();
      return explore_test::own_library()();
    };
    const Finding f = check(subject, s);
    EXPECT_TRUE(f.unfinished);
    const ExploreResult r = to_result(f);
    EXPECT_EQ(r.state, ExploreResult::State::kUnfinished);
    EXPECT_EQ(r.summary.rfind("differential check: unfinished: stopped by the cap of 0.001 s", 0),
              0U)
        << r.summary;
    EXPECT_TRUE(r.counterexample.empty());
  }
}

// A library the grader cannot start (its factory throws, on the second try
// too) ends the check with the grader's error, not with a verdict; one
// that fails once is tried again and checked as usual.
TEST(Check, ALibraryTheGraderCannotStartIsAnErrorNotAVerdict) {
  const dbgrade::explore::LibraryFactory never =
      []() -> std::unique_ptr<dbgrade::explore::Library> {
    throw std::runtime_error("cannot start the host: Text file busy");
  };
  const Finding f = check(never, sequences(3, 10));
  const ExploreResult r = to_result(f);
  EXPECT_EQ(r.state, ExploreResult::State::kError);
  EXPECT_EQ(r.error, "cannot start the host: Text file busy");
  EXPECT_NE(r.summary.find("grading error"), std::string::npos) << r.summary;

  auto failures = std::make_shared<int>(0);
  const dbgrade::explore::LibraryFactory once =
      [failures]() -> std::unique_ptr<dbgrade::explore::Library> {
    if ((*failures)++ == 0) throw std::runtime_error("cannot start the host: Text file busy");
    return explore_test::own_library()();
  };
  EXPECT_EQ(to_result(check(once, sequences(3, 10))).state, ExploreResult::State::kOk);
}

// A library whose answers are right or wrong at random: its counterexample
// is replayed on fresh libraries, and the verdict says how often it showed
// the difference again instead of presenting it as sure.
TEST(Check, ADifferenceThatComesAndGoesSaysHowOftenItWasReproduced) {
  const auto coin = std::make_shared<std::mt19937_64>(std::random_device{}());
  const auto subject =
      explore_test::altered(explore_test::own_library(),
                            [coin](const Call& call, Observed& got) -> std::optional<Ending> {
                              if (call.op == Op::kRowCount && ((*coin)() & 1U) != 0)
                                got.answer.size += 1;
                              return std::nullopt;
                            });
  // 20 replays: all 20 alike by chance is one in half a million.
  CheckSettings s = sequences(3, 300);
  s.reproductions = 20;
  const Finding f = check(subject, s);
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.reproductions, 20U);
  EXPECT_GT(f.reproduced, 0U);
  EXPECT_LT(f.reproduced, 20U);
  const ExploreResult r = to_result(f);
  EXPECT_EQ(r.summary.rfind(
                "differs, reproduced in " + std::to_string(f.reproduced) + " of 20 replays: ", 0),
            0U)
      << r.summary;
  EXPECT_NE(r.counterexample.find("depend on time or chance"), std::string::npos);

  // A library that always differs says nothing of it.
  const auto& fault = explore_faults::faults().front();
  const ExploreResult sure = to_result(check([&fault] { return fault.make(); }, s));
  EXPECT_EQ(sure.summary.rfind("differs: ", 0), 0U) << sure.summary;
  EXPECT_EQ(sure.replays, 20U);
  EXPECT_EQ(sure.reproduced, 20U);
}

// Shrinking replays its candidates on one library in turn; a library whose
// answers depend on what it was given before must not be shrunk to calls
// that differ only after others: what it finds is what a fresh library
// shows.
TEST(Check, ALibraryWornByEarlierCallsIsShrunkToWhatAFreshOneShows) {
  constexpr size_t kWear = 40;  // calls a library answers right, then row_count is off by one
  const LibraryFactory worn = [] {
    auto answered = std::make_shared<size_t>(0);
    return std::make_unique<explore_test::Altered>(
        std::make_unique<dbgrade::explore::Oracle>(),
        [answered](const Call& call, Observed& got) -> std::optional<Ending> {
          if (++*answered > kWear && call.op == Op::kRowCount) got.answer.size += 1;
          return std::nullopt;
        });
  };
  Call make;
  make.op = Op::kNew;
  make.result = 1;
  std::vector<Call> calls = {make, call(Op::kAddColumn, 1, {"a"})};
  calls.insert(calls.end(), kWear + 5, call(Op::kAddRow, 1));
  calls.push_back(call(Op::kRowCount, 1));
  const auto failing = dbgrade::explore::replay(calls, worn, {});
  ASSERT_TRUE(failing.difference);

  const auto shrunk = dbgrade::explore::shrink(failing, worn, {}, 4000, 600, nullptr, nullptr);
  ASSERT_TRUE(shrunk.difference);
  EXPECT_EQ(shrunk.calls.size(), kWear + 1) << "the fewest calls a fresh library differs after";
  const auto again = dbgrade::explore::replay(shrunk.calls, worn, {});
  ASSERT_TRUE(again.difference);
  EXPECT_EQ(again.difference->index + 1, shrunk.calls.size());
}

// A library whose process breaks at a call: each way of breaking is the
// check's result, shrunk like any other difference.
TEST(Check, ABrokenLibraryIsADifference) {
  struct Case {
    const char* label;
    Ending ending;
    const char* got;
  };
  const std::vector<Case> cases = {
      {"crash", {Ending::Kind::kCrashed, 11, ""}, "the library crashed with signal 11 (SIGSEGV)"},
      {"exit", {Ending::Kind::kExited, 0, ""}, "the library exited with status 0"},
      {"hang", {Ending::Kind::kTimedOut, 0, ""}, "the library did not answer in time"},
      {"flood", {Ending::Kind::kFlooded, 0, ""}, "the library printed more than it may"},
      {"protocol",
       {Ending::Kind::kProtocol, 0, "a frame too long"},
       "the library broke the protocol: a frame too long"},
  };
  for (const Case& c : cases) {
    // Breaks at get_row of a row that is not there, on a table with columns.
    const auto subject = explore_test::altered(
        explore_test::own_library(),
        [&c](const Call& call, Observed& got) -> std::optional<Ending> {
          if (call.op == Op::kGetRow && got.answer.thrown == Thrown::kInvalidIndex) return c.ending;
          return std::nullopt;
        });
    const Finding f = check(subject, sequences(3, 300));
    ASSERT_TRUE(f.found) << c.label;
    EXPECT_EQ(f.found->difference->kind, Difference::Kind::kBroken) << c.label;
    const ExploreResult r = to_result(f);
    EXPECT_EQ(r.got, c.got) << c.label;
    EXPECT_EQ(r.expected, "throws invalid_index") << c.label;
    // The smallest such sequence: a table, a column, get_row(0).
    ASSERT_EQ(r.sequence.size(), 3U) << c.label;
    EXPECT_EQ(r.sequence[0], "db_table t1;");
    EXPECT_EQ(r.sequence[1].rfind("t1.add_column(", 0), 0U) << r.sequence[1];
    EXPECT_EQ(r.sequence[2], "t1.get_row(0);");
  }
}

TEST(Check, AMissingMemberIsADifferenceNotABuildFailure) {
  const auto subject = explore_test::altered(
      explore_test::own_library(), [](const Call& call, Observed& got) -> std::optional<Ending> {
        if (call.op == Op::kGetRow) {
          got = Observed{};
          got.answer.thrown = Thrown::kNotImplemented;
        }
        return std::nullopt;
      });
  const Finding f = check(subject, sequences(3, 100));
  ASSERT_TRUE(f.found);
  const ExploreResult r = to_result(f);
  EXPECT_EQ(r.summary, "differs: get_row is not implemented");
  EXPECT_EQ(r.got, "is not implemented");
  // One table and the call: nothing else is needed to show it.
  EXPECT_EQ(r.sequence.size(), 2U);
  EXPECT_NE(r.counterexample.find("lacks get_row"), std::string::npos);
}

// A long failing sequence shrinks to the few calls that show the fault:
// here get_column_id counting from 1, padded with calls that do not matter.
TEST(Check, ShrinksToTheCallsThatMatter) {
  const explore_faults::Fault* fault = nullptr;
  for (const auto& f : explore_faults::faults()) {
    if (std::string(f.name) == "column_id_from_one") fault = &f;
  }
  ASSERT_NE(fault, nullptr);
  const auto subject = [fault] { return fault->make(); };
  std::vector<Call> calls;
  Call first;
  first.op = Op::kNew;
  first.result = 1;
  Call second = first;
  second.result = 2;
  calls = {first,
           second,
           call(Op::kAddColumn, 2, {"other"}),
           call(Op::kAddRow, 1),
           call(Op::kAddColumn, 1, {"longname"}),
           call(Op::kAddRow, 1),
           call(Op::kSet, 1, {"longname", "value"}, 1),
           call(Op::kRowCount, 2),
           call(Op::kPrintTable, 2),
           call(Op::kGetColumnId, 1, {"longname"}),
           call(Op::kRowCount, 1)};
  const auto failing = dbgrade::explore::replay(calls, subject, {});
  ASSERT_TRUE(failing.difference);
  EXPECT_EQ(failing.difference->index, 9U);
  const auto shrunk = dbgrade::explore::shrink(failing, subject, {}, 1000, 60, nullptr, nullptr);
  EXPECT_EQ(dbgrade::explore::statements(shrunk.calls, shrunk.expected),
            (std::vector<std::string>{"db_table t1;", "t1.add_column(\"a\");",
                                      "t1.get_column_id(\"a\");"}));
}

}  // namespace

namespace {

// A copy of a table that holds nothing yet is shrunk to a plain
// declaration, where folding it into its original would lose the
// difference: here both tables are joined, and the library's join of two
// one-row tables has no row.
TEST(Check, ACopyOfATableThatHoldsNothingYetIsShrunkToADeclaration) {
  // Each library keeps the handles of its joins' results.
  const auto subject = explore_test::altered(
      explore_test::own_library(),
      [joins = std::set<dbgrade::wire::Handle>()](const Call& c,
                                                  Observed& got) mutable -> std::optional<Ending> {
        if (c.op == Op::kJoin) joins.insert(c.result);
        if (c.op == Op::kRowCount && joins.count(c.table) != 0 && got.answer.size == 1) {
          got.answer.size = 0;
        }
        return std::nullopt;
      });
  Call first;
  first.op = Op::kNew;
  first.result = 1;
  Call copy;
  copy.op = Op::kCopy;
  copy.table = 1;
  copy.result = 2;
  Call join = call(Op::kJoin, 1, {"a=b"});
  join.other = 2;
  join.result = 3;
  const std::vector<Call> calls = {first,
                                   copy,
                                   call(Op::kAddColumn, 1, {"a"}),
                                   call(Op::kAddColumn, 2, {"b"}),
                                   call(Op::kAddRow, 1),
                                   call(Op::kAddRow, 2),
                                   join,
                                   call(Op::kRowCount, 3)};
  const auto failing = dbgrade::explore::replay(calls, subject, {});
  ASSERT_TRUE(failing.difference);
  const auto shrunk = dbgrade::explore::shrink(failing, subject, {}, 1000, 60, nullptr, nullptr);
  const std::vector<std::string> lines =
      dbgrade::explore::statements(shrunk.calls, shrunk.expected);
  std::string program;
  for (const std::string& line : lines) program += line + "\n";
  for (const Call& c : shrunk.calls) EXPECT_NE(c.op, Op::kCopy) << program;
  EXPECT_EQ(lines.front(), "db_table t1;") << program;
  EXPECT_EQ(lines.size(), 8U) << program;
}

}  // namespace
