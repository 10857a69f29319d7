// Faults grouped across a class, measured on the project's faulty
// libraries: each is checked as a submission of one class would be (one
// seed), with the variants (a fault of faults/ written in other code,
// variants/) among them. A variant falls in its fault's group, and two
// faults are two groups, but for those whose counterexamples are one
// program, call for call and answer for answer (kOneProgram).
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "explore/check.h"
#include "faults.h"
#include "report/fault_groups.h"
#include "support.h"

namespace {

using dbgrade::ClassResults;
using dbgrade::ExploreResult;
using dbgrade::SubmissionResult;
using explore_faults::Fault;
using explore_faults::Variant;

// Checked as dbtable-grade checks it: with the constants of the sources in
// `dir`, where given.
ExploreResult checked(const dbgrade::explore::LibraryFactory& library, bool decisions,
                      uint64_t seed, const char* dir = nullptr) {
  dbgrade::explore::CheckSettings s;
  s.seed = seed;
  s.seconds = 600;  // never the bound: the number of sequences is
  s.max_sequences = dbgrade::explore::kDefaultSequences;
  s.generator.decisions = decisions;
  if (dir != nullptr) s.generator.constants = explore_test::constants_of(dir);
  return dbgrade::explore::to_result(dbgrade::explore::check(library, s));
}

const Fault& fault_named(const std::string& name) {
  for (const Fault& f : explore_faults::faults()) {
    if (name == f.name) return f;
  }
  throw std::invalid_argument("no fault " + name);
}

// A class of one submission per fault and per variant; `fault_of` gives
// each submission's fault (a variant's is the one it copies).
ClassResults graded_class(const std::vector<Fault>& faults, const std::vector<Variant>& variants,
                          uint64_t seed, std::vector<std::string>& fault_of) {
  ClassResults results;
  for (const Fault& f : faults) {
    SubmissionResult s;
    s.name = f.name;
    s.explore = checked([&f] { return f.make(); }, f.decision, seed, f.dir);
    results.submissions.push_back(s);
    fault_of.emplace_back(f.name);
  }
  for (const Variant& v : variants) {
    SubmissionResult s;
    s.name = v.name;
    s.explore = checked([&v] { return v.make(); }, fault_named(v.same).decision, seed, v.dir);
    results.submissions.push_back(s);
    fault_of.emplace_back(v.same);
  }
  return results;
}

// Faults whose counterexamples, at the class seed below, are one program,
// call for call and answer for answer, and so one group: none today.
// (set_stops_after_200_calls and set_stops_after_1000_calls differ only in
// a loop's count, which is part of the fault.)
const std::set<std::set<std::string>> kOneProgram = {};

TEST(FaultGroups, AVariantJoinsItsFaultsGroupAndTwoFaultsAreTwoGroups) {
  ASSERT_FALSE(explore_faults::variants().empty());
  std::vector<std::string> fault_of;
  const ClassResults results =
      graded_class(explore_faults::faults(), explore_faults::variants(), 17, fault_of);
  const auto groups = dbgrade::fault_groups(results);
  std::set<std::string> faults_seen;
  for (const auto& g : groups) {
    std::set<std::string> faults;
    for (const size_t m : g.members) faults.insert(fault_of[m]);
    if (kOneProgram.count(faults) == 0) {
      EXPECT_EQ(faults.size(), 1U)
          << "merged: " << *faults.begin() << " and " << *faults.rbegin() << ": " << g.explanation;
    }
    for (const std::string& f : faults) {
      EXPECT_TRUE(faults_seen.insert(f).second) << f << " is in two groups";
    }
  }
  EXPECT_EQ(faults_seen.size(), explore_faults::faults().size()) << "a fault in no group";
  std::cout << "[ MEASURED ] " << groups.size() << " groups for " << explore_faults::faults().size()
            << " faults and " << explore_faults::variants().size() << " variants\n";
  for (const auto& g : groups) {
    if (g.members.size() < 2) continue;
    std::cout << "[ GROUP    ]";
    for (const size_t m : g.members) std::cout << " " << results.submissions[m].name;
    std::cout << ": " << g.explanation << "\n";
  }
}

// At other seeds too a variant's counterexample is its fault's.
TEST(FaultGroups, AVariantShrinksToItsFaultsKeyAtOtherSeeds) {
  for (const uint64_t seed : {1U, 2U}) {
    for (const Variant& v : explore_faults::variants()) {
      const Fault& f = fault_named(v.same);
      const auto variant =
          dbgrade::fault_key(checked([&v] { return v.make(); }, f.decision, seed, v.dir));
      const auto original =
          dbgrade::fault_key(checked([&f] { return f.make(); }, f.decision, seed, f.dir));
      EXPECT_FALSE(original.call.empty()) << f.name << " at seed " << seed;
      EXPECT_TRUE(variant == original)
          << v.name << " at seed " << seed << ": " << variant.call << " " << variant.got
          << " against " << original.call << " " << original.got;
    }
  }
}

}  // namespace
