// The check's systematic phase and the submission's constants: the phase is
// the same under every seed and gives every operation every class of
// argument on every kind of table; the literals of a source are read as the
// compiler reads them, within bounds whatever the source holds; and the
// faults that only these reach are found under every seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "explore/check.h"
#include "explore/constants.h"
#include "explore/oracle.h"
#include "explore/systematic.h"
#include "faults.h"
#include "grading/source_constants.h"
#include "protocol/operations.h"
#include "support.h"

namespace {

using dbgrade::explore::check;
using dbgrade::explore::CheckSettings;
using dbgrade::explore::Constants;
using dbgrade::explore::constants_from_literals;
using dbgrade::explore::Finding;
using dbgrade::explore::GeneratorSettings;
using dbgrade::explore::Sequence;
using dbgrade::explore::systematic_phase;
using dbgrade::wire::Arg;
using dbgrade::wire::Call;
using dbgrade::wire::Op;

const explore_faults::Fault& fault_named(std::string_view name) {
  for (const auto& f : explore_faults::faults()) {
    if (name == f.name) return f;
  }
  ADD_FAILURE() << "no fault " << name;
  return explore_faults::faults().front();
}

CheckSettings settings(uint64_t seed, size_t sequences) {
  CheckSettings s;
  s.seed = seed;
  s.seconds = 600;
  s.max_sequences = sequences;
  return s;
}

// What the tables a call is made on were like: how each table came to be
// and whether it had columns and rows.
enum class Shape { kEmpty, kRows, kCopy };

// The classes of text that `v` belongs to, of those every operation must
// meet: a NUL beside other bytes, bytes of 0x80 and above, a blank at an
// end, and lengths past 255 and 1024 bytes.
std::set<std::string> classes_of(const std::string& v) {
  std::set<std::string> out;
  if (v.find('\0') != std::string::npos && v.size() > 1) out.insert("nul");
  for (const char ch : v) {
    if (static_cast<unsigned char>(ch) >= 0x80) out.insert("high");
  }
  if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) out.insert("blank");
  if (v.size() == 256) out.insert("256");
  if (v.size() == 1025) out.insert("1025");
  return out;
}

// What the phase gives each operation: the kinds of table it is made on,
// and the classes of its text and list arguments.
struct Share {
  std::set<Shape> shapes;
  std::set<std::string> classes;
};

std::map<Op, Share> shares(const std::vector<Sequence>& phase) {
  std::map<Op, Share> out;
  for (const Sequence& s : phase) {
    dbgrade::explore::Oracle oracle;
    std::set<dbgrade::wire::Handle> copies;
    for (const Call& c : s.calls) {
      Share& share = out[c.op];
      if (db_table* t = oracle.table(c.table); t != nullptr) {
        if (copies.count(c.table) != 0) share.shapes.insert(Shape::kCopy);
        share.shapes.insert(t->row_count() > 0 ? Shape::kRows : Shape::kEmpty);
      }
      for (const auto* strings : {&c.text, &c.list}) {
        for (const std::string& v : *strings) {
          const std::set<std::string> classes = classes_of(v);
          share.classes.insert(classes.begin(), classes.end());
        }
      }
      if (c.op == Op::kCopy) copies.insert(c.result);
      oracle.call(c);
    }
  }
  return out;
}

// Every operation of the table, on an empty table, one with rows and a
// copy, meets each class of text it takes.
TEST(SystematicPhase, GivesEveryOperationEveryClassOfArgumentOnEveryTable) {
  std::map<Op, Share> got = shares(systematic_phase(GeneratorSettings{}));
  for (const auto& o : dbgrade::wire::kOperations) {
    if (o.form != dbgrade::wire::Form::kMember) continue;
    EXPECT_EQ(got[o.op].shapes.size(), 3U) << o.name << " is not made on every kind of table";
    const bool text = dbgrade::wire::takes(o, Arg::kText0) || dbgrade::wire::takes(o, Arg::kList);
    if (!text || o.op == Op::kJoin) continue;
    for (const char* kind : {"nul", "high", "blank", "256", "1025"}) {
      // A NUL in add_row2's row is a behaviour decision, left out.
      if (o.op == Op::kAddRow2 && std::string(kind) == "nul") continue;
      EXPECT_EQ(got[o.op].classes.count(kind), 1U) << o.name << " never meets " << kind;
    }
  }
}

// Under the same code and options, the phase is the same whatever the
// seed: a fault that it finds is found, and shrunk, alike under two seeds,
// within the phase's own sequences.
TEST(SystematicPhase, IsTheSameUnderEverySeed) {
  const size_t phase = systematic_phase(GeneratorSettings{}).size();
  const auto& fault = fault_named("print_vector_cuts_at_nul");
  const auto subject = [&fault] { return fault.make(); };
  const Finding a = check(subject, settings(1, phase));
  const Finding b = check(subject, settings(987654321, phase));
  ASSERT_TRUE(a.found && b.found) << "found by the phase under one seed and not the other";
  EXPECT_TRUE(a.found->calls == b.found->calls);
  EXPECT_EQ(a.sequences, b.sequences);
  EXPECT_EQ(a.calls, b.calls);
  const Finding own1 = check(explore_test::own_library(), settings(1, phase));
  const Finding own2 = check(explore_test::own_library(), settings(2, phase));
  EXPECT_FALSE(own1.found || own2.found);
  EXPECT_EQ(own1.calls, own2.calls);
}

// The literals of a source as their values: escapes, prefixes, raw strings,
// characters, numbers in every base with their neighbours; what is no
// literal value is left out.
TEST(Constants, AreTheLiteralsAsTheCompilerReadsThem) {
  struct Case {
    const char* label;
    std::string_view spelling;
    std::vector<std::string> strings;
    std::vector<uint64_t> numbers;
  };
  const std::vector<Case> cases = {
      {"plain", R"("total")", {"total"}, {}},
      {"hex and octal escapes", R"("to\x74\141l")", {"total"}, {}},
      {"a NUL escape", R"("a\0b")", {std::string("a\0b", 3)}, {}},
      {"simple escapes", R"("\t\"\\")", {"\t\"\\"}, {}},
      {"a universal name", R"("\u00e9")", {"\xc3\xa9"}, {}},
      {"u8 prefix", R"(u8"x")", {"x"}, {}},
      {"a raw string", R"(R"d(a"b)d")", {"a\"b"}, {}},
      {"a character", "'|'", {"|"}, {}},
      {"the empty string", R"("")", {}, {}},
      {"decimal", "100", {}, {100, 99, 101}},
      {"hex with a suffix", "0x40u", {}, {64, 63, 65}},
      {"digit separators", "1'000", {}, {1000, 999, 1001}},
      {"binary", "0b11", {}, {3, 2, 4}},
      {"zero", "0", {}, {0, 1}},
      {"floating", "1.5", {}, {}},
      {"an exponent", "1e5", {}, {}},
      {"too large", "99999999999999999999999", {}, {}},
  };
  for (const Case& c : cases) {
    const Constants got = constants_from_literals({c.spelling});
    EXPECT_EQ(got.strings, c.strings) << c.label;
    EXPECT_EQ(got.numbers, c.numbers) << c.label;
  }
}

// A source of very many literals, or of huge ones, gives bounded constants,
// the first ones met.
TEST(Constants, AreBoundedWhateverTheSourceHolds) {
  std::string source;
  for (size_t i = 0; i < 100000; ++i)
    source += "\"s" + std::to_string(i) + "\" " + std::to_string(i) + " ";
  source += "\"" + std::string(1U << 20U, 'x') + "\"";
  const Constants got = dbgrade::source_constants({source});
  EXPECT_EQ(got.strings.size(), dbgrade::explore::kMaxConstantStrings);
  EXPECT_EQ(got.strings.front(), "s0");
  EXPECT_LE(got.numbers.size(), 3 * dbgrade::explore::kMaxConstantNumbers);
  for (const std::string& s : got.strings) EXPECT_LE(s.size(), dbgrade::explore::kMaxConstantBytes);
}

// The tokeniser's literals: not those of comments, and those of every
// source given.
TEST(Constants, AreTakenFromTheSourcesCodeNotItsComments) {
  const Constants got = dbgrade::source_constants(
      {"// \"comment\" 7\nif (name == \"total\") return rows == 100;", "int x = 'q';"});
  EXPECT_EQ(got.strings, (std::vector<std::string>{"total", "q"}));
  EXPECT_EQ(got.numbers, (std::vector<uint64_t>{100, 99, 101}));
}

// Faults behind the submission's own constants (a name, a number of rows)
// are found under every seed once its constants join the check, and under
// none of these seeds without them.
TEST(Constants, FindFaultsBehindTheSubmissionsOwnValuesUnderEverySeed) {
  for (const char* name : {"exist_column_misses_total", "row_count_at_100"}) {
    const auto& fault = fault_named(name);
    const auto subject = [&fault] { return fault.make(); };
    for (const uint64_t seed : {1, 2, 3, 17}) {
      CheckSettings with = settings(seed, dbgrade::explore::kDefaultSequences);
      with.generator.constants = explore_test::constants_of(fault.dir);
      EXPECT_TRUE(check(subject, with).found) << name << ", seed " << seed;
      const CheckSettings without = settings(seed, dbgrade::explore::kDefaultSequences);
      EXPECT_FALSE(check(subject, without).found)
          << name << ", seed " << seed << ": found without the constants";
    }
  }
}

}  // namespace
