#include "explore/systematic.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "explore/constants.h"
#include "explore/oracle.h"
#include "protocol/operations.h"

namespace dbgrade::explore {

namespace {

using wire::Arg;
using wire::Call;
using wire::Handle;
using wire::Op;

// Sizes the submission's numbers may name, at most: rows, columns, bytes of
// a string and elements of a list; and the calls all the sequences of sizes
// may make together.
constexpr uint64_t kMostRows = 2100;
constexpr uint64_t kMostColumns = 300;
constexpr uint64_t kMostBytes = 4100;
constexpr uint64_t kMostElements = 1100;
constexpr size_t kSizeCalls = 40000;
// A table printed after a call only while it prints at most this many
// bytes: the tables here stay far below it.
constexpr size_t kMostPrinted = size_t{64} << 10U;

// Text lengths just under and over the usual fixed buffers.
constexpr std::array<size_t, 8> kLengths = {254, 255, 256, 257, 1022, 1023, 1024, 1025};
// List lengths just under and over the same.
constexpr std::array<size_t, 9> kListLengths = {63, 64, 65, 255, 256, 257, 1023, 1024, 1025};
// Separators and bytes that split and count_char are asked about.
constexpr std::array<char, 11> kCharacters = {',',  '=',    '|',    ' ',  'a', 'A',
                                              '\0', '\x80', '\xff', '\n', '\t'};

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

std::string str(const char* s, size_t n) {
  return {s, n};
}

// Every text class but those relative to a table.
std::vector<std::string> fixed_texts() {
  std::vector<std::string> out = {"",
                                  "a",
                                  "A",
                                  "b",
                                  str("a\0b", 3),
                                  str("ab\0", 3),
                                  str("\0", 1),
                                  "\x80",
                                  "\xc3\xa9",
                                  "\xff\xfe",
                                  "a\xff",
                                  "\xc3",
                                  " a",
                                  "a ",
                                  " ",
                                  "\t",
                                  ",",
                                  "=",
                                  "|",
                                  " | ",
                                  "a,b",
                                  "a=b",
                                  "a|b",
                                  "a | b",
                                  "a=b,c=d",
                                  ",a",
                                  "a,",
                                  "a b",
                                  "_",
                                  "a_b",
                                  "a-b",
                                  "\x7f",
                                  "0",
                                  "-1"};
  for (const size_t n : kLengths) out.emplace_back(n, 'a');
  return out;
}

// Names a case, a byte, a prefix or a blank away from `name`, and `name`.
std::vector<std::string> near(const std::string& name) {
  std::vector<std::string> out = {name,       flip_case(name), name + "a",
                                  " " + name, name + " ",      name + std::string(1, '\0')};
  if (!name.empty()) {
    std::string next = name;
    next.back() = static_cast<char>(next.back() + 1);
    out.push_back(next);
    out.push_back(name.substr(0, name.size() - 1));
    std::string first = name;
    first[0] = static_cast<char>(first[0] ^ ('a' ^ 'A'));
    out.push_back(first);
  }
  return out;
}

// `v` with duplicates dropped, first ones kept.
template <class T>
std::vector<T> distinct(const std::vector<T>& v) {
  std::vector<T> out;
  std::set<T> seen;
  for (const T& x : v) {
    if (seen.insert(x).second) out.push_back(x);
  }
  return out;
}

// A sequence being made, on the project's library as it goes: calls that
// are behaviour decisions (unless asked for) or name no live table are left
// out.
class Builder {
 public:
  explicit Builder(GeneratorSettings settings) : settings_(std::move(settings)) {}

  bool make(Call c) {
    if (!settings_.decisions && is_decision(c, oracle_)) return false;
    std::optional<Observed> got = oracle_.call(c);
    if (!got) return false;
    if (oracle_.table(c.result) != nullptr &&
        std::find(live_.begin(), live_.end(), c.result) == live_.end()) {
      live_.push_back(c.result);
    }
    if (c.op == Op::kFree) live_.erase(std::find(live_.begin(), live_.end(), c.table));
    sequence_.calls.push_back(std::move(c));
    sequence_.expected.push_back(std::move(*got));
    return true;
  }

  Handle fresh() {
    Call c;
    c.op = Op::kNew;
    c.result = next_++;
    make(c);
    return c.result;
  }
  Handle copy_of(Handle h) {
    Call c;
    c.op = Op::kCopy;
    c.table = h;
    c.result = next_++;
    make(c);
    return c.result;
  }
  Handle next() { return next_++; }

  void on(Op op, Handle h, std::vector<std::string> text = {}, uint64_t number = 0) {
    Call c;
    c.op = op;
    c.table = h;
    c.text = std::move(text);
    c.number = number;
    make(std::move(c));
  }
  // Whether table h holds a join's result, `result` (else nothing made).
  bool join(Handle l, Handle r, const std::string& condition, Handle& result) {
    Call c;
    c.op = Op::kJoin;
    c.table = l;
    c.other = r;
    c.text = {condition};
    c.result = next_++;
    result = c.result;
    return make(std::move(c)) && live(result);
  }
  void free(Handle h) {
    if (live(h)) on(Op::kFree, h);
  }
  // A print of table h, while it prints little.
  void show(Handle h) {
    if (!live(h) || printed_size(h) > kMostPrinted) return;
    on(Op::kPrintTable, h);
  }

  [[nodiscard]] bool live(Handle h) const {
    return std::find(live_.begin(), live_.end(), h) != live_.end();
  }
  std::vector<std::string> names(Handle h) {
    return live(h) ? oracle_.table(h)->column_names() : std::vector<std::string>{};
  }
  size_t rows(Handle h) { return live(h) ? oracle_.table(h)->row_count() : 0; }
  Oracle& oracle() { return oracle_; }
  [[nodiscard]] size_t size() const { return sequence_.calls.size(); }

  Sequence finish() {
    while (!live_.empty()) on(Op::kFree, live_.back());
    return std::move(sequence_);
  }

 private:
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

  GeneratorSettings settings_;
  Oracle oracle_;
  Sequence sequence_;
  std::vector<Handle> live_;
  Handle next_ = 1;
};

// Two columns, "ab" and "cd", and two rows: x y, and an empty cell beside
// an x.
void fill(Builder& b, Handle h) {
  b.on(Op::kAddColumn, h, {"ab"});
  b.on(Op::kAddColumn, h, {"cd"});
  b.on(Op::kAddRow, h);
  b.on(Op::kAddRow, h);
  b.on(Op::kSet, h, {"ab", "x"}, 0);
  b.on(Op::kSet, h, {"cd", "y"}, 0);
  b.on(Op::kSet, h, {"cd", "x"}, 1);
}

// The tables the calls are made on.
enum class State { kEmpty, kFilled, kCopy, kCopyOfEmpty };
constexpr std::array<State, 4> kStates = {State::kEmpty, State::kFilled, State::kCopy,
                                          State::kCopyOfEmpty};

// The table of `state`, made in `b`, and the one it was copied from (or 0).
std::pair<Handle, Handle> subject_of(Builder& b, State state) {
  const Handle t = b.fresh();
  switch (state) {
    case State::kEmpty:
      return {t, 0};
    case State::kFilled:
      fill(b, t);
      return {t, 0};
    case State::kCopy: {
      fill(b, t);
      return {b.copy_of(t), t};
    }
    case State::kCopyOfEmpty: {
      const Handle c = b.copy_of(t);
      fill(b, c);
      return {c, t};
    }
  }
  return {t, 0};
}

class Phase {
 public:
  explicit Phase(const GeneratorSettings& settings) : settings_(settings) {
    if (settings.constants) constants_ = *settings.constants;
  }

  std::vector<Sequence> run() {
    for (const wire::Operation& o : wire::kOperations) {
      if (o.form != wire::Form::kMember) continue;
      for (const State state : kStates) members(o, state);
    }
    for (const wire::Operation& o : wire::kOperations) {
      if (o.form == wire::Form::kMember && wire::takes(o, Arg::kText0)) named(o);
    }
    for (const State state : kStates) copies(state);
    joins();
    sizes();
    return std::move(out_);
  }

 private:
  // Every argument of `o` given each value of its kind in turn, on the
  // table of `state`.
  void members(const wire::Operation& o, State state) {
    Builder b(settings_);
    const auto [t, original] = subject_of(b, state);
    // Tables to pass as an argument: made before the calls.
    std::vector<Handle> others;
    if (wire::takes(o, Arg::kOther)) others = argument_tables(b, t);
    const Handle partner = others.empty() ? t : others.back();
    for (size_t p = 0; p < o.arity; ++p) {
      const Arg arg = o.args[p];
      const std::vector<Call> calls = varied(b, o, t, partner, arg, others);
      for (const Call& c : calls) {
        const bool made = b.make(c);
        if (!made) continue;
        after(b, o, c, original);
      }
    }
    if (o.arity == 0) {
      const Call c = plain(b, o, t, partner);
      if (b.make(c)) after(b, o, c, original);
    }
    out_.push_back(b.finish());
  }

  // The submission's strings as the names of a table's columns, each then
  // given to `o` as its first text (a join's as its left name).
  void named(const wire::Operation& o) {
    if (constants_.strings.empty()) return;
    Builder b(settings_);
    const auto [t, original] = subject_of(b, State::kFilled);
    std::vector<Handle> others;
    if (wire::takes(o, Arg::kOther)) others = argument_tables(b, t);
    const Handle partner = others.empty() ? t : others.back();
    for (const std::string& s : constants_.strings) b.on(Op::kAddColumn, t, {s});
    b.show(t);
    for (const std::string& s : constants_.strings) {
      Call c = plain(b, o, t, partner);
      c.text[0] = s;
      if (o.creates) {
        const std::vector<std::string> right = b.names(partner);
        c.text[0] = s + "=" + (right.empty() ? "ef" : right.front());
        c.result = b.next();
      }
      if (b.make(c)) after(b, o, c, original);
    }
    out_.push_back(b.finish());
  }

  // The reads after call `c` of `o`: a print of its table (and of the
  // original, for a copy) if it answers nothing; a join's result printed
  // and freed.
  static void after(Builder& b, const wire::Operation& o, const Call& c, Handle original) {
    if (o.creates && c.result != 0) {
      if (b.live(c.result)) {
        b.on(Op::kColumnNames, c.result);
        b.on(Op::kRowCount, c.result);
        b.show(c.result);
        b.free(c.result);
      }
      return;
    }
    if (o.answer != wire::Answer::Kind::kNothing || o.prints) return;
    b.show(c.table);
    if (original != 0) b.show(original);
  }

  // An empty table, one with the names of `t`, one with other names, and a
  // copy of `t`.
  static std::vector<Handle> argument_tables(Builder& b, Handle t) {
    const Handle empty = b.fresh();
    const Handle same = b.fresh();
    fill(b, same);
    const Handle other = b.fresh();
    b.on(Op::kAddColumn, other, {"ef"});
    b.on(Op::kAddColumn, other, {"gh"});
    b.on(Op::kAddRow, other);
    b.on(Op::kSet, other, {"ef", "x"}, 0);
    b.on(Op::kSet, other, {"gh", "y"}, 0);
    const Handle copy = b.copy_of(t);
    return {empty, same, copy, t, other};
  }

  // A call of `o` on t with a plain value for each argument.
  Call plain(Builder& b, const wire::Operation& o, Handle t, Handle partner) {
    Call c;
    c.op = o.op;
    c.table = t;
    const std::vector<std::string> names = b.names(t);
    const std::string name = names.empty() ? "ab" : names.front();
    size_t texts = 0;
    for (size_t p = 0; p < o.arity; ++p) {
      switch (o.args[p]) {
        case Arg::kText0:
          texts = std::max<size_t>(texts, 1);
          break;
        case Arg::kText1:
          texts = 2;
          break;
        case Arg::kCharacter:
          c.character = ',';
          break;
        case Arg::kNumber:
          c.number = 0;
          break;
        case Arg::kList:
          c.list = std::vector<std::string>(std::max<size_t>(names.size(), 1), "v");
          if (o.op == Op::kAddRow2) c.list.resize(names.size(), "v");
          break;
        case Arg::kList2:
          c.list2 = {"w"};
          break;
        case Arg::kOther:
          c.other = partner;
          break;
      }
    }
    c.text.resize(texts);
    if (texts >= 1) c.text[0] = name;
    if (texts >= 2) c.text[1] = "z";
    if (o.creates) {
      const std::vector<std::string> right = b.names(partner);
      c.text[0] = name + "=" + (right.empty() ? "ef" : right.front());
    }
    return c;
  }

  // Calls of `o` on t, argument `arg` given each value of its kind.
  std::vector<Call> varied(Builder& b, const wire::Operation& o, Handle t, Handle partner, Arg arg,
                           const std::vector<Handle>& others) {
    const Call base = plain(b, o, t, partner);
    switch (arg) {
      case Arg::kText0:
      case Arg::kText1:
        return text_calls(b, o, base, partner, arg == Arg::kText0 ? 0 : 1);
      case Arg::kCharacter:
        return character_calls(base);
      case Arg::kNumber: {
        std::vector<Call> out;
        for (const uint64_t n : numbers(b.rows(t))) {
          out.push_back(base);
          out.back().number = n;
        }
        return out;
      }
      case Arg::kList:
      case Arg::kList2: {
        std::vector<Call> out;
        for (const std::vector<std::string>& l : lists(b, t, o.op == Op::kAddRow2)) {
          out.push_back(base);
          (arg == Arg::kList ? out.back().list : out.back().list2) = l;
        }
        return out;
      }
      case Arg::kOther:
        return other_calls(b, o, base, others);
    }
    return {};
  }

  // `base` with text `at` given every text class (a join's condition every
  // shape of condition first).
  std::vector<Call> text_calls(Builder& b, const wire::Operation& o, const Call& base,
                               Handle partner, size_t at) {
    std::vector<Call> out;
    std::vector<std::string> values = texts(b, base.table);
    if (o.creates) {
      const std::vector<std::string> conditions = conditions_for(b, base.table, partner);
      values.insert(values.begin(), conditions.begin(), conditions.end());
    }
    for (const std::string& v : distinct(values)) {
      out.push_back(base);
      out.back().text[at] = v;
      if (o.creates) out.back().result = b.next();
    }
    return out;
  }

  // `base` with each character, its line built around it.
  static std::vector<Call> character_calls(const Call& base) {
    std::vector<Call> out;
    for (const char ch : kCharacters) {
      for (const std::string& line : lines(ch)) {
        out.push_back(base);
        out.back().character = ch;
        if (!out.back().text.empty()) out.back().text[0] = line;
      }
    }
    return out;
  }

  // `base` with each of `others` as its table argument (a join on their
  // first names).
  static std::vector<Call> other_calls(Builder& b, const wire::Operation& o, const Call& base,
                                       const std::vector<Handle>& others) {
    std::vector<Call> out;
    for (const Handle h : others) {
      out.push_back(base);
      Call& c = out.back();
      c.other = h;
      if (!o.creates) continue;
      const std::vector<std::string> l = b.names(base.table);
      const std::vector<std::string> r = b.names(h);
      c.text[0] = (l.empty() ? "ab" : l.front()) + "=" + (r.empty() ? "ef" : r.front());
      c.result = b.next();
    }
    return out;
  }

  // The text classes, with t's names and those near them, and the
  // submission's strings and numbers.
  std::vector<std::string> texts(Builder& b, Handle t) {
    std::vector<std::string> out;
    for (const std::string& name : b.names(t)) {
      for (const std::string& n : near(name)) out.push_back(n);
    }
    for (const std::string& s : fixed_texts()) out.push_back(s);
    for (const std::string& s : constants_.strings) out.push_back(s);
    for (const uint64_t n : constants_.numbers) out.push_back(std::to_string(n));
    return out;
  }

  // Join conditions on t and `partner`: each of their name pairs, repeated
  // pieces, pieces out of order, and each way a condition can break.
  std::vector<std::string> conditions_for(Builder& b, Handle t, Handle partner) {
    const std::vector<std::string> l = b.names(t);
    const std::vector<std::string> r = b.names(partner);
    const std::string a = l.empty() ? "ab" : l.front();
    const std::string c = l.size() > 1 ? l[1] : a;
    const std::string x = r.empty() ? "ef" : r.front();
    const std::string y = r.size() > 1 ? r[1] : x;
    return broken_conditions(a, c, x, y);
  }

  static std::vector<std::string> broken_conditions(const std::string& a, const std::string& c,
                                                    const std::string& x, const std::string& y) {
    const std::string p = a + "=" + x;
    const std::string q = c + "=" + y;
    return {p,
            q,
            a + "=" + y,
            p + "," + q,
            q + "," + p,
            p + "," + p,
            p + "," + p + "," + p + "," + p + "," + q,
            p + "," + q + "," + p,
            x + "=" + a,
            "",
            ",",
            "=",
            a,
            a + "=",
            "=" + x,
            a + "==" + x,
            p + ",",
            "," + p,
            p + ",," + q,
            p + "=" + x,
            p + "=" + a,
            flip_case(a) + "=" + x,
            a + "=" + flip_case(x),
            " " + p,
            p + " ",
            a + " =" + x,
            a + "= " + x,
            p + "|",
            p + ";" + q,
            p + "," + a,
            a + "=" + x + std::string(1, '\0')};
  }

  // Lines around character ch: alone, between letters, doubled, at either
  // end, beside a NUL and bytes of 0x80 and above.
  static std::vector<std::string> lines(char ch) {
    const std::string s(1, ch);
    return {"",
            s,
            s + s,
            "a" + s + "b",
            s + "a" + s,
            "a" + s + s + "b" + s + s,
            "a" + s + str("\0", 1) + s + "\xff",
            "\x80" + s + "a,b=c|d e"};
  }

  // Row numbers: around the table's rows, the bounds of 8, 16, 31, 32 and
  // 64 bits, and the submission's numbers.
  std::vector<uint64_t> numbers(size_t rows) {
    std::vector<uint64_t> out = {0, 1, 2, rows, rows + 1};
    if (rows > 0) out.push_back(rows - 1);
    for (const uint64_t n :
         {uint64_t{255}, uint64_t{256}, uint64_t{65535}, uint64_t{65536}, uint64_t{2147483647},
          uint64_t{2147483648}, uint64_t{4294967295}, uint64_t{1} << 32U, (uint64_t{1} << 32U) + 1,
          (uint64_t{1} << 32U) + (rows > 0 ? rows - 1 : 0), uint64_t{1} << 63U,
          std::numeric_limits<uint64_t>::max()}) {
      out.push_back(n);
    }
    for (const uint64_t n : constants_.numbers) out.push_back(n);
    return distinct(out);
  }

  // Lists: each text as one element (or, for a row, at either end of a row
  // of the table's width); equal and case-different elements; long ones.
  std::vector<std::vector<std::string>> lists(Builder& b, Handle t, bool row) {
    const size_t width = b.names(t).size();
    std::vector<std::vector<std::string>> out;
    for (const std::string& v : texts(b, t)) {
      if (!row) {
        out.emplace_back(1, v);
        continue;
      }
      if (width == 0) continue;
      std::vector<std::string> first(width, "x");
      first.front() = v;
      out.push_back(first);
      std::vector<std::string> last(width, "x");
      last.back() = v;
      out.push_back(last);
    }
    if (row) {
      out.emplace_back(width, "");
      out.emplace_back(width, "x");
      return out;
    }
    out.emplace_back();
    out.push_back({"a", "b", "c"});
    out.push_back({"a", "", "b"});
    out.push_back({"a", "a"});
    out.push_back({"a", "A"});
    out.push_back({" | ", "|", ""});
    for (const size_t n : kListLengths) out.emplace_back(n, "p");
    for (const uint64_t n : constants_.numbers) {
      if (n >= 2 && n <= kMostElements) out.emplace_back(n, "p");
    }
    return distinct(out);
  }

  // Copies of the table of `state`: printed; each side changed, and both
  // printed; the original freed and the copy read; a copy of the copy.
  void copies(State state) {
    Builder b(settings_);
    const Handle t = subject_of(b, state).first;
    Handle c = b.copy_of(t);
    b.on(Op::kColumnNames, c);
    b.on(Op::kRowCount, c);
    b.show(c);
    for (const bool original : {true, false}) {
      const Handle changed = original ? t : c;
      const Handle kept = original ? c : t;
      const std::string column = original ? "ef" : "gh";
      b.on(Op::kAddColumn, changed, {column});
      b.on(Op::kAddRow, changed);
      const std::vector<std::string> names = b.names(changed);
      if (!names.empty()) b.on(Op::kSet, changed, {names.front(), "changed"}, 0);
      b.on(Op::kSet, changed, {column, "new"}, b.rows(changed) - 1);
      b.show(changed);
      b.show(kept);
      b.on(Op::kColumnNames, kept);
      b.on(Op::kRowCount, kept);
    }
    const Handle d = b.copy_of(c);
    b.free(c);
    b.show(d);
    b.on(Op::kSet, d, {"gh", "again"}, 0);
    b.show(d);
    b.show(t);
    b.free(t);
    b.on(Op::kRowCount, d);
    b.show(d);
    out_.push_back(b.finish());
  }

  // Join sides: no columns, columns without rows, one row, many rows with
  // repeated and empty cells; with other names or a name in common.
  enum class Side { kNoColumns, kNoRows, kOneRow, kManyRows };
  static Handle side(Builder& b, Side shape, bool left, bool shared) {
    const Handle h = b.fresh();
    if (shape == Side::kNoColumns) return h;
    const std::string first = left ? "a" : (shared ? "a" : "b");
    const std::string second = left ? "c" : "d";
    b.on(Op::kAddColumn, h, {first});
    b.on(Op::kAddColumn, h, {second});
    if (shape == Side::kNoRows) return h;
    static const std::array<std::array<const char*, 2>, 6> kLeft = {
        {{"x", "1"}, {"y", "2"}, {"x", "3"}, {"", "4"}, {"X", "1"}, {"x", "1"}}};
    static const std::array<std::array<const char*, 2>, 6> kRight = {
        {{"x", "1"}, {"x", "2"}, {"", "4"}, {"z", "3"}, {"y", "1"}, {"x", "1"}}};
    const size_t rows = shape == Side::kOneRow ? 1 : kLeft.size();
    for (size_t r = 0; r < rows; ++r) {
      const auto& cells = left ? kLeft[r] : kRight[r];
      b.on(Op::kAddRow, h);
      b.on(Op::kSet, h, {first, cells[0]}, r);
      b.on(Op::kSet, h, {second, cells[1]}, r);
    }
    return h;
  }

  void joins() {
    constexpr std::array<Side, 4> kSides = {Side::kNoColumns, Side::kNoRows, Side::kOneRow,
                                            Side::kManyRows};
    for (const Side ls : kSides) {
      for (const Side rs : kSides) {
        for (const bool shared : {false, true}) {
          if (shared && (ls == Side::kNoColumns || rs == Side::kNoColumns)) continue;
          join_sides(ls, rs, shared);
        }
      }
    }
  }

  // Sides of shapes `ls` and `rs` joined on every shape of condition, each
  // result read; joined again after a side changed, and that result joined
  // once more.
  void join_sides(Side ls, Side rs, bool shared) {
    Builder b(settings_);
    const Handle l = side(b, ls, true, shared);
    const Handle r = side(b, rs, false, shared);
    const std::string right = shared ? "a" : "b";
    for (const std::string& cond : broken_conditions("a", "c", right, "d")) {
      Handle result = 0;
      if (!b.join(l, r, cond, result)) continue;
      b.on(Op::kColumnNames, result);
      b.on(Op::kRowCount, result);
      b.show(result);
      b.free(result);
    }
    Handle first = 0;
    if (b.join(l, r, "a=" + right, first)) {
      b.show(first);
      if (b.rows(r) > 0) b.on(Op::kSet, r, {right, "y"}, 0);
      Handle again = 0;
      if (b.join(l, r, "a=" + right, again)) {
        b.show(again);
        const Handle third = b.fresh();
        b.on(Op::kAddColumn, third, {"e"});
        b.on(Op::kAddRow, third);
        Handle nested = 0;
        if (b.join(again, third, "c=e", nested)) b.show(nested);
      }
    }
    out_.push_back(b.finish());
  }

  // The sizes the submission's numbers name: tables of that many rows or
  // columns, names and values of that many bytes, lists of that many
  // elements, that many writes of one cell; each read at its end.
  void sizes() {
    size_t budget = kSizeCalls;
    for (const uint64_t n : constants_.numbers) {
      if (n < 2) continue;
      Builder b(settings_);
      if (n <= kMostRows && 4 * n < budget) rows(b, n);
      if (n <= kMostColumns) columns(b, n);
      if (n <= kMostBytes) bytes(b, n);
      if (b.size() == 0) continue;
      budget -= std::min(budget, b.size());
      out_.push_back(b.finish());
      if (budget == 0) break;
    }
  }

  static void rows(Builder& b, uint64_t n) {
    const Handle t = b.fresh();
    b.on(Op::kAddColumn, t, {"a"});
    for (uint64_t i = 0; i < n; ++i) b.on(Op::kAddRow, t);
    b.on(Op::kRowCount, t);
    b.on(Op::kGetRow, t, {}, n - 1);
    b.on(Op::kGet, t, {"a"}, n - 1);
    b.on(Op::kGetRow, t, {}, n);
    b.on(Op::kSet, t, {"a", "x"}, n - 1);
    b.on(Op::kGet, t, {"a"}, n - 1);
    const Handle c = b.copy_of(t);
    b.on(Op::kRowCount, c);
    b.on(Op::kGet, c, {"a"}, n - 1);
    const Handle s = b.fresh();
    b.on(Op::kAddColumn, s, {"b"});
    b.on(Op::kAddRow, s);
    b.on(Op::kSet, s, {"b", "x"}, 0);
    Handle j = 0;
    if (b.join(t, s, "a=b", j)) b.on(Op::kRowCount, j);
    Handle k = 0;
    b.on(Op::kSet, s, {"b", ""}, 0);
    if (b.join(s, t, "b=a", k)) {
      b.on(Op::kRowCount, k);
      b.on(Op::kGetRow, k, {}, n - 2);
    }
    b.free(c);
    b.free(j);
    b.free(k);
    const Handle u = b.fresh();
    b.on(Op::kAddColumn, u, {"a"});
    for (uint64_t i = 0; i < n; ++i) {
      Call row;
      row.op = Op::kAddRow2;
      row.table = u;
      row.list = {"v"};
      b.make(row);
    }
    b.on(Op::kRowCount, u);
    b.on(Op::kGetRow, u, {}, n - 1);
    b.free(u);
    for (uint64_t i = 0; i < n; ++i) b.on(Op::kSet, t, {"a", "y"}, 0);
    b.on(Op::kSet, t, {"a", "z"}, 0);
    b.on(Op::kGet, t, {"a"}, 0);
    b.free(t);
    b.free(s);
  }

  static void columns(Builder& b, uint64_t n) {
    const Handle w = b.fresh();
    for (uint64_t i = 0; i < n; ++i) b.on(Op::kAddColumn, w, {"c" + std::to_string(i)});
    const std::string last = "c" + std::to_string(n - 1);
    b.on(Op::kColumnNames, w);
    b.on(Op::kGetColumnId, w, {last});
    b.on(Op::kExistColumn, w, {last});
    b.on(Op::kAddRow, w);
    b.on(Op::kSet, w, {last, "x"}, 0);
    b.on(Op::kGet, w, {last}, 0);
    b.on(Op::kGetRow, w, {}, 0);
    const Handle s = b.fresh();
    b.on(Op::kAddColumn, s, {"s"});
    b.on(Op::kAddRow, s);
    b.on(Op::kSet, s, {"s", "x"}, 0);
    Handle j = 0;
    if (b.join(w, s, last + "=s", j)) {
      b.on(Op::kRowCount, j);
      b.on(Op::kColumnNames, j);
    }
    b.free(j);
    b.free(w);
    b.free(s);
  }

  static void bytes(Builder& b, uint64_t n) {
    const Handle t = b.fresh();
    const std::string name(n, 'n');
    const std::string value(n, 'v');
    b.on(Op::kAddColumn, t, {name});
    b.on(Op::kExistColumn, t, {name});
    b.on(Op::kGetColumnId, t, {name});
    b.on(Op::kColumnNames, t);
    b.on(Op::kAddRow, t);
    b.on(Op::kSet, t, {name, value}, 0);
    b.on(Op::kGet, t, {name}, 0);
    b.on(Op::kGetRow, t, {}, 0);
    Call print;
    print.op = Op::kPrintVector;
    print.table = t;
    print.list = {value};
    b.make(print);
    Call split;
    split.op = Op::kSplit;
    split.table = t;
    split.text = {value + "," + value};
    split.character = ',';
    b.make(split);
    b.free(t);
  }

  GeneratorSettings settings_;
  Constants constants_;
  std::vector<Sequence> out_;
};

}  // namespace

std::vector<Sequence> systematic_phase(const GeneratorSettings& settings) {
  return Phase(settings).run();
}

}  // namespace dbgrade::explore
