#include "explore/generator.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/operations.h"

namespace dbgrade::explore {

namespace {

using wire::Call;
using wire::Handle;
using wire::Op;

// Bounds that keep a sequence cheap to replay. Short sequences keep their
// tables small; a long one (kLongSequence calls or more) grows them past
// the sizes a fixed buffer would hold: tables of dozens of rows and
// columns, and joins of thousands of rows. What one answer may hold stays
// well within a frame of the protocol (print_table of kMaxPrintedCells).
constexpr size_t kMaxTables = 8;
constexpr size_t kMaxMadeTables = 5;  // by kNew and kCopy: the rest is left to joins
struct Bounds {
  size_t rows;
  size_t columns;
  size_t join_pairs;    // left rows times right rows
  size_t join_columns;  // columns of a join's result
};
constexpr Bounds kSmall = {10, 6, 200, 12};
constexpr Bounds kLarge = {70, 30, 6000, 60};
constexpr size_t kLongSequence = 200;
constexpr size_t kMaxPrintedCells = 20000;
// What print_table may print at most: a quarter of what a host may print
// for one call by default.
constexpr size_t kMaxPrintedBytes = size_t{256} << 10U;
constexpr uint64_t kPast32Bits = uint64_t{1} << 32U;
constexpr size_t kPoolNames = 6;
constexpr size_t kPoolValues = 3;
constexpr size_t kMaxListLength = 3;
constexpr size_t kMaxPieces = 3;
constexpr size_t kLongName = 40;
constexpr size_t kTries = 8;
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
// The operations a sequence draws from: all but the end of the calls.
constexpr size_t kDrawnOps = wire::kOperations.size() - 1;

// The byte of a name that is not a letter or digit, by kind.
constexpr std::array<char, 12> kOddBytes = {' ', '_',  '-',  '\'', '=', ',',
                                            '|', '\0', '\t', '+',  '.', '\x7f'};
// Separators that split and count_char are asked about.
constexpr std::array<char, 8> kCharacters = {',', '=', '|', 'a', ' ', '\0', '\x80', '\xff'};

std::string flip_case(std::string s) {
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') {
      ch = static_cast<char>(ch - 'a' + 'A');
    } else if (ch >= 'A' && ch <= 'Z') {
      ch = static_cast<char>(ch - 'A' + 'a');
    }
  }
  return s;
}

// `s` cut at `sp` as the interface specifies: a piece whenever reading it
// consumed a character, so a separator at the end adds no empty piece.
std::vector<std::string> cut(const std::string& s, char sp) {
  std::vector<std::string> pieces;
  std::string current;
  bool consumed = false;
  for (const char ch : s) {
    consumed = true;
    if (ch == sp) {
      pieces.push_back(current);
      current.clear();
      consumed = false;
    } else {
      current += ch;
    }
  }
  if (consumed) pieces.push_back(current);
  return pieces;
}

bool share_a_name(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&b](const std::string& n) {
    return std::find(b.begin(), b.end(), n) != b.end();
  });
}

class Generator {
 public:
  Generator(uint64_t seed, uint64_t index, GeneratorSettings settings)
      : rng_(seed ^ (index * kGolden + kGolden)), settings_(std::move(settings)) {
    draw_pools();
  }

  // `length` calls, then one kFree for each table still live, so that a
  // library process can take sequence after sequence in bounded memory.
  Sequence run(size_t length) {
    large_ = length >= kLongSequence;
    bounds_ = large_ ? kLarge : kSmall;
    if (large_) grow();
    while (sequence_.calls.size() < length) step();
    while (!live_.empty()) {
      Call c;
      c.op = Op::kFree;
      c.table = live_.back();
      make(std::move(c));
    }
    return std::move(sequence_);
  }

 private:
  // A number below n (n > 0), the same on every standard library.
  size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  std::string alnum(size_t length) {
    constexpr std::string_view kAlnum =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (size_t i = 0; i < length; ++i) s += kAlnum[below(kAlnum.size())];
    return s;
  }

  // A per-sequence pool of names, most of them valid, some a case or a last
  // byte away from another, and a long one: drawn mostly from here, names
  // meet often enough for lookups and joins to hit.
  void draw_pools() {
    names_.clear();
    for (size_t i = 0; i < kPoolNames; ++i) names_.push_back(alnum(1 + below(3)));
    const std::string first = names_[0];
    names_.push_back(flip_case(first) == first ? first + "x" : flip_case(first));
    std::string last = names_[1];
    last.back() = last.back() == 'z' ? 'y' : static_cast<char>(last.back() + 1);
    names_.push_back(last);
    names_.push_back(alnum(kLongName + below(kLongName)));
    static const std::array<const char*, 16> kValues = {
        "",         "x",        "y",   "a,b",
        "a=b",      "a|b",      " | ", "\x80",
        "\xc3\xa9", "\xff\xfe", "A",   "a",
        " x",       "x ",       "0",   "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    values_.clear();
    for (size_t i = 0; i < kPoolValues; ++i) values_.emplace_back(kValues[below(kValues.size())]);
    // A pair that differs only in letter case, and a value with a blank at
    // one end: each a different cell, byte for byte.
    static const std::array<const char*, 4> kCased = {"x", "ab", "Aa", "q1"};
    const std::string cased = kCased[below(kCased.size())];
    values_.push_back(cased);
    values_.push_back(flip_case(cased));
    values_.push_back(chance(50) ? " " + cased : cased + " ");
    // The submission's own strings, as a name and a value, in half of the
    // sequences.
    if (settings_.constants && !settings_.constants->strings.empty() && chance(50)) {
      names_[kPoolNames - 1] = pick(settings_.constants->strings);
      values_.push_back(pick(settings_.constants->strings));
    }
  }

  // A name that is not valid, or a single byte of some kind.
  std::string odd_name() {
    switch (below(5)) {
      case 0:
        return "";
      case 1:
        return {kOddBytes[below(kOddBytes.size())]};
      case 2: {
        // One draw at a time, last part first: the order of the operands
        // of + is the compiler's, and the sequences must be every
        // compiler's alike.
        const std::string last = alnum(1);
        const char odd = kOddBytes[below(kOddBytes.size())];
        return alnum(1) + odd + last;
      }
      case 3: {
        const auto high = static_cast<char>(0x80 + below(0x80));
        return chance(50) ? std::string(1, high) : alnum(1) + high;
      }
      default:
        return alnum(1);  // one valid byte: a letter or a digit
    }
  }

  std::string value() {
    if (chance(85)) return pick(values_);
    switch (below(4)) {
      case 0:
        return "";
      case 1:
        return {static_cast<char>(below(256))};
      case 2: {
        const std::string second = pick(values_);  // drawn first, as above
        return pick(values_) + second;
      }
      default:
        return pick(names_);
    }
  }

  std::vector<std::string> names_of(Handle h) { return oracle_.table(h)->column_names(); }

  // The bytes print_table writes for table h.
  size_t printed_size(Handle h) {
    db_table* t = oracle_.table(h);
    size_t bytes = 1;
    for (const std::string& name : t->column_names()) bytes += name.size() + 3;
    for (size_t r = 0; r < t->row_count(); ++r) {
      bytes += 1;
      for (const std::string& cell : t->get_row(r)) bytes += cell.size() + 3;
    }
    return bytes;
  }
  size_t rows_of(Handle h) { return oracle_.table(h)->row_count(); }

  // A name to look up in table h: mostly one of its columns, else a pool
  // name, a near miss of a column's name, or an invalid one.
  std::string lookup_name(Handle h) {
    const std::vector<std::string> names = names_of(h);
    const size_t roll = below(100);
    if (roll < 55 && !names.empty()) return pick(names);
    if (roll < 70) return pick(names_);
    if (roll < 85 && !names.empty()) return near_miss(pick(names));
    return odd_name();
  }

  std::string near_miss(std::string name) {
    switch (below(4)) {
      case 0: {
        const std::string flipped = flip_case(name);
        return flipped == name ? name + "0" : flipped;
      }
      case 1:
        name.back() = static_cast<char>(name.back() ^ 1);
        return name;
      case 2:
        return name + " ";
      default:
        return name.substr(0, name.size() - 1);
    }
  }

  // A name for a new column of h: mostly a pool name that no other table
  // has, so that joins are possible; sometimes one it has or an invalid one.
  std::string column_name(Handle h) {
    const size_t roll = below(100);
    if (roll < 65) {
      std::vector<std::string> free;
      for (const std::string& n : names_) {
        bool taken = false;
        for (const Handle other : live_) taken = taken || oracle_.table(other)->exist_column(n);
        if (!taken) free.push_back(n);
      }
      if (!free.empty()) return pick(free);
    }
    if (roll < 80) return pick(names_);
    if (roll < 86 && !names_of(h).empty()) return near_miss(pick(names_of(h)));
    if (roll < 93) return chance(50) ? " " + pick(names_) : pick(names_) + " ";
    return odd_name();
  }

  // A row: mostly one that exists, else at the end, past it, or a number
  // whose low 32 bits are a row that exists.
  uint64_t row_number(Handle h) {
    const size_t rows = rows_of(h);
    const size_t roll = below(100);
    if (settings_.constants && !settings_.constants->numbers.empty() && chance(5)) {
      return pick(settings_.constants->numbers);
    }
    if (roll < 55 && rows > 0) return below(rows);
    if (roll < 72) return rows;
    if (roll < 82) return rows + 1;
    if (roll < 87) return std::numeric_limits<uint64_t>::max();
    if (roll < 95) return kPast32Bits + (rows > 0 ? below(rows) : 0);
    return 0;
  }

  std::vector<std::string> list() {
    std::vector<std::string> l(below(kMaxListLength + 1));
    for (std::string& s : l) s = value();
    return l;
  }

  std::string line() {
    std::string s;
    const size_t parts = below(5);
    for (size_t i = 0; i < parts; ++i) {
      if (chance(60)) {
        s += kCharacters[below(kCharacters.size())];
      } else {
        s += value();
      }
    }
    return s;
  }

  char character() {
    if (chance(80)) return kCharacters[below(kCharacters.size())];
    return static_cast<char>(below(256));
  }

  std::string side_name(const std::vector<std::string>& names) {
    if (!names.empty() && chance(90)) return pick(names);
    return pick(names_);
  }

  // A join condition on l and r: well formed on their columns, or broken
  // in one of the ways a condition can be.
  std::string condition(Handle l, Handle r) {
    const std::vector<std::string> ln = names_of(l);
    const std::vector<std::string> rn = names_of(r);
    const std::string a = side_name(ln);
    const std::string b = side_name(rn);
    const std::string pair = a + "=" + b;
    if (chance(55)) {
      std::string cond;
      const size_t pieces = 1 + below(kMaxPieces);
      for (size_t i = 0; i < pieces; ++i) {
        if (i > 0) cond += ',';
        if (i > 0 && chance(15)) {
          cond += pair;
          continue;
        }
        const std::string right = side_name(rn);  // drawn first, as above
        cond += side_name(ln) + "=" + right;
      }
      // A second "=" in the only piece, balanced by a "," at the end.
      if (pieces == 1 && chance(15)) cond += "=" + side_name(rn) + ",";
      return cond;
    }
    const std::array<std::string, 22> kBroken = {
        "",
        ",",
        "=",
        a,
        a + "=",
        "=" + b,
        a + "==" + b,
        pair + ",",
        "," + pair,
        pair + ",," + pair,
        a + "," + pair,
        b + "=" + a,
        " " + pair,
        a + " =" + b,
        flip_case(a) + "=" + b,
        a + "=" + flip_case(b),
        pair + "=" + a,
        pair + "=" + b + ",",
        pair + "," + pair,
        pair + ",=",
        pair + "," + a,
        a + "=" + b + "|",
    };
    return kBroken[below(kBroken.size())];
  }

  // Makes `c`; returns false if it was not made.
  bool make(Call c) {
    if (!settings_.decisions && is_decision(c, oracle_)) return false;
    std::optional<Observed> got = oracle_.call(c);
    if (!got) return false;  // cannot happen: calls name live tables only
    const bool created = oracle_.table(c.result) != nullptr &&
                         std::find(live_.begin(), live_.end(), c.result) == live_.end();
    if (created) live_.push_back(c.result);
    if (c.op == Op::kFree) live_.erase(std::find(live_.begin(), live_.end(), c.table));
    const bool joined = c.op == Op::kJoin && got->answer.thrown == wire::Thrown::kNone;
    const bool copied = c.op == Op::kCopy;
    const bool wrote = c.op == Op::kSet && got->answer.thrown == wire::Thrown::kNone;
    sequence_.calls.push_back(c);
    sequence_.expected.push_back(std::move(*got));
    if (joined && chance(40)) join_again(c);
    if (copied && chance(60)) change_a_copy(c);
    if (wrote && chance(20)) write_again(c);
    return true;
  }

  // Makes one call of `op` on `table`; a new table or a join gets the next
  // handle. Returns false if it was not made.
  bool made(Op op, Handle table, std::vector<std::string> text = {}, uint64_t number = 0,
            Handle other = 0) {
    Call c;
    c.op = op;
    c.table = table;
    c.other = other;
    c.text = std::move(text);
    c.number = number;
    if (op == Op::kNew || op == Op::kJoin) c.result = next_++;
    return make(std::move(c));
  }

  // A long sequence starts with two tables of dozens of rows of equal
  // (empty) cells, their join of thousands of rows, read at its end, and
  // a long run of writes and reads on one table; then, in one of three, a
  // table taller than a byte counts, the join's result grown past 1024
  // rows and a thousand writes of one cell, or, in another, a table wider
  // than 256 columns.
  void grow() {
    const Handle a = next_;
    made(Op::kNew, 0);
    const std::string left = names_[0];
    made(Op::kAddColumn, a, {left});
    const size_t left_rows = 35 + below(bounds_.rows - 35);
    for (size_t i = 0; i < left_rows; ++i) made(Op::kAddRow, a);
    const Handle b = next_;
    made(Op::kNew, 0);
    const std::string right = names_[2] == left ? names_[3] : names_[2];
    made(Op::kAddColumn, b, {right});
    const size_t right_rows = 30 + below(bounds_.rows - 30);
    for (size_t i = 0; i < right_rows; ++i) made(Op::kAddRow, b);
    Call join;
    join.op = Op::kJoin;
    join.table = a;
    join.other = b;
    join.text = {left + "=" + right};
    join.result = next_++;
    if (make(join)) {
      made(Op::kRowCount, join.result);
      made(Op::kGetRow, join.result, {}, left_rows * right_rows - 1);
    }
    for (size_t i = 0; i < left_rows + right_rows; ++i) {
      const uint64_t row = below(left_rows);
      const std::string v = value();
      made(Op::kSet, a, {left, v}, row);
      made(Op::kGet, a, {left}, row);
    }
    const size_t phase = below(3);
    if (phase == 0) return;
    if (phase == 1) {
      grow_tall();
      // Then the join's result, of a thousand rows or more, grows by a row
      // of each kind, read at its end.
      if (!live(join.result)) return;
      made(Op::kAddRow, join.result);
      full_row(join.result);
      made(Op::kRowCount, join.result);
      made(Op::kGetRow, join.result, {}, rows_of(join.result) - 1);
      long_history(a, left);
    } else {
      // The join of thousands of rows makes way for the tables to come.
      if (live(join.result)) made(Op::kFree, join.result);
      grow_wide();
    }
  }

  // More than a thousand writes of one cell of table h, column `name`,
  // then another value written and read.
  void long_history(Handle h, const std::string& name) {
    constexpr size_t kWrites = 1030;
    const std::string v = value();
    for (size_t i = 0; i < kWrites; ++i) made(Op::kSet, h, {name, v}, 0);
    made(Op::kSet, h, {name, v + "x"}, 0);
    made(Op::kGet, h, {name}, 0);
  }

  // A pool name that table h has no column of.
  std::string free_name(Handle h) {
    for (const std::string& n : names_) {
      if (!oracle_.table(h)->exist_column(n)) return n;
    }
    return "z" + names_.back();
  }

  // One add_row2 on table h, a value for each of its columns.
  void full_row(Handle h) {
    Call c;
    c.op = Op::kAddRow2;
    c.table = h;
    c.list.resize(names_of(h).size());
    for (std::string& v : c.list) v = value();
    make(std::move(c));
  }

  // Bytes of a long name or value: more than a byte counts, and more than
  // 1024.
  size_t long_length() {
    constexpr size_t kLongBytes = 1025;
    constexpr size_t kLongSpread = 64;
    return kLongBytes + below(kLongSpread);
  }

  // One call of `op` on table h with its column names as the list, and as
  // the second list too.
  void with_names(Op op, Handle h) {
    Call c;
    c.op = op;
    c.table = h;
    c.list = names_of(h);
    if (op == Op::kAddVector) c.list2 = c.list;
    make(std::move(c));
  }

  // A table of one column grown past 256 rows by add_row, then add_row2 at
  // its end, read there, a second column added and read there, a value
  // longer than 1024 bytes written and read, and the table printed; joined
  // on its empty cells with a table of one row, on either side.
  void grow_tall() {
    constexpr size_t kTallRows = 257;
    constexpr size_t kTallSpread = 48;
    const Handle t = next_;
    made(Op::kNew, 0);
    const std::string name = names_[4];
    made(Op::kAddColumn, t, {name});
    const size_t rows = kTallRows + below(kTallSpread);
    for (size_t i = 0; i < rows; ++i) made(Op::kAddRow, t);
    full_row(t);
    made(Op::kRowCount, t);
    made(Op::kGetRow, t, {}, rows);
    made(Op::kGet, t, {name}, rows);
    // A column added to the tall table has a cell in every row.
    const std::string added = free_name(t);
    made(Op::kAddColumn, t, {added});
    made(Op::kGet, t, {added}, rows);
    made(Op::kGetRow, t, {}, rows);
    const std::string long_value(long_length(), 'v');
    made(Op::kSet, t, {name, long_value}, 0);
    made(Op::kGet, t, {name}, 0);
    made(Op::kPrintTable, t);
    const Handle s = next_;
    made(Op::kNew, 0);
    const std::string other = free_name(t);
    made(Op::kAddColumn, s, {other});
    made(Op::kAddRow, s);
    for (const bool left : {true, false}) {
      const Handle result = next_;
      const Handle l = left ? s : t;
      const Handle r = left ? t : s;
      std::string cond = left ? other : name;
      cond += '=';
      cond += left ? name : other;
      if (!made(Op::kJoin, l, {cond}, 0, r)) continue;
      made(Op::kRowCount, result);
      made(Op::kGetRow, result, {}, rows_of(result) - 1);
    }
  }

  // A table of more than 256 columns, made one by one, the last with a name
  // longer than 1024 bytes, read at its last columns, given rows, printed,
  // its names put end to end and printed, and joined with a table of one
  // column.
  void grow_wide() {
    constexpr size_t kWideColumns = 257;
    constexpr size_t kWideSpread = 6;
    const Handle w = next_;
    made(Op::kNew, 0);
    const size_t columns = kWideColumns + below(kWideSpread);
    for (size_t i = 0; i < columns; ++i) made(Op::kAddColumn, w, {"w" + std::to_string(i)});
    const std::string last = "w" + std::to_string(columns - 1);
    made(Op::kColumnNames, w);
    made(Op::kGetColumnId, w, {last});
    made(Op::kExistColumn, w, {last});
    const std::string long_name(long_length(), 'n');
    made(Op::kAddColumn, w, {long_name});
    made(Op::kExistColumn, w, {long_name});
    made(Op::kGetColumnId, w, {long_name});
    made(Op::kAddRow, w);
    full_row(w);
    made(Op::kGetRow, w, {}, 1);
    made(Op::kGet, w, {last}, 1);
    made(Op::kPrintTable, w);
    with_names(Op::kAddVector, w);
    with_names(Op::kPrintVector, w);
    const Handle s = next_;
    made(Op::kNew, 0);
    const std::string other = free_name(w);
    made(Op::kAddColumn, s, {other});
    made(Op::kAddRow, s);
    const Handle result = next_;
    if (!made(Op::kJoin, w, {last + "=" + other}, 0, s)) return;
    made(Op::kColumnNames, result);
    made(Op::kRowCount, result);
    made(Op::kGetRow, result, {}, 0);
    many_conditions(w, s, other);
  }

  // Joins of the wide table w, on either side, with s (one column, named
  // `other`, one empty row) on a condition of more pieces than a few: the
  // first column of w against `other`, and so on, the last piece on a
  // column whose cell in row 0 is no longer empty.
  void many_conditions(Handle w, Handle s, const std::string& other) {
    constexpr size_t kPieces = 10;
    const std::string last = "w" + std::to_string(kPieces - 1);
    made(Op::kSet, w, {last, "x"}, 0);
    for (const bool left : {true, false}) {
      std::string cond;
      for (size_t i = 0; i < kPieces; ++i) {
        if (i > 0) cond += ',';
        const std::string column = "w" + std::to_string(i);
        cond += left ? column : other;
        cond += '=';
        cond += left ? other : column;
      }
      const Handle result = next_;
      if (!made(Op::kJoin, left ? w : s, {cond}, 0, left ? s : w)) continue;
      made(Op::kRowCount, result);
    }
  }

  [[nodiscard]] bool live(Handle h) const {
    return std::find(live_.begin(), live_.end(), h) != live_.end();
  }

  // Calls made next, before any drawn one: each returns the call to make,
  // or nothing when its tables are gone.
  using Planned = std::function<std::optional<Call>()>;

  Call read_of(Handle h) {
    Call c;
    c.table = h;
    const std::vector<std::string> names = names_of(h);
    const size_t rows = rows_of(h);
    switch (below(4)) {
      case 0:
        c.op = Op::kRowCount;
        break;
      case 1:
        c.op = Op::kColumnNames;
        break;
      default:
        if (rows == 0 || names.empty()) {
          c.op = Op::kRowCount;
        } else if (chance(50)) {
          c.op = Op::kGetRow;
          c.number = below(rows);
        } else {
          c.op = Op::kGet;
          c.text = {pick(names)};
          c.number = below(rows);
        }
    }
    return c;
  }

  // The same join once more after one of its tables changed, and a read of
  // the new result: a library that keeps results must see the change.
  void join_again(const Call& join) {
    const Handle side = chance(50) ? join.table : join.other;
    plan_.emplace_back([this, side]() -> std::optional<Call> {
      if (!live(side)) return std::nullopt;
      Call change;
      change.table = side;
      const std::vector<std::string> names = names_of(side);
      if (names.empty() || rows_of(side) == 0 || chance(30)) {
        change.op = chance(50) ? Op::kAddRow : Op::kAddColumn;
        if (change.op == Op::kAddColumn) change.text = {column_name(side)};
      } else {
        change.op = Op::kSet;
        change.text = {pick(names), value()};
        change.number = below(rows_of(side));
      }
      return change;
    });
    auto result = std::make_shared<Handle>(0);
    plan_.emplace_back([this, join, result]() -> std::optional<Call> {
      if (!live(join.table) || !live(join.other) || live_.size() >= kMaxTables) return std::nullopt;
      Call again = join;
      again.result = next_++;
      *result = again.result;
      return again;
    });
    plan_.emplace_back([this, result]() -> std::optional<Call> {
      if (!live(*result)) return std::nullopt;
      return read_of(*result);
    });
  }

  // A cell written in a copy or in its original, then read in both.
  void change_a_copy(const Call& copy) {
    const Handle written = chance(50) ? copy.result : copy.table;
    const Handle other = written == copy.result ? copy.table : copy.result;
    auto cell = std::make_shared<Call>();
    plan_.emplace_back([this, written, cell]() -> std::optional<Call> {
      if (!live(written) || names_of(written).empty()) return std::nullopt;
      if (rows_of(written) == 0) {
        Call row;
        row.op = Op::kAddRow;
        row.table = written;
        return row;
      }
      cell->op = Op::kSet;
      cell->table = written;
      cell->text = {pick(names_of(written)), value()};
      cell->number = below(rows_of(written));
      return *cell;
    });
    for (const Handle h : {written, other}) {
      plan_.emplace_back([this, h, cell]() -> std::optional<Call> {
        if (!live(h) || cell->op != Op::kSet) return std::nullopt;
        Call read;
        read.op = Op::kGet;
        read.table = h;
        read.text = {cell->text[0]};
        read.number = cell->number;
        return read;
      });
    }
  }

  // The same cell written with a value close to the last (another case,
  // another last byte, a blank more), then read.
  void write_again(const Call& set) {
    plan_.emplace_back([this, set]() -> std::optional<Call> {
      if (!live(set.table)) return std::nullopt;
      Call again = set;
      std::string v = set.text[1];
      switch (below(3)) {
        case 0:
          v = flip_case(v) == v ? v + "x" : flip_case(v);
          break;
        case 1:
          if (v.empty()) {
            v = "a";
          } else {
            v.back() = static_cast<char>(v.back() ^ 1);
          }
          break;
        default:
          v = chance(50) ? " " + v : v + " ";
      }
      if (v.find('\0') != std::string::npos) return std::nullopt;
      again.text[1] = v;
      return again;
    });
    plan_.emplace_back([set]() -> std::optional<Call> {
      Call read;
      read.op = Op::kGet;
      read.table = set.table;
      read.text = {set.text[0]};
      read.number = set.number;
      return read;
    });
  }

  void step() {
    // The weight of each operation, in Op's order from kNew, the end of the
    // calls left out. An operation added to the table weighs 0 here until
    // it is given a weight, and the generator's test finds it never drawn.
    static constexpr std::array<unsigned, kDrawnOps> kWeights = {
        4, 3, 2, 5, 6, 3, 3, 4, 3, 10, 6, 2, 3, 4, 3, 10, 3, 6, 2, 10, 6, 8};
    // In a long sequence, rows come oftener and mostly to the table that
    // has most, so that tables and their joins grow large.
    static constexpr std::array<unsigned, kDrawnOps> kLargeWeights = {
        4, 3, 2, 5, 6, 3, 3, 4, 3, 10, 6, 2, 3, 2, 3, 10, 3, 40, 2, 10, 6, 10};
    while (!plan_.empty()) {
      const Planned next = plan_.front();
      plan_.pop_front();
      std::optional<Call> planned = next();
      if (planned && make(*planned)) return;
    }
    Call c;
    if (live_.empty()) {
      c.op = Op::kNew;
      c.result = next_++;
      make(std::move(c));
      return;
    }
    const auto& weights = large_ ? kLargeWeights : kWeights;
    unsigned total = 0;
    for (const unsigned w : weights) total += w;
    size_t roll = below(total);
    size_t k = 0;
    while (roll >= weights[k]) roll -= weights[k++];
    c.op = static_cast<Op>(k + 1);
    c.table = pick(live_);
    if (large_ && (c.op == Op::kAddRow || c.op == Op::kAddRow2) && chance(70)) {
      c.table = *std::max_element(live_.begin(), live_.end(),
                                  [this](Handle a, Handle b) { return rows_of(a) < rows_of(b); });
      if (rows_of(c.table) >= bounds_.rows) c.table = pick(live_);
    }
    if (arguments(c)) make(std::move(c));
  }

  // Fills in the arguments of `c`, whose op and table are drawn. False when
  // the call is not to be made now (a bound of the tables is reached).
  bool arguments(Call& c) {
    switch (c.op) {
      case Op::kNew:
      case Op::kCopy:
        if (live_.size() >= kMaxMadeTables) return false;
        // A new table is made from nothing: it names no table of before,
        // which shrinking could drop from under it.
        if (c.op == Op::kNew) c.table = 0;
        c.result = next_++;
        return true;
      case Op::kFree:
        return live_.size() >= 2;
      case Op::kExistColumn:
      case Op::kGetColumnId:
        c.text = {lookup_name(c.table)};
        return true;
      case Op::kStringIsValid:
        c.text = {chance(50) ? lookup_name(c.table) : odd_name()};
        return true;
      case Op::kValueIsValid:
        c.text = {chance(20) ? std::string("a\0b", 3) : line()};
        return true;
      case Op::kSplit:
      case Op::kCountChar:
        c.text = {line()};
        c.character = character();
        return true;
      case Op::kAzonosNev:
        c.other = pick(live_);
        return true;
      case Op::kAddRow2:
        return row_arguments(c);
      case Op::kGetRow:
        c.number = row_number(c.table);
        return true;
      case Op::kAddVector:
        c.list = list();
        c.list2 = list();
        return true;
      case Op::kPrintVector:
        c.list = list();
        return true;
      case Op::kPrintTable:
        return rows_of(c.table) * std::max<size_t>(1, names_of(c.table).size()) <=
                   kMaxPrintedCells &&
               printed_size(c.table) <= kMaxPrintedBytes;
      case Op::kColumnNames:
      case Op::kRowCount:
        return true;
      case Op::kAddColumn:
        if (names_of(c.table).size() >= bounds_.columns) return false;
        c.text = {column_name(c.table)};
        return true;
      case Op::kAddRow:
        return rows_of(c.table) < bounds_.rows;
      case Op::kSet:
        c.text = {lookup_name(c.table), chance(8) ? std::string("asd\0asd", 7) : value()};
        c.number = row_number(c.table);
        return true;
      case Op::kGet:
        c.text = {lookup_name(c.table)};
        c.number = row_number(c.table);
        return true;
      case Op::kJoin:
        return join_arguments(c);
      case Op::kEnd:  // the session's, not the check's
        return false;
    }
    return false;
  }

  bool row_arguments(Call& c) {
    const size_t columns = names_of(c.table).size();
    if (rows_of(c.table) >= bounds_.rows) return false;
    size_t length = columns;
    if (settings_.decisions && chance(10)) length = below(columns + 2);
    c.list.resize(length);
    for (std::string& s : c.list) s = value();
    if (settings_.decisions && !c.list.empty() && chance(5)) {
      c.list[below(c.list.size())] += std::string(1, '\0');
    }
    return true;
  }

  bool join_arguments(Call& c) {
    if (live_.size() >= kMaxTables) return false;
    c.other = pick(live_);
    // Mostly a partner without a shared name, so that the join gets past
    // its first test and its results can be joined again.
    std::vector<Handle> partners;
    for (const Handle h : live_) {
      if (!share_a_name(names_of(c.table), names_of(h))) partners.push_back(h);
    }
    if (!partners.empty() && chance(75)) c.other = pick(partners);
    if (rows_of(c.table) * rows_of(c.other) > bounds_.join_pairs) return false;
    if (names_of(c.table).size() + names_of(c.other).size() > bounds_.join_columns) return false;
    for (size_t i = 0; i < kTries; ++i) {
      c.text = {condition(c.table, c.other)};
      if (settings_.decisions || !is_decision(c, oracle_)) break;
    }
    c.result = next_++;
    return true;
  }

  std::mt19937_64 rng_;
  GeneratorSettings settings_;
  Oracle oracle_;
  Sequence sequence_;
  std::vector<Handle> live_;
  Handle next_ = 1;
  std::vector<std::string> names_;
  std::vector<std::string> values_;
  bool large_ = false;
  Bounds bounds_ = kSmall;
  std::deque<Planned> plan_;
};

}  // namespace

bool is_decision(const wire::Call& call, Oracle& oracle) {
  db_table* t = oracle.table(call.table);
  if (t == nullptr) return false;
  if (call.op == Op::kAddRow2) {
    if (call.list.size() != t->column_names().size()) return true;
    return std::any_of(call.list.begin(), call.list.end(),
                       [](const std::string& s) { return s.find('\0') != std::string::npos; });
  }
  if (call.op != Op::kJoin || call.text.empty()) return false;
  db_table* other = oracle.table(call.other);
  if (other == nullptr) return false;
  if (share_a_name(t->column_names(), other->column_names())) return false;
  const std::string& cond = call.text[0];
  const auto count = [&cond](char ch) { return std::count(cond.begin(), cond.end(), ch); };
  if (count('=') != count(',') + 1) return false;
  const std::vector<std::string> pieces = cut(cond, ',');
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const std::string& piece) { return cut(piece, '=').size() < 2; });
}

Sequence generate(uint64_t seed, uint64_t index, size_t length, const GeneratorSettings& settings) {
  return Generator(seed, index, settings).run(length);
}

}  // namespace dbgrade::explore
