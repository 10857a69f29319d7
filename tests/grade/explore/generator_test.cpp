// What the generator reaches: each operation, answered normally and with
// each exception it can throw, and the kinds of input that the check is
// there to try. Counted over a fixed set of sequences, so that a change to
// the generator that loses one of them shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "explore/generator.h"
#include "explore/oracle.h"
#include "protocol/operations.h"

namespace {

using dbgrade::explore::generate;
using dbgrade::explore::GeneratorSettings;
using dbgrade::explore::Observed;
using dbgrade::explore::Oracle;
using dbgrade::wire::Call;
using dbgrade::wire::Op;
using dbgrade::wire::Thrown;

constexpr size_t kSequences = 300;

// Each char goes to the test as unsigned char. Where char is signed, byte 0x80 would otherwise be
// negative, which fails the comparison in `high` and is not a valid argument for the character
// functions.
bool has_byte(const std::string& s, bool (*test)(unsigned char)) {
  return std::any_of(s.begin(), s.end(),
                     [test](char ch) { return test(static_cast<unsigned char>(ch)); });
}
bool high(unsigned char b) {
  return b >= 0x80;
}
bool nul(unsigned char b) {
  return b == 0;
}
// The bound comes first, so the answer for high bytes does not depend on the locale.
bool punctuation(unsigned char b) {
  return b < 0x80 && std::ispunct(b) != 0;
}
// NUL is left out because it is counted as a feature of its own.
bool control(unsigned char b) {
  return b != 0 && std::iscntrl(b) != 0;
}
bool blank(unsigned char b) {
  return b == ' ';
}

// Turns each lower-case letter to upper case and the reverse; digits and punctuation pass through
// tolower unchanged. "aB1" becomes "Ab1".
std::string flip_case(std::string s) {
  for (char& ch : s) {
    if (std::islower(static_cast<unsigned char>(ch)) != 0) {
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else {
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
  }
  return s;
}

// One call as the oracle made it, with the tables as they stand after it.
struct Seen {
  // The references point at locals of the loop in `reached`, so a Seen must not outlive the call
  // it describes. The tables are those after the call, and a predicate that compares against a row
  // count has to allow for that.
  const Call& call;
  const Observed& got;
  Oracle& tables;
  const std::set<dbgrade::wire::Handle>& joined;  // handles made by a join
  // Null when the handle names no table. Predicates check the operation before they follow this
  // pointer.
  [[nodiscard]] db_table* table() const { return tables.table(call.table); }
  [[nodiscard]] db_table* result() const { return tables.table(call.result); }
  [[nodiscard]] bool returned() const { return got.answer.thrown == Thrown::kNone; }
  [[nodiscard]] bool threw(Thrown t) const { return got.answer.thrown == t; }
  // at(0) throws for a call that carries no text, so the operation has to be checked first here
  // too.
  [[nodiscard]] const std::string& text() const { return call.text.at(0); }
  // A column of the table whose name differs from `name` by case only, or
  // in the last byte only.
  [[nodiscard]] bool near(const std::string& name, bool by_case) const {
    const std::vector<std::string> names = table()->column_names();
    return std::any_of(names.begin(), names.end(), [&](const std::string& c) {
      // An equal name is a hit and not a near miss. Empty names are left out because there is no
      // last byte to drop below.
      if (c == name || c.size() != name.size() || c.empty()) return false;
      // All letters must have changed case: with a column "ab", the name "AB" counts and "Ab" does
      // not.
      if (by_case) return flip_case(c) == name;
      // Both names lose their last byte and the rest must agree, as "ab1" and "ab2" do.
      return c.substr(0, c.size() - 1) == name.substr(0, name.size() - 1);
    });
  }
};

// Whether a join's result table has a left row matched to two right rows
// and a right row matched by two left rows: read from the result's rows.
bool many_to_many(db_table& left, db_table& right, db_table& result) {
  // Each row of the result is cut into its left and right parts, and each part is counted. Rows
  // (1,x), (1,y) and (2,x) give the left part 1 twice and the right part x twice, so the answer is
  // true.
  std::map<std::vector<std::string>, size_t> lefts;
  std::map<std::vector<std::string>, size_t> rights;
  // The cut relies on the result having the left table's columns first, followed by those of the
  // right table.
  const size_t split = left.column_names().size();
  for (size_t r = 0; r < result.row_count(); ++r) {
    const std::vector<std::string> row = result.get_row(r);
    ++lefts[std::vector<std::string>(row.begin(), row.begin() + static_cast<long>(split))];
    ++rights[std::vector<std::string>(row.begin() + static_cast<long>(split), row.end())];
  }
  (void)right;
  const auto twice = [](const auto& m) {
    return std::any_of(m.begin(), m.end(), [](const auto& kv) { return kv.second >= 2; });
  };
  // Without left columns every left part would be the same empty list, and two rows would look
  // like a match.
  return split > 0 && twice(lefts) && twice(rights);
}

// insert reports false in `second` when an equal row is already in the set, so the loop stops at
// the first repeat.
bool identical_rows(db_table& t) {
  std::set<std::vector<std::string>> rows;
  for (size_t r = 0; r < t.row_count(); ++r) {
    if (!rows.insert(t.get_row(r)).second) return true;
  }
  return false;
}

bool shares_a_name(db_table& a, db_table& b) {
  for (const std::string& n : a.column_names()) {
    if (b.exist_column(n)) return true;
  }
  return false;
}

struct Feature {
  // The label is also the key under which calls are counted, so two features with one label would
  // hide each other.
  std::string label;
  // Run after almost every call, whatever its operation, so each predicate must first rule out the
  // calls it isn't about.
  std::function<bool(const Seen&)> reached;
};

// Every operation answered normally, and each exception it can throw.
void operation_features(std::vector<Feature>& f) {
  for (const dbgrade::wire::Operation& o : dbgrade::wire::kOperations) {
    if (o.form == dbgrade::wire::Form::kEnd) continue;  // the session's
    // A copy for the lambda to hold, since the feature is used long after this loop has ended.
    const Op op = o.op;
    f.push_back({"returns: " + std::string(o.name),
                 [op](const Seen& s) { return s.call.op == op && s.returned(); }});
  }
  // Builds a predicate for one pair of operation and exception. Both are captured by value because
  // the predicate outlives this function.
  const auto throws = [](Op op, Thrown t) {
    return [op, t](const Seen& s) { return s.call.op == op && s.threw(t); };
  };
  f.push_back({"add_column: taken name", throws(Op::kAddColumn, Thrown::kInvalidColumnName)});
  f.push_back({"get_column_id: missing", throws(Op::kGetColumnId, Thrown::kInvalidColumnName)});
  f.push_back({"set: invalid_index", throws(Op::kSet, Thrown::kInvalidIndex)});
  f.push_back({"set: invalid_value", throws(Op::kSet, Thrown::kInvalidValue)});
  f.push_back({"get: invalid_index", throws(Op::kGet, Thrown::kInvalidIndex)});
  f.push_back({"get_row: invalid_index", throws(Op::kGetRow, Thrown::kInvalidIndex)});
  f.push_back({"join: invalid_condition", throws(Op::kJoin, Thrown::kInvalidCondition)});
}

// Names of each kind, and lookups that nearly hit.
void name_features(std::vector<Feature>& f) {
  // The operations whose first text is taken as a name. The features below test this first, which
  // makes their use of text() valid, and they capture it by value because it is a local.
  const auto name_op = [](const Seen& s) {
    return s.call.op == Op::kAddColumn || s.call.op == Op::kExistColumn ||
           s.call.op == Op::kGetColumnId || s.call.op == Op::kStringIsValid;
  };
  f.push_back({"name: empty", [=](const Seen& s) { return name_op(s) && s.text().empty(); }});
  f.push_back({"name: long", [=](const Seen& s) { return name_op(s) && s.text().size() >= 40; }});
  f.push_back({"name: byte 0x80 and above",
               [=](const Seen& s) { return name_op(s) && has_byte(s.text(), high); }});
  f.push_back({"name: NUL", [=](const Seen& s) { return name_op(s) && has_byte(s.text(), nul); }});
  f.push_back({"name: punctuation",
               [=](const Seen& s) { return name_op(s) && has_byte(s.text(), punctuation); }});
  f.push_back({"name: control byte",
               [=](const Seen& s) { return name_op(s) && has_byte(s.text(), control); }});
  f.push_back(
      {"name: blank", [=](const Seen& s) { return name_op(s) && has_byte(s.text(), blank); }});
  f.push_back({"add_column: a blank at an end of a new name", [](const Seen& s) {
                 // A single blank is left out: nothing would remain once it was removed.
                 if (s.call.op != Op::kAddColumn || s.text().size() < 2) return false;
                 const std::string& t = s.text();
                 const bool at_end = t.front() == ' ' || t.back() == ' ';
                 // Drops one blank, the first if there is one and otherwise the last: " ab" and
                 // "ab " both give "ab", while " a " gives "a ".
                 const std::string inner = t.substr(t.front() == ' ' ? 1 : 0, t.size() - 1);
                 // The table must not hold the stripped name, so the name with its blank stands
                 // alone there and is not just a near copy of another column.
                 return at_end && !s.table()->exist_column(inner);
               }});
  f.push_back({"name: digits only", [=](const Seen& s) {
                 return s.call.op == Op::kAddColumn && s.returned() &&
                        std::all_of(s.text().begin(), s.text().end(),
                                    [](char ch) { return ch >= '0' && ch <= '9'; });
               }});
  f.push_back({"lookup: differs only in case", [](const Seen& s) {
                 return (s.call.op == Op::kGetColumnId || s.call.op == Op::kExistColumn) &&
                        s.near(s.text(), true);
               }});
  f.push_back({"lookup: differs only in the last byte", [](const Seen& s) {
                 return (s.call.op == Op::kGetColumnId || s.call.op == Op::kExistColumn) &&
                        s.near(s.text(), false);
               }});
}

// Cells of each kind, rows at and past the end, tables of each shape.
void cell_features(std::vector<Feature>& f) {
  // Counts a value only when the call returned, since a refused value never became a cell. In a
  // set the value is the second text, in an add_row2 it is any entry of the list.
  const auto stored = [](const Seen& s, bool (*test)(const std::string&)) {
    if (!s.returned()) return false;
    if (s.call.op == Op::kSet) return test(s.call.text.at(1));
    if (s.call.op == Op::kAddRow2) return std::any_of(s.call.list.begin(), s.call.list.end(), test);
    return false;
  };
  f.push_back({"cell: empty", [=](const Seen& s) {
                 return stored(s, [](const std::string& v) { return v.empty(); });
               }});
  f.push_back({"cell: byte 0x80 and above", [=](const Seen& s) {
                 return stored(s, [](const std::string& v) { return has_byte(v, high); });
               }});
  for (const char* sep : {",", "=", "|"}) {
    const char ch = sep[0];
    // Doesn't go through `stored`, whose test is a plain function pointer: a lambda that captures
    // `ch` can't be converted to one.
    f.push_back(
        {std::string("cell: holds ") + sep, [=](const Seen& s) {
           return s.returned() &&
                  ((s.call.op == Op::kSet && s.call.text.at(1).find(ch) != std::string::npos) ||
                   (s.call.op == Op::kAddRow2 &&
                    std::any_of(s.call.list.begin(), s.call.list.end(), [ch](const std::string& v) {
                      return v.find(ch) != std::string::npos;
                    })));
         }});
  }
  // Counted even when the call throws, unlike the cells above: what matters here is that such a
  // value is tried at all.
  f.push_back({"set: value with NUL", [](const Seen& s) {
                 return s.call.op == Op::kSet && has_byte(s.call.text.at(1), nul);
               }});
  // With three rows, offset 0 asks for row 3, the first that doesn't exist, and offset 1 for row
  // 4. A table without columns is not counted here, as get_row has a feature of its own for it.
  const auto row_at = [](Op op, int offset) {
    return [op, offset](const Seen& s) {
      return s.call.op == op &&
             s.call.number == s.table()->row_count() + static_cast<size_t>(offset) &&
             !s.table()->column_names().empty();
    };
  };
  f.push_back({"get_row: at the end", row_at(Op::kGetRow, 0)});
  f.push_back({"get_row: past the end", row_at(Op::kGetRow, 1)});
  f.push_back({"get: at the end", row_at(Op::kGet, 0)});
  f.push_back({"set: at the end", row_at(Op::kSet, 0)});
  f.push_back({"row number: largest", [](const Seen& s) { return s.call.number == UINT64_MAX; }});
  f.push_back({"row number: past 32 bits, its low bits a row", [](const Seen& s) {
                 // The low half is what a library would be left with if it kept row numbers in 32
                 // bits. With two rows, 0x100000001 has the low half 1, an existing row, so such a
                 // library would return a row where an exception is due.
                 const uint64_t low = s.call.number & 0xFFFFFFFFULL;
                 // The size of the number is checked before the table is looked at, so a call with
                 // a small number, which may have no table, never reaches the pointer. UINT64_MAX
                 // is excluded because it is counted by the feature before this one.
                 return s.call.number > 0xFFFFFFFFULL && s.call.number != UINT64_MAX &&
                        low < s.table()->row_count();
               }});
  // This shape and the next are counted only at a print_table, so the generator must print such a
  // table and not merely pass through that state.
  f.push_back({"table: rows without columns", [](const Seen& s) {
                 return s.call.op == Op::kPrintTable && s.table()->column_names().empty() &&
                        s.table()->row_count() > 0;
               }});
  f.push_back({"table: columns without rows", [](const Seen& s) {
                 return s.call.op == Op::kPrintTable && !s.table()->column_names().empty() &&
                        s.table()->row_count() == 0;
               }});
  f.push_back({"get_row: table without columns", [](const Seen& s) {
                 return s.call.op == Op::kGetRow && s.table()->column_names().empty() &&
                        s.call.number >= s.table()->row_count();
               }});
  // The order matters here: the rows exist first, so the library has to extend each of them for
  // the new column.
  f.push_back({"column added after rows", [](const Seen& s) {
                 return s.call.op == Op::kAddColumn && s.returned() && s.table()->row_count() > 0;
               }});
  f.push_back({"copy of a table with rows", [](const Seen& s) {
                 return s.call.op == Op::kCopy && s.result()->row_count() > 0;
               }});
}

// Joins of every kind, and the join's helpers at their edges.
void join_features(std::vector<Feature>& f) {
  const auto join = [](const Seen& s) { return s.call.op == Op::kJoin; };
  const auto cond = [](const Seen& s) { return s.call.text.at(0); };
  // A condition of n pieces has n - 1 commas and, when well formed, n equals signs. "a=b,c=d" has
  // 2 and 1 and passes; "a=b," has 1 and 1 and fails. "a=b=c,d" passes too, so this is a check on
  // the counts alone and not on each piece.
  const auto count_ok = [cond](const Seen& s) {
    const std::string c = cond(s);
    return std::count(c.begin(), c.end(), '=') == std::count(c.begin(), c.end(), ',') + 1;
  };
  f.push_back({"join: shared names", [=](const Seen& s) {
                 return join(s) && shares_a_name(*s.table(), *s.tables.table(s.call.other));
               }});
  f.push_back({"join: empty condition", [=](const Seen& s) { return join(s) && cond(s).empty(); }});
  // The empty condition fails the count as well (0 against 1), but it has its own feature and is
  // kept out of this one.
  f.push_back({"join: count of = and , wrong",
               [=](const Seen& s) { return join(s) && !cond(s).empty() && !count_ok(s); }});
  f.push_back({"join: trailing comma", [=](const Seen& s) {
                 return join(s) && !cond(s).empty() && cond(s).back() == ',';
               }});
  // count_ok means at least one equals sign, so the condition isn't empty and front() is valid.
  f.push_back({"join: empty left name",
               [=](const Seen& s) { return join(s) && count_ok(s) && cond(s).front() == '='; }});
  // The counts are right and the tables share no name, which rules out both of those reasons for
  // invalid_condition and leaves the names themselves.
  f.push_back({"join: sides exchanged or missing name", [=](const Seen& s) {
                 return join(s) && count_ok(s) && s.threw(Thrown::kInvalidCondition) &&
                        !shares_a_name(*s.table(), *s.tables.table(s.call.other));
               }});
  f.push_back({"join: second = in a piece, accepted", [=](const Seen& s) {
                 if (!join(s) || !s.returned()) return false;
                 size_t in_piece = 0;
                 for (const char ch : cond(s)) {
                   // The count starts again at each comma, so "a=b,c=d" never gets past 1, while
                   // "a=b=c" reaches 2 within one piece.
                   in_piece = ch == ',' ? 0 : in_piece + (ch == '=' ? 1 : 0);
                   if (in_piece >= 2) return true;
                 }
                 return false;
               }});
  f.push_back({"join: repeated condition", [=](const Seen& s) {
                 if (!join(s) || !s.returned()) return false;
                 std::vector<std::string> pieces;
                 std::string piece;
                 // The added comma closes the last piece, which would otherwise never be stored.
                 for (const char ch : cond(s) + ",") {
                   if (ch == ',') {
                     pieces.push_back(piece);
                     piece.clear();
                   } else {
                     piece += ch;
                   }
                 }
                 // Sorting brings equal pieces together for adjacent_find: "a=b,c=d,a=b" becomes
                 // a=b, a=b, c=d, and the first two match.
                 std::sort(pieces.begin(), pieces.end());
                 return std::adjacent_find(pieces.begin(), pieces.end()) != pieces.end();
               }});
  f.push_back({"join: many-to-many", [=](const Seen& s) {
                 return join(s) && s.returned() &&
                        many_to_many(*s.table(), *s.tables.table(s.call.other), *s.result());
               }});
  f.push_back({"join: identical rows", [=](const Seen& s) {
                 return join(s) && s.returned() && identical_rows(*s.result());
               }});
  // `joined` already holds the result of this very join, so only the two tables that went into it
  // are looked up.
  f.push_back({"join: of a join", [=](const Seen& s) {
                 return join(s) && s.returned() &&
                        (s.joined.count(s.call.table) != 0 || s.joined.count(s.call.other) != 0);
               }});
  // Asked only of joins that returned, so the empty side went through the matching and not through
  // a refusal.
  f.push_back({"join: a side without rows", [=](const Seen& s) {
                 return join(s) && s.returned() &&
                        (s.table()->row_count() == 0 ||
                         s.tables.table(s.call.other)->row_count() == 0);
               }});
  f.push_back({"split: separator at the end", [](const Seen& s) {
                 return s.call.op == Op::kSplit && !s.text().empty() &&
                        s.text().back() == s.call.character;
               }});
  // Searches for the separator doubled, which means an empty piece between the two.
  f.push_back({"split: adjacent separators", [](const Seen& s) {
                 const std::string two(2, s.call.character);
                 return s.call.op == Op::kSplit && s.text().find(two) != std::string::npos;
               }});
  // The count must be above 0. A library that compares a signed char with an unsigned one would
  // find none, and a call whose right answer is 0 would not show that.
  f.push_back({"count_char: byte 0x80 and above, found", [](const Seen& s) {
                 return s.call.op == Op::kCountChar &&
                        high(static_cast<unsigned char>(s.call.character)) && s.got.answer.size > 0;
               }});
  f.push_back({"print_vector: empty string", [](const Seen& s) {
                 return s.call.op == Op::kPrintVector &&
                        std::find(s.call.list.begin(), s.call.list.end(), "") != s.call.list.end();
               }});
}

std::vector<Feature> features() {
  std::vector<Feature> f;
  operation_features(f);
  name_features(f);
  cell_features(f);
  join_features(f);
  return f;
}

// Counts, for each feature, the calls of kSequences sequences that reach it.
std::map<std::string, size_t> reached(const GeneratorSettings& settings) {
  const std::vector<Feature> all = features();
  std::map<std::string, size_t> counts;
  // Every label gets an entry at 0, so a feature that is never reached still appears in the result
  // and fails the test instead of being absent.
  for (const Feature& feature : all) counts[feature.label] = 0;
  for (uint64_t i = 0; i < kSequences; ++i) {
    // The seed is fixed at 5 and the requested length runs from 10 to 89 with the index: sequence
    // 0 asks for 10, sequence 79 for 89, sequence 80 for 10 again. Short and longer histories are
    // both covered, and the counts are the same on each run.
    const auto sequence = generate(5, i, 10 + i % 80, settings);
    // Each sequence begins with no tables, so the oracle and the set of joined handles are new as
    // well.
    Oracle oracle;
    std::set<dbgrade::wire::Handle> joined;
    for (size_t k = 0; k < sequence.calls.size(); ++k) {
      const Call& c = sequence.calls[k];
      const auto got = oracle.call(c);
      // The replay also checks the generator: the answers it recorded must be those that a
      // separate oracle gives to the same calls.
      EXPECT_TRUE(got && *got == sequence.expected[k]) << "sequence " << i << " call " << k;
      // Without an answer the rest of the sequence can't be followed, so only this sequence is
      // given up.
      if (!got) break;
      // A join that threw made no table, so its handle is not recorded.
      if (c.op == Op::kJoin && got->answer.thrown == Thrown::kNone) joined.insert(c.result);
      // The predicates would follow a null table() after a free, so the loop counts this call
      // itself and goes on. The key must be spelled just as operation_features builds it, or its
      // own entry would stay at 0.
      if (c.op == Op::kFree) {  // its table is gone: nothing more to look at
        ++counts["returns: free"];
        continue;
      }
      const Seen seen{c, *got, oracle, joined};
      for (const Feature& feature : all) {
        if (feature.reached(seen)) ++counts[feature.label];
      }
    }
  }
  return counts;
}

TEST(Generator, ReachesEveryOperationAndKindOfInput) {
  const std::map<std::string, size_t> counts = reached(GeneratorSettings{});
  for (const auto& [label, count] : counts) EXPECT_GT(count, 0U) << label;
}

// A long sequence grows what short ones cannot: a table of dozens of rows,
// a join of more than a thousand, a table that takes hundreds of calls.
TEST(Generator, LongSequencesGrowLargeTablesAndLongHistories) {
  for (uint64_t i = 0; i < 4; ++i) {
    const auto sequence = generate(5, i, 400, GeneratorSettings{});
    Oracle oracle;
    size_t most_rows = 0;
    size_t largest_join = 0;
    std::map<dbgrade::wire::Handle, size_t> calls_on;
    for (const Call& c : sequence.calls) {
      // The call is made first, so the row counts below include what it added.
      oracle.call(c);
      ++calls_on[c.table];
      // The handle can name no table, for instance when the call has just freed it.
      if (db_table* t = oracle.table(c.table); t != nullptr) {
        most_rows = std::max(most_rows, t->row_count());
      }
      // A join that threw leaves no result table to measure.
      if (c.op == Op::kJoin && oracle.table(c.result) != nullptr) {
        largest_join = std::max(largest_join, oracle.table(c.result)->row_count());
      }
    }
    size_t most_calls = 0;
    for (const auto& [handle, count] : calls_on) most_calls = std::max(most_calls, count);
    // The bounds hold for each of the four sequences separately, so one large sequence can't make
    // up for a small one.
    EXPECT_GE(sequence.calls.size(), 400U) << i;
    EXPECT_GE(most_rows, 35U) << i;
    EXPECT_GT(largest_join, 1000U) << i;
    EXPECT_GE(most_calls, 200U) << i;
  }
}

// The oracle prints through a stream of its own: std::cout, whatever its
// buffer and format, is left alone, so that other threads may use it.
TEST(Oracle, CatchesWhatACallPrintsWithoutTouchingStandardOutput) {
  std::ostringstream elsewhere;
  // Standard output now writes to a local buffer, where stray text can be seen. The old buffer has
  // to be put back before the end of the test, or std::cout would be left pointing at a destroyed
  // object.
  std::streambuf* const saved = std::cout.rdbuf(elsewhere.rdbuf());
  const std::ios::fmtflags flags = std::cout.flags();
  // These only set state and write no character, so `elsewhere` stays empty unless a call prints
  // there. The width is the sensitive part: formatted output to a stream normally resets it to 0,
  // so finding 7 afterwards also shows that nothing was written that way.
  std::cout << std::hex << std::setw(7) << std::setfill('*');
  Oracle oracle;
  Call t;
  t.op = Op::kNew;
  t.result = 1;
  Call column = t;
  column.op = Op::kAddColumn;
  column.table = 1;
  column.text = {"a"};
  Call row = column;
  row.op = Op::kAddRow2;
  row.list = {"x"};
  Call table = column;
  table.op = Op::kPrintTable;
  Call vector = column;
  vector.op = Op::kPrintVector;
  vector.list = {"1", ""};
  std::vector<std::string> printed;
  for (const Call& c : {t, column, row, table, vector}) {
    const auto got = oracle.call(c);
    ASSERT_TRUE(got);
    printed.push_back(got->printed);
  }
  // Only the last two calls print. The empty string in the vector still gets its separator, which
  // gives the two blanks in "1 |  | ".
  EXPECT_EQ(printed, (std::vector<std::string>{"", "", "", "a | \nx | \n", "1 |  | \n"}));
  EXPECT_EQ(elsewhere.str(), "");
  EXPECT_EQ(std::cout.width(), 7);
  EXPECT_EQ(std::cout.fill(), '*');
  std::cout.flags(flags);
  // The width is still pending at this point and would pad the next thing printed by the test
  // program.
  std::cout.width(0);
  std::cout.fill(' ');
  std::cout.rdbuf(saved);
}

// The seed and the index together decide the sequence: equal pairs give equal calls, and the index
// alone, 4 in place of 3, changes them.
TEST(Generator, IsTheSameForTheSameSeed) {
  const auto a = generate(99, 3, 50, GeneratorSettings{});
  const auto b = generate(99, 3, 50, GeneratorSettings{});
  const auto c = generate(99, 4, 50, GeneratorSettings{});
  EXPECT_TRUE(a.calls == b.calls);
  EXPECT_FALSE(a.calls == c.calls);
}

// Behaviour decisions: add_row2 of a wrong length or with a NUL, a join
// condition with a piece that has no right name. Never by default; with
// the decisions, each of them.
TEST(Generator, DrawsBehaviourDecisionsOnlyWhenAsked) {
  // Both rounds use the same seed and indices, so the setting is the only thing that differs
  // between them.
  for (const bool decisions : {false, true}) {
    GeneratorSettings settings;
    settings.decisions = decisions;
    size_t wrong_length = 0;
    size_t nul_cell = 0;
    size_t no_right_name = 0;
    for (uint64_t i = 0; i < kSequences; ++i) {
      const auto sequence = generate(8, i, 60, settings);
      Oracle oracle;
      for (const Call& c : sequence.calls) {
        if (c.op == Op::kAddRow2) {
          // Compared with the columns as they are before the call, which is why the oracle makes
          // the call only at the end of the loop body. is_decision below is given the tables in
          // that same earlier state.
          wrong_length += c.list.size() != oracle.table(c.table)->column_names().size() ? 1 : 0;
          nul_cell += std::any_of(c.list.begin(), c.list.end(),
                                  [](const std::string& v) { return has_byte(v, nul); })
                          ? 1
                          : 0;
        }
        if (c.op == Op::kJoin) no_right_name += dbgrade::explore::is_decision(c, oracle) ? 1 : 0;
        oracle.call(c);
      }
    }
    if (decisions) {
      EXPECT_GT(wrong_length, 0U);
      EXPECT_GT(nul_cell, 0U);
      EXPECT_GT(no_right_name, 0U);
    } else {
      // The counts are unsigned and can't cancel out, so a sum of 0 means that each of them is 0.
      EXPECT_EQ(wrong_length + nul_cell + no_right_name, 0U);
    }
  }
}

}  // namespace
