// Every faulty library (faults/*.fault, each scoring 100 on the graded
// scenarios) is found by the check within its budget; its shrunk sequence
// loses the difference when any one call is taken out; its counterexample
// program builds and exits 1 against it and 0 against the project's own
// library. A library that is right by the interface's plain reading, where
// the project made a behaviour decision, is left alone unless the decisions
// are asked for.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "explore/check.h"
#include "explore/counterexample.h"
#include "faults.h"
#include "support.h"

namespace {

using dbgrade::ExploreResult;
using dbgrade::explore::check;
using dbgrade::explore::CheckSettings;
using dbgrade::explore::Finding;
using dbgrade::explore::replay;
using dbgrade::explore::to_result;
using explore_faults::Fault;

// The check's default number of sequences: a fixed count keeps the test
// independent of the machine's speed.
constexpr size_t kSequences = dbgrade::explore::kDefaultSequences;
// The most calls a counterexample may write (a loop counting once, the
// tables' declarations not at all).
constexpr size_t kMostWritten = 8;

CheckSettings settings(uint64_t seed, bool decisions) {
  CheckSettings s;
  s.seed = seed;
  s.seconds = 600;  // never the bound: max_sequences is
  s.max_sequences = kSequences;
  s.generator.decisions = decisions;
  return s;
}

// The settings as dbtable-grade gives them for the fault's sources: with
// the constants of its database.cpp and database.h.
CheckSettings settings(uint64_t seed, const Fault& fault) {
  CheckSettings s = settings(seed, fault.decision);
  s.generator.constants = explore_test::constants_of(fault.dir);
  return s;
}

dbgrade::explore::LibraryFactory factory(const Fault& f) {
  return [&f] { return f.make(); };
}

class FaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTest, IsFoundAndShrunkToAProgramThatShowsIt) {
  const Fault& fault = GetParam();
  const Finding finding = check(factory(fault), settings(17, fault));
  ASSERT_TRUE(finding.found) << fault.name << " (" << fault.what << ") was not found in "
                             << finding.sequences << " sequences";
  const auto& found = *finding.found;
  const auto& difference = *found.difference;
  std::cout << fault.name << ": found in sequence " << finding.sequences << ", shrunk to "
            << found.calls.size() << " calls in " << finding.replays << " replays ("
            << finding.calls << " calls in all)\n";
  EXPECT_EQ(difference.index + 1, found.calls.size()) << "the last call is the one that differs";

  // No call can go: without any one of them, the difference of the same
  // kind at the same operation is gone.
  for (size_t i = 0; i < found.calls.size(); ++i) {
    std::vector<dbgrade::wire::Call> fewer = found.calls;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
    const auto r = replay(fewer, factory(fault), settings(17, fault).generator);
    const bool same = r.difference && r.difference->kind == difference.kind &&
                      r.calls[r.difference->index].op == found.calls.back().op;
    EXPECT_FALSE(same) << fault.name << ": call " << i << " can be removed";
  }

  // Minimal under every move: shrinking the result once more, with a
  // budget to spare, finds no single move that keeps the difference.
  size_t replays = 0;
  const auto again = dbgrade::explore::shrink(found, factory(fault), settings(17, fault).generator,
                                              100000, 600, &replays, nullptr);
  EXPECT_TRUE(again.calls == found.calls) << fault.name << ": a move still shrinks it";
  EXPECT_LT(replays, 100000U);
  // Short as written: a person reads it at a glance.
  const size_t written = dbgrade::explore::written_calls(found.calls, found.expected);
  std::string program;
  for (const std::string& s : dbgrade::explore::statements(found.calls, found.expected)) {
    program += s + "\n";
  }
  EXPECT_LE(written, kMostWritten) << fault.name << ":\n" << program;
  std::cout << "[ SHRUNK   ] " << fault.name << " " << found.calls.size() << " calls, " << written
            << " written\n";

  const ExploreResult result = to_result(finding);
  EXPECT_EQ(result.state, ExploreResult::State::kDiffers);
  EXPECT_EQ(result.summary.rfind("differs: ", 0), 0U) << result.summary;
  EXPECT_NE(result.expected, result.got);

  const std::string dir = std::string(EXPLORE_WORK_DIR) + "/" + fault.name;
  EXPECT_EQ(explore_test::build_and_run(result.counterexample, dir + "/faulty", fault.dir,
                                        std::string(fault.dir) + "/database.cpp"),
            1)
      << result.counterexample;
  EXPECT_EQ(explore_test::build_and_run(result.counterexample, dir + "/own", EXPLORE_TABLE_DIR,
                                        EXPLORE_OWN_LIBRARY),
            0)
      << result.counterexample;
}

// How many of ten seeds find the fault at the default budget: every one
// must. Ten checks of every fault take minutes, so CI leaves this to
// scripts/explore-report.sh, which writes the count into README.
TEST_P(FaultTest, DISABLED_IsFoundUnderTenSeeds) {
  constexpr uint64_t kSeeds = 10;
  const Fault& fault = GetParam();
  size_t found = 0;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    if (check(factory(fault), settings(seed, fault)).found) ++found;
  }
  std::cout << "[ SEEDS    ] " << fault.name << " " << found << "\n";
  EXPECT_EQ(found, kSeeds) << fault.name << " (" << fault.what << ")";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(explore_faults::faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

// A library that the plain reading of the interface allows, where the
// project decided otherwise, is no fault by default.
TEST(Decisions, AreLeftOutUnlessAskedFor) {
  size_t decisions = 0;
  for (const Fault& fault : explore_faults::faults()) {
    if (!fault.decision) continue;
    ++decisions;
    CheckSettings plain = settings(17, fault);
    plain.generator.decisions = false;
    const Finding finding = check(factory(fault), plain);
    EXPECT_FALSE(finding.found) << fault.name << ": " << to_result(finding).summary;
  }
  EXPECT_GT(decisions, 0U);
}

}  // namespace
