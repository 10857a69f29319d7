// Grading a submission again starts from its earlier counterexample: kept
// when the fault is still there, reported as matching once it is fixed, and
// a calls.json that is not one (corrupt, hostile) is no calls at all.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "explore/check.h"
#include "explore/earlier.h"
#include "faults.h"
#include "support.h"

namespace {

using dbgrade::ExploreResult;
using dbgrade::explore::calls_json;
using dbgrade::explore::check;
using dbgrade::explore::CheckSettings;
using dbgrade::explore::Finding;
using dbgrade::explore::parse_calls_json;
using dbgrade::wire::Call;

// Throws on an unknown name, so a fault that was renamed fails the test instead of being skipped.
// The reference points into the list that faults() gives and is good only as long as that list.
const explore_faults::Fault& fault_named(const std::string& name) {
  for (const explore_faults::Fault& f : explore_faults::faults()) {
    if (name == f.name) return f;
  }
  throw std::runtime_error("no fault " + name);
}

// With `earlier` left empty the check has only its own sequences to try; otherwise it gets those
// calls as well.
CheckSettings settings(uint64_t seed, std::vector<Call> earlier = {}) {
  CheckSettings s;
  s.seed = seed;
  s.seconds = 600;  // never the bound: max_sequences is
  s.max_sequences = 300;
  s.earlier = std::move(earlier);
  return s;
}

// The earlier counterexample of each fault, through its calls.json, as a
// regrade under another seed reads it back.
TEST(Regrade, GivesAnUnfixedFaultTheSameCounterexampleAndAFixedOneSaysItMatches) {
  for (const char* name : {"set_trims_blanks", "join_cached", "set_stops_after_200_calls"}) {
    SCOPED_TRACE(name);
    const explore_faults::Fault& fault = fault_named(name);
    // The factory holds a reference to the fault and makes a new library each time it is called,
    // so state such as a call counter doesn't pass from one library to the next.
    const dbgrade::explore::LibraryFactory faulty = [&fault] { return fault.make(); };
    const Finding first = check(faulty, settings(17));
    ASSERT_TRUE(first.found);
    const ExploreResult recorded = dbgrade::explore::to_result(first);
    std::vector<Call> read;
    std::string error;
    ASSERT_TRUE(parse_calls_json(recorded.calls_json, read, error)) << error;
    // The same calls, the tables numbered as they are made.
    ASSERT_EQ(calls_json(read), recorded.calls_json);

    // Another seed is used on purpose: getting the same calls back then points to the recorded
    // counterexample and not to a search that repeated itself. The count of 0 sequences confirms
    // it.
    const Finding again = check(faulty, settings(99, read));
    ASSERT_TRUE(again.found);
    EXPECT_EQ(calls_json(again.found->calls), recorded.calls_json);
    EXPECT_EQ(again.sequences, 0U) << "no search after a counterexample that still differs";

    // The same calls against the right library: they no longer differ, and the search must find
    // nothing else, or the state would not be kOk.
    const Finding fixed = check(explore_test::own_library(), settings(99, read));
    EXPECT_FALSE(fixed.found);
    EXPECT_TRUE(fixed.earlier_matches);
    const ExploreResult result = dbgrade::explore::to_result(fixed);
    EXPECT_EQ(result.state, ExploreResult::State::kOk);
    EXPECT_NE(result.summary.find("the earlier counterexample now matches"), std::string::npos)
        << result.summary;
  }
}

TEST(EarlierCalls, ThatAreNotAWellFormedListAreNone) {
  Call make;
  make.op = dbgrade::wire::Op::kNew;
  make.result = 1;
  // The well-formed text that some of the bad cases are cut from or added to. It is parsed at the
  // end, to show that those fail because of the damage.
  const std::string good = calls_json({make});
  // A parser that called itself for each bracket would go 100000 levels down on this text.
  const std::string deep(100000, '[');
  struct Case {
    const char* what;
    std::string text;
  };
  // The bad cases fail at different depths: the list's syntax, then the hexadecimal ("0" is half a
  // byte), then the bytes ("ff" is a whole byte but no call), then the handles that the calls use.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not a list", "{\"calls\": []}"},
      {"an empty list", "[]"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"not hexadecimal", "[\"zz\"]"},
      {"an odd count of digits", "[\"0\"]"},
      {"no call", "[\"ff\"]"},
      {"nested deep", deep},
      {"more after the list", good + "x"},
      {"larger than it may be", std::string(dbgrade::explore::kMaxEarlierBytes + 1, ' ')},
      {"a table never made",
       [] {
         Call add;
         add.op = dbgrade::wire::Op::kAddRow;
         add.table = 7;
         return calls_json({add});
       }()},
      {"a handle made twice", calls_json({make, make})},
  };
  // Both outputs are new for each case, so an error left by one can't satisfy the next. The list
  // must stay empty even where its start was good, as in the handle made twice, whose first call
  // is valid.
  for (const Case& c : cases) {
    std::vector<Call> out;
    std::string error;
    EXPECT_FALSE(parse_calls_json(c.text, out, error)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::vector<Call> out;
  std::string error;
  EXPECT_TRUE(parse_calls_json(good, out, error)) << error;
}

// A new table uses no other table, so the stray 9 and 8 must read back as 0 and not be refused as
// tables never made. Handle 4 becomes 1, being the first table made.
TEST(EarlierCalls, ReadANewTableAsMadeFromNothingWhateverItsOtherFieldsHold) {
  Call make;
  make.op = dbgrade::wire::Op::kNew;
  make.table = 9;  // a table dropped while shrinking
  make.other = 8;
  make.result = 4;
  std::vector<Call> out;
  std::string error;
  ASSERT_TRUE(parse_calls_json(calls_json({make}), out, error)) << error;
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].table, 0U);
  EXPECT_EQ(out[0].other, 0U);
  EXPECT_EQ(out[0].result, 1U);
}

}  // namespace
