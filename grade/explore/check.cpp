#include "explore/check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "explore/counterexample.h"
#include "explore/describe.h"
#include "explore/earlier.h"
#include "explore/oracle.h"
#include "explore/rebuild.h"
#include "explore/systematic.h"
#include "protocol/codec.h"
#include "run/sanitizer.h"

namespace dbgrade::explore {

namespace {

using wire::Call;
using wire::Handle;
using wire::Op;
using Clock = std::chrono::steady_clock;

constexpr unsigned char kPrintableFirst = 0x20;
constexpr unsigned char kPrintableLast = 0x7e;
// Strings a person would write first, in the order they are tried.
constexpr std::array<const char*, 8> kPlainStrings = {"a", "b", "c", "A", ",", "=", " ", "x"};
constexpr std::array<char, 5> kPlainCharacters = {',', 'a', '=', ' ', 'b'};
// Rows of a table that the checked call may be made plain on.
constexpr size_t kPlainRows = 4;
// Strings longer than this are left to be shortened before they are made
// plain byte by byte.
constexpr size_t kLongString = 16;

// Sequence lengths, used in turn: short ones find most faults and shrink
// fast, long ones reach tables that grew for a while, and the longest
// (see generator.h) large tables, large joins and long histories.
constexpr std::array<size_t, 8> kLengths = {12, 24, 40, 16, 60, 90, 24, 400};
// Sequences one library process takes in turn before a fresh one takes
// over: at fixed points of the search, so that what a process has seen
// before a sequence depends on the seed alone.
constexpr uint64_t kSequencesPerProcess = 128;
// Shrinking's replays one library process takes in turn, at most, and the
// calls after which a fresh one takes over: far within what a process is
// given to answer everything.
constexpr size_t kReplaysPerProcess = 64;
constexpr size_t kCallsPerProcess = 20000;
// The first row number that 32 bits do not hold.
constexpr uint64_t kPast32 = uint64_t{1} << 32U;
// A counterexample written in more calls than this is a long read: the
// search goes on for a while, and keeps the shortest of what it shrinks.
constexpr size_t kShortEnough = 5;
// How many more differing sequences it shrinks then, and within how many
// sequences after the first.
constexpr size_t kMoreLooks = 2;
constexpr uint64_t kLookAhead = 256;
// Columns added one after the other to one table, from which their names
// are left as they are.
constexpr size_t kManyNames = 16;
// The longest counterexample whose checked call is tried as a direct
// question, and what marks those replays apart from others of the same
// calls.
constexpr size_t kDirectMost = 16;
constexpr size_t kQuestionKey = 0x5157;

// `seconds` from now; a cap that is not a positive finite number is none.
Clock::time_point after(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds) || seconds > 1e9) return Clock::time_point::max();
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Difference::Kind kind_of(const Observed& expected, const Observed& got) {
  if (got.answer.thrown == wire::Thrown::kNotImplemented) return Difference::Kind::kNotImplemented;
  if (got.answer.thrown != expected.answer.thrown) return Difference::Kind::kThrown;
  if (!(got.answer == expected.answer)) return Difference::Kind::kValue;
  return Difference::Kind::kPrinted;
}

// Makes `r.calls` on `library`, comparing each answer with `r.expected` as
// it comes; fills `r.difference` and cuts `r` after it. Returns false when
// the library can take no more calls (it broke or the batch was stopped).
bool compare(Replay& r, Library& library, Ending* ended = nullptr) {
  size_t answered = 0;
  const bool exact = library.exact_output();
  // Without exact output, what a call printed may come with an earlier
  // answer, as the processes' timing has it. Only what timing cannot change
  // is compared: every answer, and all the bytes printed so far against the
  // oracle's whole output (a prefix of it, and all of it at the end), so
  // that whether a sequence differs here never depends on timing. Bytes
  // printed at the wrong call of the right output are left to the exact
  // replays.
  std::string all_expected;
  if (!exact) {
    for (const Observed& o : r.expected) all_expected += o.printed;
  }
  std::string got_so_far;
  const Ending ending = library.run(r.calls, [&](size_t i, const Observed& got) {
    answered = i + 1;
    bool same = got == r.expected[i];
    if (!exact) {
      got_so_far += got.printed;
      same = got.answer == r.expected[i].answer &&
             all_expected.compare(0, got_so_far.size(), got_so_far) == 0 &&
             (i + 1 < r.calls.size() || got_so_far.size() == all_expected.size());
    }
    if (same) return true;
    Difference d;
    d.index = i;
    d.kind = kind_of(r.expected[i], got);
    d.expected = r.expected[i];
    d.got = got;
    r.difference = std::move(d);
    return false;
  });
  r.calls_made = answered;
  if (ended != nullptr) *ended = ending;
  if (!r.difference && ending.broken() && !r.calls.empty()) {
    Difference d;
    d.index = std::min(answered, r.calls.size() - 1);
    d.kind = ending.kind == Ending::Kind::kMemoryFault ? Difference::Kind::kMemoryFault
                                                       : Difference::Kind::kBroken;
    d.expected = r.expected[d.index];
    d.ending = ending;
    r.difference = std::move(d);
  }
  if (r.difference) {
    r.calls.resize(r.difference->index + 1);
    r.expected.resize(r.difference->index + 1);
  }
  return !r.difference && !ending.broken();
}

// The same on a fresh library, once more on another when the grader
// failed to start or run the first (std::runtime_error).
void compare(Replay& r, const LibraryFactory& subject) {
  const Replay before = r;
  for (int attempt = 0;; ++attempt) {
    try {
      std::unique_ptr<Library> library = subject();
      compare(r, *library);
      return;
    } catch (const std::runtime_error&) {
      if (attempt > 0) throw;
      r = before;
    }
  }
}

// `calls` with every handle moved up by `offset`, and the highest handle.
std::vector<Call> shifted(std::vector<Call> calls, Handle offset, Handle& highest) {
  for (Call& c : calls) {
    for (Handle* h : {&c.table, &c.other, &c.result}) {
      if (*h != 0) *h += offset;
      highest = std::max(highest, *h);
    }
  }
  return calls;
}

// compare() on a library that has taken calls before, on handles up to
// `offset`: `r`'s handles are moved above them on their way, and `offset`
// past them. `r` comes back with its own handles.
bool compare_above(Replay& r, Library& library, Handle& offset, Ending* ended = nullptr) {
  Handle highest = offset;
  Replay moved;
  moved.calls = shifted(r.calls, offset, highest);
  moved.expected = std::move(r.expected);
  offset = highest;
  const bool usable = compare(moved, library, ended);
  r.expected = std::move(moved.expected);
  r.difference = std::move(moved.difference);
  r.calls_made = moved.calls_made;
  r.calls.resize(r.expected.size());
  return usable;
}

// The calls of `calls` that can be made (those naming live tables, and no
// behaviour decision unless asked for), each with the oracle's answer.
Replay expected_for(const std::vector<Call>& calls, const GeneratorSettings& generator) {
  Replay r;
  Oracle oracle;
  for (const Call& c : calls) {
    if (!generator.decisions && is_decision(c, oracle)) continue;
    std::optional<Observed> got = oracle.call(c);
    if (!got) continue;  // names a table that does not exist here
    r.calls.push_back(c);
    r.expected.push_back(std::move(*got));
  }
  return r;
}

// The library that shrinking replays its candidates on. A process in a box
// costs more to start than most candidates cost to replay, so one process
// takes replay after replay, each on handles of its own, and a fresh one
// takes over at points fixed by the candidates alone (kReplaysPerProcess
// replays, kCallsPerProcess calls). A replay that breaks its process is
// made again on a fresh one, which alone says how the library breaks.
class ReplayHost {
 public:
  explicit ReplayHost(const LibraryFactory& subject) : subject_(subject) {}

  Replay replay(const std::vector<Call>& calls, const GeneratorSettings& generator) {
    Replay r = expected_for(calls, generator);
    if (replays_ >= kReplaysPerProcess || calls_ >= kCallsPerProcess) library_.reset();
    try {
      if (!library_) {
        library_ = subject_();
        offset_ = 0;
        replays_ = 0;
        calls_ = 0;
      }
      Replay shared = r;
      Ending ending;
      ++replays_;
      compare_above(shared, *library_, offset_, &ending);
      calls_ += shared.calls_made;
      // Stopped between two calls, a library that takes its calls one by
      // one takes the next replay as a fresh one would; one that takes
      // them in batches may still hold some.
      if (ending.broken() || !library_->exact_output()) library_.reset();
      if (!ending.broken()) return shared;
    } catch (const std::runtime_error&) {
      library_.reset();
    }
    compare(r, subject_);
    return r;
  }

 private:
  const LibraryFactory& subject_;
  std::unique_ptr<Library> library_;
  Handle offset_ = 0;
  size_t replays_ = 0;  // made on `library_`
  size_t calls_ = 0;    // answered by `library_`
};

// What must stay the same while shrinking: the operation that differs and
// the kind of difference.
struct Signature {
  Op op;
  Difference::Kind kind;
  bool operator==(const Signature& o) const { return op == o.op && kind == o.kind; }
};

Signature signature_of(const std::vector<Call>& calls, const Difference& d) {
  return {calls[d.index].op, d.kind};
}

// How far a byte is from what a person would write: a small letter or a
// digit, then other printable ASCII, then the rest.
unsigned oddness(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return 0;
  if (b >= kPrintableFirst && b <= kPrintableLast) return 1;
  return 2;
}

// The size shrinking makes smaller, in this order: calls; tables made,
// then copies among them; how plain the checked call is (get, then get_row, then a question about
// one column, then any other); the bytes of every string; how odd those bytes are; the row numbers;
// and last, how far each letter is from "a", so that names come out as a, b, c.
struct Cost {
  size_t calls = 0;
  size_t made = 0;    // tables made: fewer tables read plainer
  size_t copies = 0;  // of those, copies: a plain declaration reads plainer
  unsigned plain = 0;
  size_t runs = 0;  // of equal calls in a row: the program writes each as one loop
  size_t bytes = 0;
  size_t odd = 0;
  uint64_t numbers = 0;
  size_t rank = 0;
  size_t tables = 0;  // how late the tables that calls are made on were made
  bool operator<(const Cost& o) const {
    return std::tie(calls, made, copies, plain, runs, bytes, odd, numbers, rank, tables) <
           std::tie(o.calls, o.made, o.copies, o.plain, o.runs, o.bytes, o.odd, o.numbers, o.rank,
                    o.tables);
  }
};

// Adds the cost of one string argument, `extra` bytes more.
void add_string(Cost& c, const std::string& s, size_t extra) {
  c.bytes += s.size() + extra;
  for (const char ch : s) {
    c.odd += oddness(ch);
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 'a' && b <= 'z') c.rank += b - 'a';
  }
}

// How plain a checked call of `op` reads: get, then get_row, then a
// question about one column, then any other.
unsigned plainness(Op op) {
  if (op == Op::kGet) return 0;
  if (op == Op::kGetRow) return 1;
  return op == Op::kExistColumn || op == Op::kGetColumnId ? 2 : 3;
}

Cost cost_of(const std::vector<Call>& calls) {
  Cost c;
  c.calls = calls.size();
  if (!calls.empty()) {
    c.plain = plainness(calls.back().op);
  }
  const auto add = [&c](const std::string& s, size_t extra) { add_string(c, s, extra); };
  std::map<Handle, size_t> made;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (i == 0 || !(call == calls[i - 1])) ++c.runs;
    if (call.result != 0) made.emplace(call.result, made.size());
    if (call.result != 0) ++c.made;
    if (call.op == Op::kCopy) ++c.copies;
    const auto at = made.find(call.table);
    if (at != made.end()) c.tables += at->second;
    for (const std::string& s : call.text) add(s, 0);
    for (const std::string& s : call.list) add(s, 1);
    for (const std::string& s : call.list2) add(s, 1);
    if (call.op == Op::kSplit || call.op == Op::kCountChar) c.odd += oddness(call.character);
    // Past 2^32 a number costs its distance from 2^32 too, up to 2^33,
    // which SIZE_MAX costs: a number just past 2^32 is lowered to 2^32, so
    // that the rows below it can go, and SIZE_MAX stays unless a small
    // number does as well.
    c.numbers += std::min<uint64_t>(call.number, uint64_t{1} << 33U);
  }
  return c;
}

// The rows and columns of each call's table just before the call, as the
// project's library has them.
std::vector<std::pair<size_t, size_t>> shapes(const std::vector<Call>& calls) {
  std::vector<std::pair<size_t, size_t>> out;
  Oracle oracle;
  for (const Call& c : calls) {
    db_table* t = oracle.table(c.table);
    out.emplace_back(t != nullptr ? t->row_count() : 0,
                     t != nullptr ? t->column_names().size() : 0);
    oracle.call(c);
  }
  return out;
}

// `cond` cut at `sp`, every piece kept, an empty last one too.
std::vector<std::string> pieces_of(const std::string& cond, char sp) {
  std::vector<std::string> out(1);
  for (const char ch : cond) {
    if (ch == sp) {
      out.emplace_back();
    } else {
      out.back() += ch;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& pieces, char sp) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) out += (i > 0 ? std::string(1, sp) : "") + pieces[i];
  return out;
}

// `cond` with every name equal to `from` (between separators) made `to`.
std::string replace_in_condition(const std::string& cond, const std::string& from,
                                 const std::string& to) {
  std::string out;
  std::string name;
  const auto flush = [&] {
    out += name == from ? to : name;
    name.clear();
  };
  for (const char ch : cond) {
    if (ch == ',' || ch == '=') {
      flush();
      out += ch;
    } else {
      name += ch;
    }
  }
  flush();
  return out;
}

// `calls` with the string `from` made `to` wherever it stands whole: as an
// argument, a list element, or a name in a condition.
std::vector<Call> replace_string(std::vector<Call> calls, const std::string& from,
                                 const std::string& to) {
  for (Call& c : calls) {
    for (size_t i = 0; i < c.text.size(); ++i) {
      if (c.text[i] == from) {
        c.text[i] = to;
      } else if (c.op == Op::kJoin && i == 0) {
        c.text[i] = replace_in_condition(c.text[i], from, to);
      }
    }
    for (std::string& s : c.list) s = s == from ? to : s;
    for (std::string& s : c.list2) s = s == from ? to : s;
  }
  return calls;
}

// The names of the add_column calls in runs of kManyNames or more on one
// table: a program writes each run as one loop over its names, which a
// shrinking move per name would take too many replays to make plainer.
std::set<std::string> names_of_wide_tables(const std::vector<Call>& calls) {
  std::set<std::string> out;
  for (size_t i = 0; i < calls.size();) {
    size_t same = 1;
    while (i + same < calls.size() && calls[i].op == Op::kAddColumn &&
           calls[i + same].op == Op::kAddColumn && calls[i + same].table == calls[i].table) {
      ++same;
    }
    for (size_t k = i; same >= kManyNames && k < i + same; ++k) {
      out.insert(calls[k].text.begin(), calls[k].text.end());
    }
    i += same;
  }
  return out;
}

// The strings of the calls that string moves shrink: all but the names of
// wide tables.
std::set<std::string> strings_to_shrink(const std::vector<Call>& calls) {
  const std::set<std::string> wide = names_of_wide_tables(calls);
  std::set<std::string> strings;
  const auto add = [&](const std::vector<std::string>& from) {
    for (const std::string& s : from) {
      if (wide.count(s) == 0) strings.insert(s);
    }
  };
  for (const Call& c : calls) {
    add(c.text);
    add(c.list);
    add(c.list2);
  }
  return strings;
}

class Shrinker {
 public:
  // With `shared`, candidates are replayed on a ReplayHost, otherwise each
  // on a fresh library.
  Shrinker(Replay best, Signature signature, const LibraryFactory& subject,
           const GeneratorSettings& generator, size_t max_replays, Clock::time_point cap,
           bool shared)
      : best_(std::move(best)),
        signature_(signature),
        subject_(subject),
        generator_(generator),
        max_replays_(max_replays),
        cap_(cap),
        shared_(shared),
        host_(subject) {}

  Replay run() {
    bool progress = true;
    while (progress && !spent()) {
      progress = false;
      progress = remove_chunks() || progress;
      progress = remove_tables() || progress;
      progress = fold_copies() || progress;
      progress = declare_empty_copies() || progress;
      progress = retarget_calls() || progress;
      progress = equal_runs() || progress;
      progress = remove_rows() || progress;
      progress = remove_columns() || progress;
      progress = simplify_conditions() || progress;
      progress = plain_checked_call() || progress;
      progress = direct_question() || progress;
      progress = shorten_strings() || progress;
      progress = plain_strings() || progress;
      progress = plain_characters() || progress;
      progress = lower_numbers() || progress;
      // Last, from a sequence no other move makes smaller: a table written
      // in fewer calls takes other paths from there.
      if (!progress) progress = rebuild_tables();
    }
    return std::move(best_);
  }

  [[nodiscard]] size_t replays() const { return replays_; }
  [[nodiscard]] size_t calls() const { return calls_; }
  [[nodiscard]] bool capped() const { return capped_; }

 private:
  // The replays are the bound; the cap only stops a shrinking that takes
  // far longer than its replays should.
  bool spent() {
    if (replays_ >= max_replays_) return true;
    if (Clock::now() > cap_) capped_ = true;
    return capped_;
  }

  // Keeps `candidate` if it is smaller and still differs in the same way
  // (or, with `checked`, differs at a plain get or get_row that ends it).
  bool accept(const std::vector<Call>& candidate, bool checked = false) {
    if (spent() || !(cost_of(candidate) < cost_of(best_.calls))) return false;
    // Moves often make a candidate made before: one call of a run of equal
    // calls taken out here or there, a string made plain in either of two
    // calls. Its replay would end as it did then.
    const size_t key = key_of(candidate, checked);
    if (rejected_.count(key) != 0) return false;
    ++replays_;
    Replay r =
        shared_ ? host_.replay(candidate, generator_) : replay(candidate, subject_, generator_);
    calls_ += r.calls_made;
    if (!keeps(r, candidate, checked)) {
      rejected_.insert(key);
      return false;
    }
    if (!(signature_of(r.calls, *r.difference) == signature_)) rejected_.clear();
    signature_ = signature_of(r.calls, *r.difference);
    best_ = std::move(r);
    return true;
  }

  // Whether replay `r` of `candidate` still shows the difference, smaller.
  [[nodiscard]] bool keeps(const Replay& r, const std::vector<Call>& candidate,
                           bool checked) const {
    if (!r.difference) return false;
    const Signature got = signature_of(r.calls, *r.difference);
    const Op last = candidate.back().op;
    const bool plain =
        checked &&
        (last == Op::kGet || last == Op::kGetRow || last == Op::kExistColumn ||
         last == Op::kGetColumnId || last == Op::kRowCount || last == Op::kColumnNames) &&
        r.difference->index + 1 == candidate.size() &&
        (got.kind == Difference::Kind::kValue || got.kind == Difference::Kind::kThrown);
    if (!(got == signature_) && !plain) return false;
    return cost_of(r.calls) < cost_of(best_.calls);
  }

  // A hash of the candidate's calls as the protocol writes them. Rejected
  // candidates are kept by it alone: their calls would take far more
  // memory than the shrinking's replays.
  static size_t key_of(const std::vector<Call>& candidate, bool checked) {
    std::string bytes(1, checked ? '1' : '0');
    for (const Call& c : candidate) {
      const std::string call = wire::encode_call(c);
      bytes += std::to_string(call.size());
      bytes += ':';
      bytes += call;
    }
    return std::hash<std::string>{}(bytes);
  }

  // A copy of a table that holds nothing yet (no column, no row) made a
  // plain declaration.
  bool declare_empty_copies() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      if (best_.calls[i].op != Op::kCopy) continue;
      if (shapes(best_.calls)[i] != std::pair<size_t, size_t>{0, 0}) continue;
      std::vector<Call> candidate = best_.calls;
      candidate[i].op = Op::kNew;
      candidate[i].table = 0;
      any = accept(candidate) || any;
    }
    return any;
  }

  // Whether `candidate`, replayed, differs at its last call, a question
  // whose answer shows it (a value or an exception). Counted as a replay.
  bool differs_at_end(const std::vector<Call>& candidate) {
    if (spent()) return false;
    const size_t key = key_of(candidate, true) ^ kQuestionKey;
    if (rejected_.count(key) != 0) return false;
    ++replays_;
    const Replay r =
        shared_ ? host_.replay(candidate, generator_) : replay(candidate, subject_, generator_);
    calls_ += r.calls_made;
    const bool shows = r.difference && r.calls.size() == candidate.size() &&
                       r.difference->index + 1 == candidate.size() &&
                       (r.difference->kind == Difference::Kind::kValue ||
                        r.difference->kind == Difference::Kind::kThrown);
    if (!shows) rejected_.insert(key);
    return shows;
  }

  // The checked call replaced by a question about one of the tables (a
  // cell, a row, a name, the count of rows, the names) that shows the
  // difference directly, without the calls kept only so that the checked
  // call returns: those are then taken out one by one.
  bool direct_question() {
    if (best_.calls.size() < 2 || best_.calls.size() > kDirectMost) return false;
    for (const Call& q : questions()) {
      std::vector<Call> candidate = best_.calls;
      candidate.back() = q;
      if (candidate == best_.calls || !differs_at_end(candidate)) continue;
      for (size_t i = candidate.size() - 1; i-- > 0;) {
        std::vector<Call> fewer = candidate;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
        if (differs_at_end(fewer)) candidate = std::move(fewer);
      }
      if (candidate.size() < best_.calls.size() && accept(candidate, true)) return true;
    }
    return false;
  }

  // Questions about each table live before the checked call: its count of
  // rows, its names, each name asked about, and its first rows and cells.
  [[nodiscard]] std::vector<Call> questions() const {
    std::vector<Call> out;
    Oracle oracle;
    std::vector<Handle> live;
    for (size_t i = 0; i + 1 < best_.calls.size(); ++i) {
      const Call& c = best_.calls[i];
      oracle.call(c);
      if (c.result != 0 && oracle.table(c.result) != nullptr) live.push_back(c.result);
    }
    for (const Handle h : live) {
      db_table* t = oracle.table(h);
      if (t == nullptr) continue;
      Call q;
      q.table = h;
      q.op = Op::kRowCount;
      out.push_back(q);
      q.op = Op::kColumnNames;
      out.push_back(q);
      const std::vector<std::string> names = t->column_names();
      for (size_t k = 0; k < std::min(names.size(), kPlainRows); ++k) {
        for (const Op op : {Op::kExistColumn, Op::kGetColumnId}) {
          Call ask = q;
          ask.op = op;
          ask.text = {names[k]};
          out.push_back(ask);
        }
      }
      for (size_t r = 0; r < std::min(t->row_count(), kPlainRows); ++r) {
        Call row = q;
        row.op = Op::kGetRow;
        row.number = r;
        out.push_back(row);
      }
    }
    return out;
  }

  // A copy made into its original: the copy's calls go to the table it
  // was copied from.
  bool fold_copies() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      const Call copy = best_.calls[i];
      if (copy.op != Op::kCopy) continue;
      std::vector<Call> candidate;
      for (size_t k = 0; k < best_.calls.size(); ++k) {
        if (k == i) continue;
        Call c = best_.calls[k];
        if (c.op == Op::kFree && c.table == copy.result) continue;
        if (c.table == copy.result) c.table = copy.table;
        if (c.other == copy.result) c.other = copy.table;
        candidate.push_back(std::move(c));
      }
      if (accept(candidate)) {
        any = true;
        i = 0;
      }
    }
    return any;
  }

  // A call made the same as the one before it, where that still differs,
  // so that the program writes both as one loop.
  bool equal_runs() {
    bool any = false;
    for (size_t i = 1; i + 1 < best_.calls.size(); ++i) {
      const Call& before = best_.calls[i - 1];
      const Call& c = best_.calls[i];
      if (c == before || c.result != 0 || before.result != 0 || before.op == Op::kFree) continue;
      std::vector<Call> candidate = best_.calls;
      candidate[i] = before;
      any = accept(candidate) || any;
    }
    return any;
  }

  // A table made in fewer calls: a row with the sets that fill it as one
  // add_row2.
  bool rebuild_tables() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      for (const std::vector<Call>& candidate : row_with_its_sets(best_.calls, i)) {
        if (accept(candidate)) {
          any = true;
          break;
        }
      }
    }
    return any;
  }

  // A call made on a table made earlier, where that still differs: the
  // later table may then go. Failing that, the call with every later one on
  // its table, for a difference that needs a few of them together.
  bool retarget_calls() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      const Call c = best_.calls[i];
      if (c.table == 0 || c.op == Op::kFree) continue;
      for (size_t k = 0; k < i; ++k) {
        const Handle earlier = best_.calls[k].result;
        if (earlier == c.table) break;
        if (earlier == 0) continue;
        std::vector<Call> candidate = best_.calls;
        candidate[i].table = earlier;
        const std::vector<Call> together = retargeted_from(i, earlier);
        if (accept(candidate) || (together != candidate && accept(together))) {
          any = true;
          break;
        }
      }
    }
    return any;
  }

  // The calls with calls[i] and every later call on its table (other than
  // its freeing) made on `earlier` instead.
  [[nodiscard]] std::vector<Call> retargeted_from(size_t i, Handle earlier) const {
    std::vector<Call> candidate = best_.calls;
    const Handle from = candidate[i].table;
    for (size_t j = i; j < candidate.size(); ++j) {
      if (candidate[j].table == from && candidate[j].op != Op::kFree) candidate[j].table = earlier;
    }
    return candidate;
  }

  // A row with the row numbers after it: later calls on its table that
  // name a row past it name the row before.
  bool remove_rows() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      const Call row = best_.calls[i];
      if (row.op != Op::kAddRow && row.op != Op::kAddRow2) continue;
      const uint64_t r = shapes(best_.calls)[i].first;
      const std::set<Handle> tables = derived_from(best_.calls, row.table);
      std::vector<Call> candidate;
      for (size_t k = 0; k < best_.calls.size(); ++k) {
        if (k == i) continue;
        Call c = best_.calls[k];
        const bool numbered = c.op == Op::kGet || c.op == Op::kSet || c.op == Op::kGetRow;
        if (k > i && tables.count(c.table) != 0 && numbered && c.number > r &&
            c.number != UINT64_MAX) {
          --c.number;
        }
        candidate.push_back(std::move(c));
      }
      if (accept(candidate)) any = true;
    }
    return any;
  }

  // Join conditions: one piece fewer, or a piece's part after a second "="
  // dropped.
  bool simplify_conditions() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      if (best_.calls[i].op != Op::kJoin || best_.calls[i].text.empty()) continue;
      const std::vector<std::string> pieces = pieces_of(best_.calls[i].text[0], ',');
      for (size_t k = 0; k < pieces.size() && pieces.size() > 1; ++k) {
        std::vector<std::string> fewer = pieces;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(k));
        std::vector<Call> candidate = best_.calls;
        candidate[i].text[0] = joined(fewer, ',');
        if (accept(candidate)) {
          any = true;
          break;
        }
      }
      const std::vector<std::string> now = pieces_of(best_.calls[i].text[0], ',');
      for (size_t k = 0; k < now.size(); ++k) {
        const std::vector<std::string> parts = pieces_of(now[k], '=');
        if (parts.size() <= 2) continue;
        std::vector<std::string> simpler = now;
        simpler[k] = parts[0] + "=" + parts[1];
        std::vector<Call> candidate = best_.calls;
        candidate[i].text[0] = joined(simpler, ',');
        any = accept(candidate) || any;
      }
    }
    return any;
  }

  // The checked call made a plain get of one cell, or get_row of one row,
  // of the same table, where that still differs.
  bool plain_checked_call() {
    if (best_.calls.empty()) return false;
    const Call last = best_.calls.back();
    if (last.op == Op::kGet) return false;
    Oracle oracle;
    for (size_t i = 0; i + 1 < best_.calls.size(); ++i) oracle.call(best_.calls[i]);
    db_table* t = oracle.table(last.table);
    if (t == nullptr) return false;
    const std::vector<std::string> names = t->column_names();
    const size_t rows = t->row_count();
    std::vector<uint64_t> numbers;
    for (size_t r = 0; r < std::min(rows, kPlainRows); ++r) numbers.push_back(r);
    for (size_t r = rows > kPlainRows ? rows - kPlainRows : rows; r < rows; ++r) {
      if (r >= kPlainRows) numbers.push_back(r);
    }
    if (last.op == Op::kGetRow) numbers.insert(numbers.begin(), last.number);
    std::vector<Call> plain;
    for (const uint64_t r : numbers) {
      for (const std::string& name : names) {
        Call get;
        get.op = Op::kGet;
        get.table = last.table;
        get.text = {name};
        get.number = r;
        plain.push_back(get);
      }
    }
    if (last.op != Op::kGetRow) {
      for (const uint64_t r : numbers) {
        Call row;
        row.op = Op::kGetRow;
        row.table = last.table;
        row.number = r;
        plain.push_back(row);
      }
    }
    const std::vector<Call> questions = column_questions(last);
    plain.insert(plain.end(), questions.begin(), questions.end());
    for (const Call& c : plain) {
      std::vector<Call> candidate = best_.calls;
      candidate.back() = c;
      if (accept(candidate, true)) return true;
    }
    return false;
  }

  // For a list of column names that differs, questions about a name in one
  // list and not the other.
  [[nodiscard]] std::vector<Call> column_questions(const Call& last) const {
    std::vector<Call> questions;
    if (last.op != Op::kColumnNames || !best_.difference) return questions;
    for (const std::string& name :
         names_in_one(best_.difference->expected.answer.list, best_.difference->got.answer.list)) {
      for (const Op op : {Op::kExistColumn, Op::kGetColumnId}) {
        Call question;
        question.op = op;
        question.table = last.table;
        question.text = {name};
        questions.push_back(question);
      }
    }
    return questions;
  }

  // The first few names in `a` and not in `b`, or in `b` and not in `a`.
  static std::vector<std::string> names_in_one(const std::vector<std::string>& a,
                                               const std::vector<std::string>& b) {
    constexpr size_t kMostNames = 4;
    std::vector<std::string> out;
    for (const auto* from : {&a, &b}) {
      const std::set<std::string> other = from == &a ? std::set<std::string>(b.begin(), b.end())
                                                     : std::set<std::string>(a.begin(), a.end());
      for (const std::string& name : *from) {
        if (out.size() < kMostNames && other.count(name) == 0) out.push_back(name);
      }
    }
    return out;
  }

  // Every string made one a person would write ("a", "b", ","), or its odd
  // bytes made letters, where the difference stays.
  bool plain_strings() {
    bool any = false;
    for (const std::string& s : strings_to_shrink(best_.calls)) {
      if (s.empty() || s.size() > kLongString) continue;
      bool done = false;
      for (const char* plain : kPlainStrings) {
        if (s != plain && accept(replace_string(best_.calls, s, plain))) {
          any = true;
          done = true;
          break;
        }
      }
      for (size_t i = 0; i < s.size() && !done; ++i) {
        if (oddness(s[i]) == 0) continue;
        std::string letters = s;
        letters[i] = 'a';
        if (accept(replace_string(best_.calls, s, letters))) {
          any = true;
          done = true;
        }
      }
    }
    return any;
  }

  // split's and count_char's character made a plain one, its line's bytes
  // swapped with it so that the line cuts the same.
  bool plain_characters() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      const Call c = best_.calls[i];
      if ((c.op != Op::kSplit && c.op != Op::kCountChar) || c.text.empty()) continue;
      for (const char to : kPlainCharacters) {
        if (to == c.character) continue;
        std::vector<Call> candidate = best_.calls;
        Call& changed = candidate[i];
        for (char& ch : changed.text[0]) {
          if (ch == c.character) {
            ch = to;
          } else if (ch == to) {
            ch = c.character;
          }
        }
        changed.character = to;
        if (accept(candidate)) {
          any = true;
          break;
        }
      }
    }
    return any;
  }

  bool remove_chunks() {
    bool any = false;
    for (size_t chunk = std::max<size_t>(1, best_.calls.size() / 2); chunk >= 1; chunk /= 2) {
      for (size_t start = 0; start < best_.calls.size() && !spent();) {
        std::vector<Call> candidate = best_.calls;
        const size_t end = std::min(candidate.size(), start + chunk);
        candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(start),
                        candidate.begin() + static_cast<std::ptrdiff_t>(end));
        if (accept(candidate)) {
          any = true;
        } else {
          start += chunk;
        }
      }
      if (chunk == 1) break;
    }
    return any;
  }

  bool remove_tables() {
    bool any = false;
    std::vector<Handle> handles;
    for (const Call& c : best_.calls) {
      if (c.result != 0) handles.push_back(c.result);
    }
    for (const Handle h : handles) {
      const std::set<Handle> gone = derived_from(best_.calls, h);
      std::vector<Call> candidate;
      for (const Call& c : best_.calls) {
        const bool touches =
            gone.count(c.table) != 0 || gone.count(c.other) != 0 || gone.count(c.result) != 0;
        if (!touches) candidate.push_back(c);
      }
      any = accept(candidate) || any;
    }
    return any;
  }

  // A column with the calls that name it on its table, and its element of
  // every later add_row2 list of that table.
  bool remove_columns() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      const Call column = best_.calls[i];
      if (column.op != Op::kAddColumn || column.text.empty()) continue;
      const size_t position = shapes(best_.calls)[i].second;
      std::vector<Call> candidate;
      for (size_t k = 0; k < best_.calls.size(); ++k) {
        Call c = best_.calls[k];
        const bool names = c.table == column.table && !c.text.empty() &&
                           c.text[0] == column.text[0] &&
                           (c.op == Op::kSet || c.op == Op::kGet || c.op == Op::kAddColumn);
        if (k == i || names) continue;
        if (k > i && c.op == Op::kAddRow2 && c.table == column.table && position < c.list.size()) {
          c.list.erase(c.list.begin() + static_cast<std::ptrdiff_t>(position));
        }
        candidate.push_back(std::move(c));
      }
      if (accept(candidate)) {
        any = true;
        i = 0;
      }
    }
    return any;
  }

  bool shorten_strings() {
    bool any = false;
    const std::set<std::string> strings = strings_to_shrink(best_.calls);
    // Longest first: their bytes weigh most.
    std::vector<std::string> order(strings.begin(), strings.end());
    std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    for (const std::string& s : order) {
      if (s.empty()) continue;
      std::vector<std::string> shorter = {"", s.substr(0, s.size() / 2), s.substr(s.size() / 2),
                                          s.substr(1), s.substr(0, s.size() - 1)};
      for (const std::string& to : shorter) {
        if (to.size() < s.size() && accept(replace_string(best_.calls, s, to))) {
          any = true;
          break;
        }
      }
    }
    // Lists: half of the elements fewer, a quarter, ..., one.
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      for (std::vector<std::string> Call::*member : {&Call::list, &Call::list2}) {
        any = shorten_list(i, member) || any;
      }
    }
    return any;
  }

  // The list `member` of call i with runs of its elements taken out, the
  // longest runs first.
  bool shorten_list(size_t i, std::vector<std::string> Call::*member) {
    bool any = false;
    for (size_t chunk = std::max<size_t>(1, (best_.calls[i].*member).size() / 2); chunk >= 1;
         chunk /= 2) {
      for (size_t k = 0; k < (best_.calls[i].*member).size() && !spent();) {
        std::vector<Call> candidate = best_.calls;
        auto& l = candidate[i].*member;
        const size_t end = std::min(l.size(), k + chunk);
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(k),
                l.begin() + static_cast<std::ptrdiff_t>(end));
        if (accept(candidate)) {
          any = true;
        } else {
          k += chunk;
        }
      }
      if (chunk == 1) break;
    }
    return any;
  }

  // A row number made smaller in one call, or in every call on the same
  // table that names it (a set and the get that reads it back).
  bool lower_numbers() {
    bool any = false;
    for (size_t i = 0; i < best_.calls.size(); ++i) {
      const uint64_t n = best_.calls[i].number;
      const uint64_t past32 = n > kPast32 && n != UINT64_MAX ? kPast32 : n;
      for (const uint64_t to : {uint64_t{0}, past32, n / 2, n - 1}) {
        if (n == 0 || to >= n) continue;
        std::vector<Call> candidate = best_.calls;
        candidate[i].number = to;
        std::vector<Call> together = best_.calls;
        for (Call& c : together) {
          if (c.table == best_.calls[i].table && c.number == n) c.number = to;
        }
        if (accept(together) || accept(candidate)) {
          any = true;
          break;
        }
      }
    }
    return any;
  }

  Replay best_;
  Signature signature_;
  const LibraryFactory& subject_;
  const GeneratorSettings& generator_;
  size_t max_replays_;
  Clock::time_point cap_;
  bool shared_;
  ReplayHost host_;
  size_t replays_ = 0;
  size_t calls_ = 0;
  bool capped_ = false;
  // Candidates replayed without keeping the difference under the current
  // signature.
  std::unordered_set<size_t> rejected_;
};

Replay shrink_until(const Replay& failing, const LibraryFactory& subject,
                    const GeneratorSettings& generator, size_t max_replays, Clock::time_point cap,
                    size_t* replays_made, size_t* calls_made, bool* capped);

// The library of the search, which takes sequence after sequence, each on
// handles of its own, so that a library in another process is started once
// per few sequences, not once per sequence.
class SharedLibrary {
 public:
  explicit SharedLibrary(const LibraryFactory& subject) : subject_(subject) {}

  // Compares sequence `s` on the library, started anew when there is none:
  // returns the replay, `usable` false when the library can take no more.
  // A library the grader fails to start or run is tried once more, fresh.
  Replay compare_sequence(const Sequence& s, bool& usable) {
    for (int attempt = 0;; ++attempt) {
      try {
        if (!library_) {
          library_ = subject_();
          offset_ = 0;
        }
        Replay shared;
        shared.calls = s.calls;
        shared.expected = s.expected;
        usable = compare_above(shared, *library_, offset_);
        if (!usable) library_.reset();
        return shared;
      } catch (const std::runtime_error&) {
        library_.reset();
        if (attempt > 0) throw;
      }
    }
  }

  void restart() { library_.reset(); }

 private:
  const LibraryFactory& subject_;
  std::unique_ptr<Library> library_;
  Handle offset_ = 0;
};

bool reproduce(const Replay& found, const LibraryFactory& fresh, const CheckSettings& settings,
               Clock::time_point cap, Finding& f);

// A sequence that differs on a fresh library, shrunk, into `f`'s counts;
// true if the cap stopped the shrinking.
bool shrink_into(const Replay& r, const LibraryFactory& fresh, const CheckSettings& settings,
                 Clock::time_point cap, Finding& f, Replay& shrunk) {
  size_t replays = 0;
  size_t calls = 0;
  bool capped = false;
  shrunk = shrink_until(r, fresh, settings.generator, settings.max_replays, cap, &replays, &calls,
                        &capped);
  f.replays += replays;
  f.calls += calls;
  return capped;
}

// `shrunk` replayed again into `f` as its finding.
void conclude(Replay shrunk, bool capped, const LibraryFactory& fresh,
              const CheckSettings& settings, Clock::time_point cap, Finding& f) {
  f.found = std::move(shrunk);
  // Whether the counterexample shows the difference every time, or only
  // now and then (a library whose answers depend on time or chance).
  f.unfinished = capped || !reproduce(*f.found, fresh, settings, cap, f);
}

// A sequence that differs on a fresh library, shrunk and replayed again
// into `f`.
void settle(const Replay& r, const LibraryFactory& fresh, const CheckSettings& settings,
            Clock::time_point cap, Finding& f) {
  Replay shrunk;
  const bool capped = shrink_into(r, fresh, settings, cap, f, shrunk);
  conclude(std::move(shrunk), capped, fresh, settings, cap, f);
}

// Calls as the counterexample writes them, then calls made.
std::pair<size_t, size_t> length_of(const Replay& r) {
  return {written_calls(r.calls, r.expected), r.calls.size()};
}

// The shortest of the differing sequences shrunk so far, and how the
// search goes on after the first.
struct Shortest {
  std::optional<Replay> best;
  uint64_t first = 0;  // the index of the first differing sequence
  size_t looks = 0;    // differing sequences shrunk after it

  // True if the search is to stop before sequence `index`.
  [[nodiscard]] bool done(uint64_t index) const {
    return best && (looks >= kMoreLooks || index >= first + kLookAhead ||
                    length_of(*best).first <= kShortEnough);
  }
  void add(Replay shrunk, uint64_t index) {
    if (!best) {
      first = index;
    } else {
      ++looks;
    }
    if (!best || length_of(shrunk) < length_of(*best)) best = std::move(shrunk);
  }
};

// Replays `found` `settings.reproductions` times on fresh libraries, into
// `f`: how often it differed at its last call in the same way. False when
// the cap came first.
bool reproduce(const Replay& found, const LibraryFactory& fresh, const CheckSettings& settings,
               Clock::time_point cap, Finding& f) {
  const Signature signature = signature_of(found.calls, *found.difference);
  for (size_t k = 0; k < settings.reproductions; ++k) {
    if (Clock::now() > cap) return false;
    const Replay again = replay(found.calls, fresh, settings.generator);
    f.calls += again.calls_made;
    ++f.reproductions;
    const bool same = again.difference && again.calls.size() == found.calls.size() &&
                      again.difference->index + 1 == found.calls.size() &&
                      signature_of(again.calls, *again.difference) == signature;
    if (same) ++f.reproduced;
  }
  return true;
}

// The search, then the shrinking and the replays of what it found, into
// `f`; stopped, `unfinished`, at the cap. Throws what the grader's failures
// throw (std::runtime_error). A sequence that differs on the search's
// library is replayed on a fresh library with exact output: only what that
// shows is reported, and the first sequence it confirms is shrunk. If that
// is still long to write (more than kShortEnough calls), up to kMoreLooks
// differing sequences of the next kLookAhead, within the budget, are
// shrunk too, and the finding is the shortest.
void search(const LibraryFactory& subject, const LibraryFactory& fresh,
            const CheckSettings& settings, Clock::time_point cap, Finding& f) {
  SharedLibrary library(subject);
  Shortest shortest;
  // The systematic phase first, the same for every seed, then the random
  // search, numbered from 0 after it: both within the sequences asked for.
  const std::vector<Sequence> systematic = systematic_phase(settings.generator);
  const uint64_t planned = systematic.size();
  for (uint64_t index = 0; index < settings.max_sequences && !shortest.done(index); ++index) {
    if (Clock::now() > cap) {
      if (shortest.best) break;
      f.unfinished = true;
      return;
    }
    const uint64_t drawn = index - planned;
    const Sequence s =
        index < planned
            ? systematic[index]
            : generate(settings.seed, drawn, kLengths[drawn % kLengths.size()], settings.generator);
    ++f.sequences;
    if (index % kSequencesPerProcess == 0 || index == planned) library.restart();
    bool usable = false;
    const Replay shared = library.compare_sequence(s, usable);
    if (!shared.difference && usable) {
      // Counted whole: where a batch stopped may depend on timing.
      f.calls += s.calls.size();
      continue;
    }
    Replay r = replay(s.calls, fresh, settings.generator);
    f.calls += r.calls_made;
    if (!r.difference) continue;
    library.restart();
    Replay shrunk;
    if (shrink_into(r, fresh, settings, cap, f, shrunk)) {
      if (!shortest.best) shortest.add(std::move(shrunk), index);
      conclude(std::move(*shortest.best), true, fresh, settings, cap, f);
      return;
    }
    shortest.add(std::move(shrunk), index);
  }
  if (shortest.best) conclude(std::move(*shortest.best), false, fresh, settings, cap, f);
}

// The earlier counterexample replayed, into `f`: true if it still differs
// (it is then shrunk and is the finding), false if it matches now or there
// is none.
bool replay_earlier(const LibraryFactory& fresh, const CheckSettings& settings,
                    Clock::time_point cap, Finding& f) {
  if (settings.earlier.empty()) return false;
  const Replay r = replay(settings.earlier, fresh, settings.generator);
  f.calls += r.calls_made;
  if (!r.difference) {
    f.earlier_matches = true;
    return false;
  }
  settle(r, fresh, settings, cap, f);
  return true;
}

Replay shrink_until(const Replay& failing, const LibraryFactory& subject,
                    const GeneratorSettings& generator, size_t max_replays, Clock::time_point cap,
                    size_t* replays_made, size_t* calls_made, bool* capped) {
  if (!failing.difference) return failing;
  const Signature signature = signature_of(failing.calls, *failing.difference);
  Shrinker shared(failing, signature, subject, generator, max_replays, cap, true);
  Replay best = shared.run();
  size_t replays = shared.replays() + 1;
  size_t calls = shared.calls();
  bool stopped = shared.capped();
  // What shrinking on one process found holds only if a fresh library shows
  // it too: a library whose answers depend on what it was given before is
  // shrunk again, a fresh library for each replay.
  Replay fresh = replay(best.calls, subject, generator);
  calls += fresh.calls_made;
  const bool holds =
      fresh.difference && fresh.calls.size() == best.calls.size() &&
      signature_of(fresh.calls, *fresh.difference) == signature_of(best.calls, *best.difference);
  if (holds) {
    best = std::move(fresh);
  } else if (!stopped) {
    Shrinker alone(failing, signature, subject, generator, max_replays, cap, false);
    best = alone.run();
    replays += alone.replays();
    calls += alone.calls();
    stopped = alone.capped();
  }
  if (replays_made != nullptr) *replays_made = replays;
  if (calls_made != nullptr) *calls_made = calls;
  if (capped != nullptr) *capped = stopped;
  return best;
}

}  // namespace

Replay replay(const std::vector<wire::Call>& calls, const LibraryFactory& subject,
              const GeneratorSettings& generator) {
  Replay r = expected_for(calls, generator);
  compare(r, subject);
  return r;
}

Replay shrink(const Replay& failing, const LibraryFactory& subject,
              const GeneratorSettings& generator, size_t max_replays, double cap_seconds,
              size_t* replays_made, size_t* calls_made, bool* capped) {
  return shrink_until(failing, subject, generator, max_replays, after(cap_seconds), replays_made,
                      calls_made, capped);
}

Finding check(const LibraryFactory& subject, const CheckSettings& settings,
              const LibraryFactory& exact) {
  const LibraryFactory& fresh = exact ? exact : subject;
  Finding f;
  f.seed = settings.seed;
  f.planned = settings.max_sequences;
  f.cap_seconds = settings.seconds;
  const Clock::time_point cap = after(settings.seconds);
  try {
    if (!replay_earlier(fresh, settings, cap, f)) search(subject, fresh, settings, cap, f);
  } catch (const std::exception& e) {
    f.error = e.what();
    f.found.reset();
  }
  return f;
}

namespace {

std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string check_counts(size_t calls, size_t sequences, uint64_t seed) {
  return counted(calls, "call", "calls") + " in " + counted(sequences, "sequence", "sequences") +
         " (seed " + std::to_string(seed) + ")";
}

}  // namespace

namespace {

// What a counterexample of a memory fault (`title`) adds to its opening:
// how to build it so that the sanitizers show the fault.
std::string sanitizer_note(const std::string& title) {
  return "The sanitizers stop the library at the last call: " + title +
         ". Built plainly, it may answer as it should; build it with them to see the fault: g++ " +
         kSanitizerFlags + " counterexample.cpp database.cpp && ./a.out";
}

}  // namespace

ExploreResult to_result(const Finding& finding) {
  ExploreResult e;
  e.seed = finding.seed;
  e.calls = finding.calls;
  e.sequences = finding.sequences;
  const std::string counts = check_counts(finding.calls, finding.sequences, finding.seed);
  if (!finding.error.empty()) {
    e.state = ExploreResult::State::kError;
    e.error = finding.error;
    e.summary = "differential check: grading error after " + counts + ": " + finding.error;
    return e;
  }
  if (finding.unfinished) {
    std::ostringstream cap;
    cap << finding.cap_seconds;
    e.state = ExploreResult::State::kUnfinished;
    e.summary = "differential check: unfinished: stopped by the cap of " + cap.str() + " s after " +
                counts + " of " + std::to_string(finding.planned) +
                (finding.found ? ", while shrinking a difference" : "");
    return e;
  }
  if (!finding.found) {
    if (finding.sequences == 0) {
      e.summary = "differential check: not checked";
      return e;
    }
    e.state = ExploreResult::State::kOk;
    e.summary = std::string("differential check: ") +
                (finding.earlier_matches ? "the earlier counterexample now matches; " : "") +
                counts + ", no difference";
    return e;
  }
  const Replay& r = *finding.found;
  const Difference& d = *r.difference;
  const Call& last = r.calls[d.index];
  e.state = ExploreResult::State::kDiffers;
  e.replays = finding.reproductions;
  e.reproduced = finding.reproduced;
  e.sequence = statements(r.calls, r.expected);
  e.calls_json = calls_json(r.calls);
  e.sequence.back() = call_expression(r.calls) + ";";  // the call that differs, plainly
  e.expected = described(d.expected);
  const bool memory_fault = d.kind == Difference::Kind::kMemoryFault;
  const bool broke = d.kind == Difference::Kind::kBroken || memory_fault;
  e.got = broke ? "the library " + described(d.ending) : described(d.got);
  if (memory_fault) e.memory_fault = d.ending.text.substr(d.ending.text.find('\n') + 1);
  const bool flaky = finding.reproduced < finding.reproductions;
  const std::string reproduced = "reproduced in " + std::to_string(finding.reproduced) + " of " +
                                 counted(finding.reproductions, "replay", "replays");
  const std::string differs = flaky ? "differs, " + reproduced : std::string("differs");
  if (d.kind == Difference::Kind::kNotImplemented) {
    e.summary = differs + ": " + std::string(wire::op_name(last.op)) + " is not implemented";
  } else {
    e.summary =
        differs + ": " + call_expression(r.calls) + ": expected " + e.expected + ", got " + e.got;
  }
  std::string note = d.kind == Difference::Kind::kNotImplemented
                         ? "The library lacks " + std::string(wire::op_name(last.op)) +
                               ": this program builds against it once it has one."
                         : "";
  if (memory_fault) {
    note = sanitizer_note(d.ending.text.substr(0, d.ending.text.find('\n')));
  }
  if (flaky) {
    if (!note.empty()) note += " ";
    note += "The difference was " + reproduced +
            " on fresh hosts: the library's answers depend on time or chance.";
  }
  e.counterexample =
      counterexample_program(r.calls, r.expected, finding.seed, note, broke ? "" : e.got);
  return e;
}

}  // namespace dbgrade::explore
