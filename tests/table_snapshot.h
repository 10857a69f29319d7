// Everything a caller can observe of a db_table, for tests that must show a
// table unchanged by a failed operation.
#ifndef DBTABLE_TESTS_TABLE_SNAPSHOT_H_
#define DBTABLE_TESTS_TABLE_SNAPSHOT_H_

#include <string>
#include <vector>

#include "database.h"

struct Snapshot {
  std::vector<std::string> names;
  size_t rows = 0;
  std::vector<std::vector<std::string>> cells;  // cells[c][r]

  bool operator==(const Snapshot& o) const {
    return names == o.names && rows == o.rows && cells == o.cells;
  }
  bool operator!=(const Snapshot& o) const { return !(*this == o); }
};

inline Snapshot snapshot(db_table& t) {
  Snapshot s;
  s.names = t.column_names();
  s.rows = t.row_count();
  for (const std::string& name : s.names) {
    s.cells.emplace_back();
    for (size_t r = 0; r < s.rows; ++r) s.cells.back().push_back(t.get(name, r));
  }
  return s;
}

#endif  // DBTABLE_TESTS_TABLE_SNAPSHOT_H_
