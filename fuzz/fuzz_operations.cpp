// Decodes the input into a sequence of table operations on a few tables,
// mirrors every step in a plain model, and aborts when the library and the
// model disagree: on a cell, a name, a row count, a printed line, or the
// exception an operation throws. An operation that throws must leave its
// table exactly as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "database.h"
#include "model.h"

namespace {

using model::Outcome;
using model::run_expecting;

constexpr size_t kTables = 4;
// Stops add_row and add_row2 only. A stored join may bring a slot up to kMaxStoredJoinRows, after
// which neither of them adds to it.
constexpr size_t kMaxRows = 48;
constexpr size_t kMaxColumns = 24;  // wide enough for 24 x 24 name comparisons
// Bounds the next join: two slots of 64 rows can match in at most 64 x 64 = 4096 rows, and a
// result that large is compared but not stored.
constexpr size_t kMaxStoredJoinRows = 64;

// A table and its expected contents. Whatever changes one must change the other within the same
// step, or the comparison in run aborts.
struct Slot {
  db_table table;
  model::Table model;
};

// Operations such as set work out the expected outcome from the model first, then call the table
// through run_expecting, and update the model only when that returns true. After an expected
// exception the model is therefore still the old state, which is what the table gets compared
// with.
class Session {
 public:
  explicit Session(const uint8_t* data, size_t size) : in_(data, size) {}

  // After each step the tables it touched must equal their models; at the
  // end every table must, which also shows that no step reached into a
  // table it was not given.
  void run() {
    // Each step takes at least its selector byte, so the loop ends. A step that runs out of input
    // midway still completes, because the provider then returns 0 for the integers drawn here.
    while (in_.remaining_bytes() > 0) {
      step();
      for (Slot* s : touched_) model::expect_equal(s->table, s->model);
      touched_.clear();
    }
    for (Slot& s : slots_) model::expect_equal(s.table, s.model);
  }

 private:
  std::string value() {
    // The explicit length 3 keeps the NUL inside "a\0b"; built from the literal alone, the string
    // would end at "a". It is the one pool entry that valid_value rejects.
    static const std::array<std::string, 9> kPool = {"",
                                                     "x",
                                                     "y",
                                                     std::string("a\0b", 3),
                                                     "\x80",
                                                     "\xff\xfe",
                                                     "0",
                                                     " x",
                                                     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    const auto mode = in_.ConsumeIntegral<uint8_t>();
    if (mode < 160) return kPool[mode % kPool.size()];
    return in_.ConsumeRandomLengthString(40);
  }

  std::string name() {
    static const std::array<const char*, 8> kNames = {"a", "b", "c", "A", "1", "ab", "x9", "Zz"};
    const auto mode = in_.ConsumeIntegral<uint8_t>();
    if (mode < 96) {
      // Borrows a name from any slot, not necessarily the one being operated on, so it may be
      // unknown there. Mode 13 picks slot 1 and name 3 % size; if that slot has no columns,
      // control falls through to kNames[5], "ab".
      const Slot& s = slots_[mode % kTables];
      if (!s.model.names.empty()) return s.model.names[(mode / kTables) % s.model.names.size()];
    }
    if (mode < 192) return kNames[mode % kNames.size()];
    return in_.ConsumeRandomLengthString(12);
  }

  size_t row_number(const model::Table& m) {
    const auto mode = in_.ConsumeIntegral<uint8_t>();
    if (mode == 255) return static_cast<size_t>(-1);
    // Yields 0 to rows + 1, so the first two positions past the end also occur. With 3 rows, mode
    // 8 gives 3 and mode 4 gives 4, both out of range; mode 255 gives the largest size_t.
    return mode % (m.rows + 2);
  }

  Slot& slot() { return touch(slots_[in_.ConsumeIntegral<uint8_t>() % kTables]); }

  Slot& touch(Slot& s) {
    touched_.push_back(&s);
    return s;
  }

  // Builds one to four comma-separated pieces, mostly of the form left=right, with some malformed
  // on purpose. The string need not be valid: join asks model::parse_join which outcome to expect.
  std::string condition(const Slot& left, const Slot& right) {
    const auto pieces = in_.ConsumeIntegral<uint8_t>();
    if (pieces >= 224) return in_.ConsumeRandomLengthString(32);
    auto side = [this](const model::Table& m) {
      const auto pick = in_.ConsumeIntegral<uint8_t>();
      if (pick < 200 && !m.names.empty()) return m.names[pick % m.names.size()];
      return name();
    };
    std::string cond;
    for (size_t i = 0; i < 1u + pieces % 4; ++i) {
      if (i > 0) cond += ',';
      const auto shape = in_.ConsumeIntegral<uint8_t>();
      const std::string l = side(left.model);
      const std::string r = side(right.model);
      switch (shape % 16) {
        case 0:
          cond += l;
          break;
        case 1:
          cond += l + "=";
          break;
        case 2:
          cond += "=" + r;
          break;
        case 3:
          // The extra "=" can balance a surplus comma under the counting rule of parse_join, which
          // then reads just the first two parts. "a=d=x," has two "=" and one comma, and is
          // accepted if a and d are columns of the left and right tables.
          cond.append(l).append("=").append(r).append("=").append(name());
          break;
        case 4:
          break;
        case 5:
          cond += "=";
          break;
        default:
          cond.append(l).append("=").append(r);
          break;
      }
    }
    // Applies to pieces from 128 to 223. For 130 there are 130 % 4 + 1 = 3 pieces and three
    // commas, so three plain conditions are rejected for having too few "=".
    if ((pieces & 0x80) != 0) cond += ',';
    return cond;
  }

  void step() {
    switch (in_.ConsumeIntegral<uint8_t>() % 11) {
      case 0:
        add_column();
        break;
      case 1:
        add_row();
        break;
      case 2:
        set();
        break;
      case 3:
        get();
        break;
      case 4:
        get_row();
        break;
      case 5:
        add_row2();
        break;
      case 6:
        copy();
        break;
      case 7:
        join();
        break;
      case 8:
        print_table();
        break;
      case 9:
        lookup();
        break;
      default:
        helpers();
        break;
    }
  }

  // Adds one column, or a batch of columns named from one stem, so that
  // tables grow wide enough for every way of comparing name sets.
  void add_column() {
    Slot& s = slot();
    const std::string stem = name();
    const auto batch = in_.ConsumeIntegral<uint8_t>();
    // Batch 200 gives 1 + 200 % 24 = 9 columns, the stem followed by 0 to 8. Batch 168 gives 1,
    // and the stem is then used without a number.
    const size_t count = batch < 160 ? 1 : 1 + batch % 24;
    for (size_t i = 0; i < count; ++i) {
      const std::string n = count == 1 ? stem : stem + std::to_string(i);
      if (s.model.names.size() >= kMaxColumns) return;
      Outcome expected = Outcome::ok;
      // A duplicate and an invalid name lead to the same exception, so the order of these two
      // tests does not matter.
      if (model::find(s.model, n) >= 0 || !model::valid_name(n)) expected = Outcome::column_name;
      if (run_expecting(
              expected, [&] { s.table.add_column(n); }, "add_column")) {
        s.model.names.push_back(n);
        // A column added late needs an empty cell for each existing row, or the model's columns
        // would differ in length.
        s.model.columns.emplace_back(s.model.rows, "");
      }
    }
  }

  void add_row() {
    Slot& s = slot();
    if (s.model.rows >= kMaxRows) return;
    run_expecting(
        Outcome::ok, [&] { s.table.add_row(); }, "add_row");
    for (auto& column : s.model.columns) column.emplace_back();
    // Rows are counted separately because a table without columns can still gain rows, and the
    // loop above then does nothing.
    ++s.model.rows;
  }

  void set() {
    Slot& s = slot();
    const std::string col = name();
    const size_t row = row_number(s.model);
    const std::string v = value();
    const long c = model::find(s.model, col);
    Outcome expected = Outcome::ok;
    // Position errors win over value errors: a bad row together with a NUL in the value expects
    // invalid_index. An unknown column also counts as an index error here, unlike in
    // get_column_id.
    if (c < 0 || row >= s.model.rows) {
      expected = Outcome::index;
    } else if (!model::valid_value(v)) {
      expected = Outcome::value;
    }
    if (run_expecting(
            expected, [&] { s.table.set(col, row, v); }, "set")) {
      s.model.columns[static_cast<size_t>(c)][row] = v;
    }
  }

  void get() {
    Slot& s = slot();
    const std::string col = name();
    const size_t row = row_number(s.model);
    const long c = model::find(s.model, col);
    const Outcome expected = c < 0 || row >= s.model.rows ? Outcome::index : Outcome::ok;
    std::string got;
    // The model cell is read only after success, which implies c >= 0 and a row in range; swapping
    // the operands would index with -1.
    if (run_expecting(
            expected, [&] { got = s.table.get(col, row); }, "get") &&
        got != s.model.columns[static_cast<size_t>(c)][row]) {
      model::fail("get returned another value");
    }
  }

  void get_row() {
    Slot& s = slot();
    const size_t row = row_number(s.model);
    const bool has_columns = !s.model.names.empty();
    // Without columns, any row number is accepted and the result is an empty row, even when the
    // table has no rows.
    const Outcome expected = has_columns && row >= s.model.rows ? Outcome::index : Outcome::ok;
    std::vector<std::string> got;
    if (!run_expecting(
            expected, [&] { got = s.table.get_row(row); }, "get_row"))
      return;
    std::vector<std::string> want;
    for (const auto& column : s.model.columns) want.push_back(column[row]);
    if (got != want) model::fail("get_row returned another row");
  }

  void add_row2() {
    Slot& s = slot();
    const size_t n = s.model.names.size();
    const auto shape = in_.ConsumeIntegral<uint8_t>();
    size_t length = n;
    // One shape in eight is a cell too long and one a cell too short; with no columns the short
    // case keeps length 0, which is a valid row.
    if (shape % 8 == 0) length = n + 1;
    if (shape % 8 == 1 && n > 0) length = n - 1;
    std::vector<std::string> row;
    for (size_t i = 0; i < length; ++i) row.push_back(value());
    if (s.model.rows >= kMaxRows) return;
    Outcome expected = Outcome::ok;
    if (length != n) expected = Outcome::value;
    for (const std::string& v : row) {
      if (!model::valid_value(v)) expected = Outcome::value;
    }
    if (run_expecting(
            expected, [&] { s.table.add_row2(row); }, "add_row2")) {
      for (size_t i = 0; i < n; ++i) s.model.columns[i].push_back(row[i]);
      ++s.model.rows;
    }
  }

  void copy() {
    Slot& from = slot();
    Slot& to = slot();
    if (&from == &to) return;
    // Goes through both copy construction and move assignment. If the copy shared cells with its
    // source, a later change to one slot would show up as a mismatch in the other.
    db_table copied(from.table);
    to.table = std::move(copied);
    to.model = from.model;
  }

  // Both draws may pick the same slot. That join is always expected to throw invalid_condition:
  // the two sides share every name or, without columns, have none for a condition to match.
  void join() {
    Slot& left = slot();
    Slot& right = slot();
    const std::string cond = condition(left, right);
    const auto store = in_.ConsumeIntegral<uint8_t>();
    std::vector<std::pair<size_t, size_t>> conds;
    const bool accepted = model::parse_join(left.model, right.model, cond, conds);
    db_table result;
    if (!run_expecting(
            accepted ? Outcome::ok : Outcome::condition,
            [&] { result = left.table.join(right.table, cond); }, "join")) {
      return;
    }
    const model::Table want = model::nested_loop_join(left.model, right.model, conds);
    model::expect_equal(result, want);
    if (want.rows <= kMaxStoredJoinRows && want.names.size() <= kMaxColumns && store < 128) {
      // The destination may be one of the operands, which is fine because the result and want are
      // already complete. Touching it makes run compare the stored table too.
      Slot& to = touch(slots_[store % kTables]);
      to.table = std::move(result);
      to.model = want;
    }
  }

  void print_table() {
    Slot& s = slot();
    std::ostringstream captured;
    std::streambuf* const saved = std::cout.rdbuf(captured.rdbuf());
    try {
      s.table.print_table();
    } catch (...) {
      // The buffer must be restored on both paths before captured is destroyed, or std::cout would
      // keep a dangling pointer.
      std::cout.rdbuf(saved);
      model::fail("print_table threw");
    }
    std::cout.rdbuf(saved);
    if (captured.str() != model::printed(s.model)) model::fail("print_table wrote other bytes");
  }

  void lookup() {
    Slot& s = slot();
    const std::string n = name();
    const long c = model::find(s.model, n);
    if (s.table.exist_column(n) != (c >= 0)) model::fail("exist_column disagrees");
    if (s.table.string_is_valid(n) != model::valid_name(n)) model::fail("string_is_valid");
    int id = -1;
    run_expecting(
        c >= 0 ? Outcome::ok : Outcome::column_name, [&] { id = s.table.get_column_id(n); },
        "get_column_id");
    if (c >= 0 && id != c) model::fail("get_column_id returned another position");
  }

  void helpers() {
    Slot& s = slot();
    Slot& other = slot();
    const std::string line = in_.ConsumeRandomLengthString(24);
    const char sp = in_.ConsumeBool() ? ',' : in_.ConsumeIntegral<char>();
    // Empty pieces between separators count, but a trailing separator adds none: "a,,b," cut at
    // commas gives "a", "" and "b".
    if (s.table.split(line, sp) != model::split(line, sp)) model::fail("split");
    if (s.table.count_char(line, sp) != model::count_char(line, sp)) model::fail("count_char");
    if (s.table.value_is_valid(line) != model::valid_value(line)) model::fail("value_is_valid");
    if (s.table.azonos_nev(other.table) != model::share_a_name(s.model, other.model)) {
      model::fail("azonos_nev");
    }
    std::vector<std::string> a = model::split(line, sp);
    std::vector<std::string> b = s.model.names;
    std::vector<std::string> both = a;
    both.insert(both.end(), b.begin(), b.end());
    if (s.table.add_vector(a, b) != both) model::fail("add_vector");
  }

  FuzzedDataProvider in_;
  // A fixed array, so the pointers in touched_ stay valid for the whole session. A slot drawn
  // twice in a step is merely compared twice.
  std::array<Slot, kTables> slots_;
  std::vector<Slot*> touched_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh session for each input, so tables from one run cannot influence the next and a failing
  // input reproduces by itself.
  Session(data, size).run();
  return 0;
}
