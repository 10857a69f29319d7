/*
 * Shortens a failing sequence by moving values written later into the call that adds the row, and
 * traces which tables come from a given one. The calls ahead of the row are replayed on a fresh
 * oracle, which gives the column names and row index used to recognise the sets to fold.
 */
#include "explore/rebuild.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "explore/oracle.h"

namespace dbgrade::explore {

namespace {

using wire::Call;
using wire::Handle;
using wire::Op;

// A table as the project's library has it just before `calls[i]`.
struct Shape {
  std::vector<std::string> names;
  // Rows count from 0, so this is also the index the row added by `calls[i]` gets.
  size_t rows = 0;
};

// The shape of table `h` just before `calls[i]`; none if it does not exist
// there.
std::optional<Shape> shape_before(const std::vector<Call>& calls, size_t i, Handle h) {
  Oracle oracle;
  for (size_t k = 0; k < i; ++k) oracle.call(calls[k]);
  db_table* t = oracle.table(h);
  if (t == nullptr) return std::nullopt;
  return Shape{t->column_names(), t->row_count()};
}

}  // namespace

std::set<Handle> derived_from(const std::vector<Call>& calls, Handle h) {
  std::set<Handle> out{h};
  // One forward pass is enough, since a table is made before it is copied or joined. Freed handles
  // stay in the set.
  for (const Call& c : calls) {
    const bool from = out.count(c.table) != 0 || (c.op == Op::kJoin && out.count(c.other) != 0);
    if ((c.op == Op::kCopy || c.op == Op::kJoin) && from) out.insert(c.result);
  }
  return out;
}

std::vector<std::vector<Call>> row_with_its_sets(const std::vector<Call>& calls, size_t i) {
  if (i >= calls.size()) return {};
  const Call& row = calls[i];
  if (row.op != Op::kAddRow && row.op != Op::kAddRow2) return {};
  const std::optional<Shape> shape = shape_before(calls, i, row.table);
  if (!shape || shape->names.empty()) return {};
  // Folding writes by column position, so the list needs one value per column.
  if (row.op == Op::kAddRow2 && row.list.size() != shape->names.size()) return {};
  Call written = row;
  written.op = Op::kAddRow2;
  // Cells that no folded set writes keep these empty strings.
  if (row.op == Op::kAddRow) written.list.assign(shape->names.size(), "");
  std::vector<std::vector<Call>> out;
  for (const bool first_only : {false, true}) {
    std::vector<Call> candidate(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(i));
    Call folded = written;
    size_t sets = 0;
    std::vector<Call> after;
    for (size_t k = i + 1; k < calls.size(); ++k) {
      const Call& c = calls[k];
      // A set naming a column added after the row finds no match here and stays a call of its own.
      const auto at = c.op == Op::kSet && c.table == row.table && c.number == shape->rows &&
                              c.text.size() >= 2 && (sets == 0 || !first_only)
                          ? std::find(shape->names.begin(), shape->names.end(), c.text[0])
                          : shape->names.end();
      if (at == shape->names.end()) {
        after.push_back(c);
        continue;
      }
      // Sets fold in call order, so the last write to a cell wins. With columns ab and cd, an
      // add_row followed by sets of x and y gives {x, y}, then on the second pass {x, ""} with the
      // set of cd kept.
      folded.list[static_cast<size_t>(at - shape->names.begin())] = c.text[1];
      ++sets;
    }
    if (sets == 0) return out;
    candidate.push_back(std::move(folded));
    candidate.insert(candidate.end(), after.begin(), after.end());
    // With a single set to fold, both passes build the same sequence, which is given once.
    if (out.empty() || !(out.back() == candidate)) out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace dbgrade::explore
