// A 1,000-row select through the SQL store (client, pipes, the engine
// program with SQLCipher, rows back as JSON) beside the plain code a good
// engineer would write in process: the same query stepped on the system
// SQLite, building the same JSON rows. The ratio is the cost of keeping
// SQLCipher in its own process.
#include <sqlite3.h>

#include <filesystem>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/sqlstore/sqlstore.h"
#include "common/codec/json_text_writer.h"

namespace {

using quenlor::codec::JsonValue;
namespace sqlstore = quenlor::app::sqlstore;

// Both sides run this same text. The id is SQLite's row key, so the ordering needs no separate
// sort.
constexpr const char* kQuery = "SELECT id, name, price, qty, note FROM t ORDER BY id";

// Holds two databases with the same rows: bench.db, reached through the pool and the engine, and
// plain.db, opened in this process.
struct Fixture {
  std::filesystem::path folder;
  std::shared_ptr<sqlstore::DbPool> pool;
  sqlite3* plain = nullptr;

  Fixture() {
    folder = std::filesystem::temp_directory_path() / ("quenlor-sqlstore-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    sqlstore::configure_engine({QUENLOR_SQLCIPHER_PROGRAM, std::chrono::seconds(60), std::chrono::seconds(30)});
    // The key is registered under the file's full path before connect opens that file by its short
    // name within the folder.
    sqlstore::register_db_encryption_key((folder / "bench.db").string(), std::string(64, 'a'));
    pool = sqlstore::DbPool::connect("sqlite:bench.db", {folder, folder});
    pool->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER, note TEXT)",
                  JsonValue::array());
    // The recursion tests the previous number, so 999 still yields 1000 and then it stops, giving
    // rows 1 to 1000. Row 100, for example, gets 'symbol-100', 125.0 and 100 % 97 = 3.
    pool->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO t SELECT i, 'symbol-' || i, i * 1.25, i % 97, 'a note of some length for row ' || i FROM n",
        JsonValue::array());
    sqlite3_open((folder / "plain.db").c_str(), &plain);
    // The same table and rows as above, both statements in one call. Any change to one set must be
    // made to the other, or the ratio compares different work.
    sqlite3_exec(plain,
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER, note TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                 "INSERT INTO t SELECT i, 'symbol-' || i, i * 1.25, i % 97, 'a note of some length for row ' || i "
                 "FROM n",
                 nullptr, nullptr, nullptr);
  }
  ~Fixture() {
    // Teardown runs from users to resources: the plain connection and the pool go first, then the
    // engine, and the folder last, once nothing here holds its files open.
    sqlite3_close(plain);
    pool.reset();
    sqlstore::stop_engine();
    std::filesystem::remove_all(folder);
  }
};

Fixture& fixture() {
  // Made on first use and shared by both benchmarks, which fetch it before their loops, so
  // creating and filling the tables is not timed. It is torn down at program exit.
  static Fixture made;
  return made;
}

JsonValue plain_select(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  // Prepared anew on every call, so the baseline's time includes compiling the query. The -1 makes
  // SQLite read the text up to its terminating zero.
  sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr);
  JsonValue rows = JsonValue::array();
  const int columns = sqlite3_column_count(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    JsonValue row = JsonValue::object();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(statement, c);
      // Chosen by each value's own type, not once for the column. The REAL column still reports a
      // float for whole numbers: row 4 has price 5.0.
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER: row[name] = sqlite3_column_int64(statement, c); break;
        case SQLITE_FLOAT: row[name] = sqlite3_column_double(statement, c); break;
        case SQLITE_TEXT:
          // Copied because SQLite's pointer is good only until the next step or finalize. The byte
          // count gives the length, so the text is not cut at an embedded zero.
          row[name] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
          break;
        // NULL and blobs both end up as JSON null; the rows made by the fixture contain neither.
        default: row[name] = nullptr;
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return rows;
}

void BM_SelectThroughEngine(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    JsonValue rows = f.pool->select(kQuery, JsonValue::array());
    // Keeps the compiler from dropping the result as unused. The rows are also destroyed within
    // the iteration, here and in the plain benchmark alike.
    benchmark::DoNotOptimize(rows);
  }
  // The 1000 is the row count the fixture inserts and must change with it; otherwise the items per
  // second are off.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SelectThroughEngine)->Unit(benchmark::kMicrosecond);

void BM_SelectInProcessPlainSqlite(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    JsonValue rows = plain_select(f.plain);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SelectInProcessPlainSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace
