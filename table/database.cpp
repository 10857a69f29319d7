#include "database.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <utility>

#include "cell_hash.h"
#include "column_names.h"
#include "hash_join.h"

#ifdef DBTABLE_TEST_FALLBACK_COUNTER
std::atomic<size_t> DBTABLE_TEST_FALLBACK_COUNTER{0};
#endif

namespace {

// Capacity that an empty column starts from.
constexpr size_t kMinCapacity = 16;

using dbtable_internal::kWord;
using dbtable_internal::load64;

// Makes sure every column can take one more cell without allocating, so
// that the appends that follow cannot throw and a row is added to all
// columns or to none. Capacity grows geometrically, keeping appends
// amortised O(1). A failure here leaves every cell as it was.
template <class Columns>
void reserve_one_more_row(Columns& columns) {
  for (auto& column : columns) {
    std::vector<std::string>& cells = column.container;
    if (cells.size() == cells.capacity()) {
      cells.reserve(std::max(kMinCapacity, cells.capacity() * 2));
    }
  }
}

// True if no byte of the word is zero (the classic test: subtracting one
// from every byte sets a byte's high bit, where it was clear, only if that
// byte was 0).
inline bool word_has_no_zero(uint64_t v) {
  constexpr uint64_t kLowBits = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  return ((v - kLowBits) & ~v & kHighBits) == 0;
}

// Cells are short: testing them a word at a time, the last word overlapping
// the one before, costs less than a call to memchr.
inline bool has_no_nul(const std::string& value) {
  constexpr size_t kLongValue = 8 * kWord;  // from here on memchr is faster
  const char* p = value.data();
  const size_t n = value.size();
  if (n < kWord) return std::find(p, p + n, '\0') == p + n;
  if (n > kLongValue) return std::memchr(p, 0, n) == nullptr;
  for (size_t i = 0; i + kWord < n; i += kWord) {
    if (!word_has_no_zero(load64(p + i))) return false;
  }
  return word_has_no_zero(load64(p + n - kWord));
}

// An ASCII letter or digit, by the byte's unsigned value, whatever the
// locale says.
bool is_name_byte(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  const bool digit = b >= '0' && b <= '9';
  const bool upper = b >= 'A' && b <= 'Z';
  const bool lower = b >= 'a' && b <= 'z';
  return digit || upper || lower;
}

// The seed of the join's cell hash, drawn once per process, so that no
// input can be prepared to collide in the join's index. Test builds may fix
// it (DBTABLE_TEST_HASH_SEED) to craft such inputs on purpose.
#ifdef DBTABLE_TEST_HASH_SEED
uint64_t hash_seed() {
  return DBTABLE_TEST_HASH_SEED;
}
#else
uint64_t draw_seed() noexcept {
  try {
    std::random_device device;
    constexpr unsigned kDrawBits = 32;
    return (uint64_t{device()} << kDrawBits) ^ device();
  } catch (...) {
    // No entropy source: the clock and where this process was loaded still
    // differ from run to run.
    uint64_t local = 0;
    const auto ticks =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return dbtable_internal::mix64(ticks ^ reinterpret_cast<uintptr_t>(&local));
  }
}

uint64_t hash_seed() {
  static const uint64_t seed = draw_seed();
  return seed;
}
#endif

// Drops the conditions that repeat an earlier one: comparing the same two
// columns twice decides nothing more. The order of first occurrences stays.
void drop_repeated(std::vector<ResolvedCondition>& conditions) {
  constexpr size_t kPairwiseLimit = 16;
  const size_t n = conditions.size();
  std::vector<bool> repeated(n, false);
  if (n <= kPairwiseLimit) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = 0; j < i && !repeated[i]; ++j) repeated[i] = conditions[j] == conditions[i];
    }
  } else {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Stable, so that the first of equal conditions heads its run.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return conditions[a] < conditions[b]; });
    for (size_t k = 1; k < n; ++k) {
      repeated[order[k]] = conditions[order[k]] == conditions[order[k - 1]];
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!repeated[i]) conditions[kept++] = conditions[i];
  }
  conditions.resize(kept);
}

}  // namespace

db_table::Oszlop::Oszlop(std::string _name, size_t _size)
    : name(std::move(_name)), container(_size) {}

bool db_table::exist_column(std::string name) {
  return find_column(oszlopok, name) != kNotFound;
}

int db_table::get_column_id(std::string name) {
  const size_t pos = find_column(oszlopok, name);
  if (pos == kNotFound) throw invalid_column_name();
  return static_cast<int>(pos);
}

bool db_table::string_is_valid(std::string name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_name_byte);
}

bool db_table::value_is_valid(std::string value) {
  return has_no_nul(value);
}

std::vector<std::string> db_table::split(std::string line, char sp) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find(sp, start);
    if (end == std::string::npos) {
      pieces.push_back(line.substr(start));
      break;
    }
    pieces.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool db_table::azonos_nev(db_table other) {
  return share_a_name(oszlopok, other.oszlopok);
}

void db_table::add_row2(std::vector<std::string> sori) {
  // Everything is checked before anything changes, so a refused row leaves
  // no trace.
  if (sori.size() != oszlopok.size()) throw invalid_value();
  if (!std::all_of(sori.begin(), sori.end(), has_no_nul)) throw invalid_value();
  reserve_one_more_row(oszlopok);
  for (size_t i = 0; i < oszlopok.size(); ++i) {
    oszlopok[i].container.push_back(std::move(sori[i]));
  }
  ++meret;
}

std::vector<std::string> db_table::get_row(size_t pos) {
  std::vector<std::string> getti;
  if (oszlopok.empty()) return getti;
  if (pos >= meret) throw invalid_index();
  getti.reserve(oszlopok.size());
  for (const Oszlop& column : oszlopok) getti.push_back(column.container[pos]);
  return getti;
}

std::vector<std::string> db_table::add_vector(std::vector<std::string> egyik,
                                              std::vector<std::string> masik) {
  egyik.insert(egyik.end(), std::make_move_iterator(masik.begin()),
               std::make_move_iterator(masik.end()));
  return egyik;
}

void db_table::print_vector(std::vector<std::string> printable) {
  print_vector(std::move(printable), std::cout);
}

void db_table::print_vector(std::vector<std::string> printable, std::ostream& out) {
  for (const std::string& field : printable) {
    out.write(field.data(), static_cast<std::streamsize>(field.size()));
    out.write(" | ", 3);
  }
  out << std::endl;
}

void db_table::print_table() {
  print_table(std::cout);
}

void db_table::print_table(std::ostream& out) {
  print_vector(column_names(), out);
  for (size_t row = 0; row < meret; ++row) print_vector(get_row(row), out);
}

size_t db_table::count_char(std::string alma, char betu) {
  return static_cast<size_t>(std::count(alma.begin(), alma.end(), betu));
}

void db_table::add_column(std::string name) {
  if (exist_column(name)) throw invalid_column_name();
  if (!string_is_valid(name)) throw invalid_column_name();
  // emplace_back either appends the whole new column or, on failure,
  // leaves the column list untouched.
  oszlopok.emplace_back(std::move(name), meret);
}

std::vector<std::string> db_table::column_names() {
  std::vector<std::string> names;
  names.reserve(oszlopok.size());
  for (const Oszlop& column : oszlopok) names.push_back(column.name);
  return names;
}

void db_table::add_row() {
  reserve_one_more_row(oszlopok);
  for (Oszlop& column : oszlopok) column.container.emplace_back();
  ++meret;
}

size_t db_table::row_count() {
  return meret;
}

void db_table::set(std::string col, size_t row, std::string value) {
  const size_t pos = find_column(oszlopok, col);
  if (pos == kNotFound || row >= meret) throw invalid_index();
  if (!has_no_nul(value)) throw invalid_value();
  oszlopok[pos].container[row] = std::move(value);
}

std::string db_table::get(std::string col, size_t row) {
  const size_t pos = find_column(oszlopok, col);
  if (pos == kNotFound || row >= meret) throw invalid_index();
  return oszlopok[pos].container[row];
}

db_table db_table::join(db_table other, std::string cond) {
  if (share_a_name(oszlopok, other.oszlopok)) throw invalid_condition();

  const size_t equals = static_cast<size_t>(std::count(cond.begin(), cond.end(), '='));
  const size_t commas = static_cast<size_t>(std::count(cond.begin(), cond.end(), ','));
  if (equals != commas + 1) throw invalid_condition();

  std::vector<std::pair<std::string, std::string>> new_cond;
  for (std::string& piece : split(std::move(cond), ',')) {
    std::vector<std::string> temp = split(std::move(piece), '=');
    // "a=", "=" and "" give no right name: nothing to compare with.
    if (temp.size() < 2) throw invalid_condition();
    new_cond.emplace_back(std::move(temp[0]), std::move(temp[1]));
  }

  // Wide tables are searched through their names sorted once, so that many
  // conditions on many columns cost no scan per name. The checks run in the
  // same order either way, and the first failing one throws.
  ColumnFinder<std::vector<Oszlop>> left_columns(oszlopok, new_cond.size());
  ColumnFinder<std::vector<Oszlop>> right_columns(other.oszlopok, new_cond.size());
  std::vector<ResolvedCondition> conditions;
  conditions.reserve(new_cond.size());
  for (const auto& [left_name, right_name] : new_cond) {
    const size_t left = left_columns.find(left_name);
    if (left == kNotFound) throw invalid_condition();
    const size_t right = right_columns.find(right_name);
    if (right == kNotFound) throw invalid_condition();
    conditions.push_back(ResolvedCondition{left, right});
  }
  drop_repeated(conditions);

  db_table new_table;
  new_table.oszlopok.reserve(oszlopok.size() + other.oszlopok.size());
  for (const Oszlop& column : oszlopok) new_table.oszlopok.emplace_back(column.name, 0);
  for (const Oszlop& column : other.oszlopok) new_table.oszlopok.emplace_back(column.name, 0);

  const uint64_t seed = hash_seed();
#ifndef DBTABLE_JOIN_INDEX_64
  // The join's arrays hold right row numbers only, beside two flag bits in
  // the same word: 32 bits do up to 2^30 right rows. (DBTABLE_JOIN_INDEX_64
  // takes the 64-bit path for every join, so that tests can reach it.)
  constexpr unsigned kRowBits32 = 30;
  if (other.meret < (size_t{1} << kRowBits32)) {
    HashJoin<uint32_t, std::vector<Oszlop>> hash_join(oszlopok, meret, other.oszlopok, other.meret,
                                                      conditions, seed);
    new_table.meret = hash_join.run(new_table.oszlopok);
    return new_table;
  }
#endif
  HashJoin<size_t, std::vector<Oszlop>> hash_join(oszlopok, meret, other.oszlopok, other.meret,
                                                  conditions, seed);
  new_table.meret = hash_join.run(new_table.oszlopok);
  return new_table;
}
