// Feeds arbitrary bytes to join as its condition string, against a few fixed
// pairs of tables. The join must either throw invalid_condition, exactly when
// the plain acceptance rule of the model rejects the string, or return what
// a nested-loop join over the parsed conditions returns, row for row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database.h"
#include "model.h"

namespace {

model::Table make(std::vector<std::string> names, std::vector<std::vector<std::string>> rows) {
  model::Table m;
  m.names = std::move(names);
  m.columns.resize(m.names.size());
  for (const auto& row : rows) {
    for (size_t c = 0; c < m.names.size(); ++c) m.columns[c].push_back(row[c]);
    ++m.rows;
  }
  return m;
}

struct Pair {
  model::Table left;
  model::Table right;
};

std::vector<Pair> fixed_pairs() {
  const std::string hi = "\x80\xff";
  const model::Table left = make({"a", "b", "c", "A", "1", "ab"}, {{"x", "y", "", "x", "1", hi},
                                                                   {"x", "x", "x", "y", "", "x"},
                                                                   {"y", "y", "y", "", "1", "y"},
                                                                   {"", "", "", "", "", ""},
                                                                   {"x", "y", "", "x", "1", hi}});
  const model::Table right = make({"d", "e", "B", "2", "ba"}, {{"x", "y", "x", hi, "1"},
                                                               {"y", "", "x", "x", ""},
                                                               {"x", "x", "", "", "1"},
                                                               {"", "y", "y", hi, "x"}});
  const model::Table empty_right = make({"d", "e", "B", "2", "ba"}, {});
  const model::Table sharing = make({"d", "a"}, {{"x", "x"}, {"y", "y"}});
  // Wide tables: 20 columns a side, so that the shared-name test compares
  // 400 pairs of names; the second wide right table shares its last name.
  model::Table wide_left = left;
  model::Table wide_right = right;
  for (size_t i = 0; i < 14; ++i) {
    wide_left.names.push_back("w" + std::to_string(i));
    wide_left.columns.push_back(wide_left.columns[i % 6]);
  }
  for (size_t i = 0; i < 15; ++i) {
    wide_right.names.push_back("v" + std::to_string(i));
    wide_right.columns.push_back(wide_right.columns[i % 5]);
  }
  model::Table wide_sharing = wide_right;
  wide_sharing.names.back() = "w13";
  return {{left, right}, {left, empty_right},     {left, sharing},          {right, left},
          {left, left},  {wide_left, wide_right}, {wide_left, wide_sharing}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Pair> pairs = fixed_pairs();
  static std::vector<std::pair<db_table, db_table>> tables = [] {
    std::vector<std::pair<db_table, db_table>> built;
    built.reserve(pairs.size());
    for (const Pair& p : pairs) built.emplace_back(model::build(p.left), model::build(p.right));
    return built;
  }();
  if (size == 0) return 0;
  const size_t which = data[0] % pairs.size();
  const std::string cond(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Pair& p = pairs[which];
  db_table& left = tables[which].first;
  db_table& right = tables[which].second;
  std::vector<std::pair<size_t, size_t>> conds;
  const bool accepted = model::parse_join(p.left, p.right, cond, conds);
  db_table result;
  const bool joined = model::run_expecting(
      accepted ? model::Outcome::ok : model::Outcome::condition,
      [&] { result = left.join(right, cond); }, "join");
  if (joined) model::expect_equal(result, model::nested_loop_join(p.left, p.right, conds));
  model::expect_equal(left, p.left);
  model::expect_equal(right, p.right);
  return 0;
}
