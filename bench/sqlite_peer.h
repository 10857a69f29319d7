// SQLite in memory as the peer: the two tables are loaded once, outside any
// timing, and each timed run materialises the join as a new table.
#ifndef DBTABLE_BENCH_SQLITE_PEER_H_
#define DBTABLE_BENCH_SQLITE_PEER_H_

#include <sqlite3.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "workloads.h"

namespace bench {

// Owns one in-memory SQLite connection, opened on construction and closed on destruction, which is
// why copying is disabled. Data enters through load, which turns column vectors into row inserts;
// exec then runs statements such as the text from sqlite_join_sql, and count reads back how many
// rows a table holds. That join text reads tables a and b, so both must be loaded under those
// names first.
class SqlitePeer {
 public:
  SqlitePeer() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    exec("PRAGMA journal_mode=OFF");
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA temp_store=MEMORY");
  }
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;
  ~SqlitePeer() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error != nullptr ? error : "?";
      // SQLite allocates the error text, so it is copied into message before it is freed.
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + message + " in " + sql);
    }
  }

  // Creates table `name` with TEXT columns `names` and inserts `columns`.
  void load(const std::string& name, const std::vector<std::string>& names,
            const Columns& columns) {
    std::string create = "CREATE TABLE " + name + "(";
    std::string insert = "INSERT INTO " + name + " VALUES(";
    for (size_t c = 0; c < names.size(); ++c) {
      create += (c != 0 ? ", " : "") + names[c] + " TEXT";
      insert += c != 0 ? ",?" : "?";
    }
    exec(create + ")");
    // One transaction spans all the inserts; otherwise each would commit on its own.
    exec("BEGIN");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, (insert + ")").c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error("sqlite3_prepare_v2");
    }
    const size_t rows = columns.empty() ? 0 : columns[0].size();
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < columns.size(); ++c) {
        const std::string& cell = columns[c][r];
        // Parameters count from 1, hence c + 1. SQLITE_STATIC makes SQLite read the cell in place,
        // so columns must stay unchanged until the step is done.
        sqlite3_bind_text(stmt, static_cast<int>(c + 1), cell.data(), static_cast<int>(cell.size()),
                          SQLITE_STATIC);
      }
      if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("sqlite3_step");
      // A stepped statement has to be reset before the next row can be bound.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec("COMMIT");
  }

  size_t count(const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, ("SELECT count(*) FROM " + table).c_str(), -1, &stmt, nullptr);
    size_t n = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) n = static_cast<size_t>(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The statement that materialises a join of a and b on `on`.
inline std::string sqlite_join_sql(const JoinData& d) {
  // Table r must not exist yet, so a repeated run has to drop it first.
  std::string sql = "CREATE TABLE r AS SELECT a.*, b.* FROM a JOIN b ON ";
  // With on = {0,0},{1,1} this appends a.a0 = b.b0 AND a.a1 = b.b1.
  for (size_t k = 0; k < d.on.size(); ++k) {
    sql += (k != 0 ? " AND a." : "a.") + d.left_names[d.on[k].first] + " = b." +
           d.right_names[d.on[k].second];
  }
  return sql;
}

}  // namespace bench

#endif  // DBTABLE_BENCH_SQLITE_PEER_H_
