// Differential test of the join against SQLite: random tables and condition
// lists (fixed seed), the same equality join run in an in-memory SQLite
// database over BLOB cells, so that "=" compares bytes, ordered by (left
// rowid, right rowid). Every result row must match, in order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

// Runs the same random joins through db_table and through SQLite and compares the rows one by one.
// Each case draws its tables and one to three conditions from a single seeded generator, builds
// them as db_tables, and copies the same cells with load into the SQLite tables l and r. Then
// sqlite_join turns the conditions into a SELECT whose rows are the expected result. Sqlite owns
// the connection that both functions prepare their statements on. Since l and r are replaced in
// every case, both loads must come before the query.
class Sqlite {
 public:
  Sqlite() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  // sqlite3_close refuses to close while a statement is still unfinalized, so statements from
  // prepare must be finalized before this runs.
  ~Sqlite() { sqlite3_close(db_); }
  // A copy would hold the same handle, and both destructors would close it.
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // SQLite allocated the text, so it is copied before sqlite3_free releases it; the pointer
      // may also be null.
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(sql + ": " + message);
    }
  }

  // The caller owns the returned statement and has to finalize it. The length -1 makes SQLite read
  // the text up to its terminating NUL.
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    return stmt;
  }

 private:
  sqlite3* db_ = nullptr;
};

using Rows = std::vector<std::vector<std::string>>;

// Loads `rows` into a fresh SQLite table `name` with columns c0, c1, ...
// whose cells are all BLOBs (no type affinity converts them).
void load(Sqlite& db, const std::string& name, size_t columns, const Rows& rows) {
  // For table l with two columns these grow to "CREATE TABLE l(c0, c1" and "INSERT INTO l
  // VALUES(?, ?"; the closing bracket is added where they are used.
  std::string create = "CREATE TABLE " + name + "(";
  std::string insert = "INSERT INTO " + name + " VALUES(";
  for (size_t c = 0; c < columns; ++c) {
    create += (c != 0 ? ", c" : "c") + std::to_string(c);
    insert += c != 0 ? ", ?" : "?";
  }
  db.exec("DROP TABLE IF EXISTS " + name);
  db.exec(create + ")");
  sqlite3_stmt* stmt = db.prepare(insert + ")");
  // Inserting into a new table in this order gives ascending rowids, which the ORDER BY in
  // sqlite_join relies on to reproduce row order.
  for (const auto& row : rows) {
    for (size_t c = 0; c < columns; ++c) {
      // A zero-length blob needs a non-null pointer, or SQLite stores NULL;
      // data() is never null.
      sqlite3_bind_blob(stmt, static_cast<int>(c + 1), row[c].data(),
                        static_cast<int>(row[c].size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("insert");
    // A statement that has been stepped must be reset before it takes new bindings for the next
    // row.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

// Column indexes, counted from 0 within each side: {1, 0} is l.c1 = r.c0 in SQL and "L1=r0" in the
// join's condition string.
struct Condition {
  size_t left;
  size_t right;
};

// Needs at least one condition, since an empty WHERE clause is a syntax error. Two left columns,
// one right column and the condition {1, 0} give "SELECT l.c0, l.c1, r.c0 FROM l, r WHERE l.c1 =
// r.c0 ORDER BY l.rowid, r.rowid".
Rows sqlite_join(Sqlite& db, size_t left_columns, size_t right_columns,
                 const std::vector<Condition>& conds) {
  std::string sql = "SELECT ";
  for (size_t c = 0; c < left_columns; ++c) sql += "l.c" + std::to_string(c) + ", ";
  for (size_t c = 0; c < right_columns; ++c) {
    sql += (c != 0 ? ", r.c" : "r.c") + std::to_string(c);
  }
  sql += " FROM l, r WHERE ";
  for (size_t i = 0; i < conds.size(); ++i) {
    sql += (i != 0 ? " AND l.c" : "l.c") + std::to_string(conds[i].left) + " = r.c" +
           std::to_string(conds[i].right);
  }
  sql += " ORDER BY l.rowid, r.rowid";
  sqlite3_stmt* stmt = db.prepare(sql);
  Rows out;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      // SQLite returns a null pointer for a zero-length blob, so "" with length 0 takes its place
      // below.
      const void* p = sqlite3_column_blob(stmt, c);
      const int n = sqlite3_column_bytes(stmt, c);
      row.emplace_back(p ? static_cast<const char*>(p) : "", static_cast<size_t>(n));
    }
    out.push_back(row);
  }
  sqlite3_finalize(stmt);
  // The loop ends on an error as well as on the last row; only SQLITE_DONE means the rows are
  // complete.
  if (rc != SQLITE_DONE) throw std::runtime_error("select");
  return out;
}

// Cell values: few distinct ones per case, so that rows match often, with
// empty strings, case and blank differences, bytes of 0x80 and above, and
// strings that share a prefix.
const std::vector<std::string> kValues = {
    "",     "x",    "X",        "x ",   " x",    "xx",
    "\x80", "\xff", "\xc3\xb3", "\x01", "a,b=c", "a long value that does not fit a small buffer"};

TEST(JoinAgainstSqlite, RandomTablesAndConditions) {
  constexpr int kCases = 3000;
  std::mt19937_64 rng(20261231);
  // Takes the remainder directly because the standard fixes the output of mt19937_64 but not that
  // of its distributions. n must not be 0.
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  Sqlite db;
  size_t rows_compared = 0;
  size_t cases_with_rows = 0;
  const size_t sorted_before = dbtable_test::sorted_joins();
  for (int k = 0; k < kCases; ++k) {
    const size_t left_columns = 1 + pick(4);
    const size_t right_columns = 1 + pick(4);
    // One draw in five forces an empty side, and pick(14) can give 0 too; otherwise a side has 1
    // to 13 rows.
    const size_t left_rows = pick(5) == 0 ? 0 : pick(14);
    const size_t right_rows = pick(5) == 0 ? 0 : pick(14);
    const size_t distinct = 1 + pick(4);
    std::vector<std::string> values;
    // Values are drawn with repetition, so a case may have fewer different values than distinct
    // says.
    for (size_t v = 0; v < distinct; ++v) values.push_back(kValues[pick(kValues.size())]);

    db_table left;
    db_table right;
    for (size_t c = 0; c < left_columns; ++c) left.add_column(dbtable_test::numbered("L", c));
    for (size_t c = 0; c < right_columns; ++c) right.add_column(dbtable_test::numbered("r", c));
    Rows left_cells(left_rows);
    Rows right_cells(right_rows);
    for (auto& row : left_cells) {
      for (size_t c = 0; c < left_columns; ++c) row.push_back(values[pick(distinct)]);
      left.add_row2(row);
    }
    for (auto& row : right_cells) {
      for (size_t c = 0; c < right_columns; ++c) row.push_back(values[pick(distinct)]);
      right.add_row2(row);
    }
    std::vector<Condition> conds(1 + pick(3));
    std::string cond;
    for (size_t i = 0; i < conds.size(); ++i) {
      // Braces evaluate their elements from left to right, so the order of the two draws, and with
      // it the whole sequence, is the same with every compiler.
      conds[i] = Condition{pick(left_columns), pick(right_columns)};
      cond += (i != 0 ? ",L" : "L") + std::to_string(conds[i].left) + "=r" +
              std::to_string(conds[i].right);
    }
    SCOPED_TRACE("case " + std::to_string(k) + ": " + cond + " over " + std::to_string(left_rows) +
                 " x " + std::to_string(right_rows) + " rows");

    load(db, "l", left_columns, left_cells);
    load(db, "r", right_columns, right_cells);
    const Rows want = sqlite_join(db, left_columns, right_columns, conds);
    db_table got = left.join(right, cond);

    ASSERT_EQ(got.column_names().size(), left_columns + right_columns);
    // Must stop the test on a mismatch, because the loop below reads both results up to
    // want.size().
    ASSERT_EQ(got.row_count(), want.size());
    for (size_t r = 0; r < want.size(); ++r) ASSERT_EQ(got.get_row(r), want[r]) << "row " << r;
    rows_compared += want.size();
    cases_with_rows += want.empty() ? 0 : 1;
  }
  std::cout << "[ SQLITE   ] " << kCases << " differential cases, " << cases_with_rows
            << " with result rows, " << rows_compared << " rows compared\n";
#ifdef DBTABLE_TEST_FALLBACK_COUNTER
  // The counter runs on across joins, so the value taken before the loop is subtracted.
  const size_t sorted = dbtable_test::sorted_joins() - sorted_before;
  std::cout << "[ SQLITE   ] " << sorted << " of the joins finished by sorting\n";
#ifdef DBTABLE_WEAK_HASH
  EXPECT_GT(sorted, static_cast<size_t>(kCases) / 3);
#endif
#else
  (void)sorted_before;
#endif
}

}  // namespace
