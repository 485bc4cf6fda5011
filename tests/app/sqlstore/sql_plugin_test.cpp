// The plugin "sql" as the web view calls it: load, execute, select, close,
// how values bind and how columns come back.
#include <gtest/gtest.h>

#include "sql_test_support.h"

namespace {

using quenlor::codec::JsonValue;
using sql_testing::args;

// Calls the plugin by its command names, as the web view does, and compares the JSON or the error
// text that comes back. SetUp loads u1's database, and the helpers select and execute run on that
// one URL; tests that need another URL or other arguments go through app.sql. A call answers a
// pair of success and value, where the value of a failed call is its error text. select expects
// success and returns just the rows, while execute hands back the pair because some tests expect
// it to fail.
class SqlPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sql_testing::use_built_engine();
    // load does not make folders below the data folder; without users/u1 it would fail with code
    // 14, as users/u9 does further down.
    std::filesystem::create_directories(app.data() / "users" / "u1");
    ASSERT_EQ(app.sql("load", args({{"db", kDb}})), (std::pair<bool, JsonValue>{true, kDb}));
  }
  JsonValue select(const std::string& query, JsonValue values = JsonValue::array()) {
    auto [ok, value] = app.sql("select", args({{"db", kDb}, {"query", query}, {"values", values}}));
    // An ASSERT cannot be used in a function that returns a value, so after a failure the test
    // goes on with the error text as its value.
    EXPECT_TRUE(ok) << value.dump();
    return value;
  }
  std::pair<bool, JsonValue> execute(const std::string& query, JsonValue values = JsonValue::array()) {
    return app.sql("execute", args({{"db", kDb}, {"query", query}, {"values", values}}));
  }
  static inline const std::string kDb = "sqlite:users/u1/vesko-book.db";
  sql_testing::SqlApp app;
};

TEST_F(SqlPluginTest, ValuesBindByTheirJsonKind) {
  ASSERT_TRUE(execute("CREATE TABLE v (a, b, c, d, e)").first);
  ASSERT_TRUE(execute("INSERT INTO v VALUES (?, ?, ?, ?, ?)", JsonValue::parse(R"([1,"a",null,true,[1,2]])")).first);
  // The columns have no declared type, so typeof shows what was bound: the JSON integer 1 arrives
  // as a real, and true and the array arrive as their JSON text.
  EXPECT_EQ(select("SELECT typeof(a) AS ta, a, typeof(b) AS tb, b, typeof(c) AS tc, typeof(d) AS td, d, "
                   "typeof(e) AS te, e FROM v")
                .dump(),
            R"([{"ta":"real","a":1.0,"tb":"text","b":"a","tc":"null","td":"text","d":"true","te":"text","e":"[1,2]"}])");
}

TEST_F(SqlPluginTest, ColumnsDecodeByStorageClass) {
  ASSERT_TRUE(execute("CREATE TABLE n (typed INTEGER, untyped)").first);
  // Both values bind as 5.0. The INTEGER column's affinity turns its one back into 5, and the
  // untyped column keeps the real.
  ASSERT_TRUE(execute("INSERT INTO n VALUES (?, ?)", JsonValue::array({5, 5})).first);
  struct Case {
    const char* query;
    const char* rows;
  };
  // With repeated column names the last value wins at the first one's place, so a, b, a gives a:3
  // before b:2. Blobs become arrays of byte numbers. Infinity, which 1e999 overflows to, and text
  // that is not valid UTF-8 become null, while the largest 64-bit integer stays exact.
  const Case cases[] = {
      {"SELECT typed, untyped FROM n", R"([{"typed":5,"untyped":5.0}])"},
      {"SELECT 1 AS id, 2 AS id", R"([{"id":2}])"},
      {"SELECT 1 AS a, 2 AS b, 3 AS a", R"([{"a":3,"b":2}])"},
      {"SELECT x'00FF' AS b", R"([{"b":[0,255]}])"},
      {"SELECT x'' AS b", R"([{"b":[]}])"},
      {"SELECT * FROM n WHERE typed = 6", "[]"},
      {"SELECT 1e999", R"([{"1e999":null}])"},
      {"SELECT -1e999 AS m", R"([{"m":null}])"},
      {"SELECT CAST(x'C328' AS TEXT) AS bad", R"([{"bad":null}])"},
      {"SELECT 'é\"\\' AS t", R"([{"t":"é\"\\"}])"},
      {"SELECT 9223372036854775807 AS big, 0.1 AS f", R"([{"big":9223372036854775807,"f":0.1}])"},
      {"SELECT NULL AS z", R"([{"z":null}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Compares the text, because the order of the keys and 5 against 5.0 are part of what is
    // expected.
    EXPECT_EQ(select(c.query).dump(), c.rows);
  }
}

TEST_F(SqlPluginTest, ExecuteAnswersRowsAffectedAndTheLastInsertId) {
  ASSERT_TRUE(execute("CREATE TABLE k (id INTEGER PRIMARY KEY, u TEXT UNIQUE)").first);
  EXPECT_EQ(execute("INSERT INTO k (u) VALUES ('a')"), (std::pair<bool, JsonValue>{true, JsonValue::parse("[1,1]")}));
  EXPECT_EQ(execute("INSERT INTO k (u) VALUES ('b'), ('c')"),
            (std::pair<bool, JsonValue>{true, JsonValue::parse("[2,3]")}));
  // Three rows change, but an UPDATE leaves the last insert id alone, so the second 3 still comes
  // from row 'c'.
  EXPECT_EQ(execute("UPDATE k SET u = u || 'x'"), (std::pair<bool, JsonValue>{true, JsonValue::parse("[3,3]")}));
  // The UPDATE above turned 'a' into 'ax', so this collides. 2067 is SQLite's extended code for a
  // unique constraint: 19 + 8 * 256.
  EXPECT_EQ(execute("INSERT INTO k (u) VALUES ('ax')"),
            (std::pair<bool, JsonValue>{false, "error returned from database: (code: 2067) UNIQUE constraint failed: k.u"}));
  EXPECT_EQ(execute("SELEC 1"),
            (std::pair<bool, JsonValue>{false, "error returned from database: (code: 1) near \"SELEC\": syntax error"}));
}

TEST_F(SqlPluginTest, CloseKeepsTheEntryUntilTheUrlIsLoadedAgain) {
  EXPECT_EQ(app.sql("close", JsonValue::object()), (std::pair<bool, JsonValue>{true, true}));
  // The closed pool stays registered under its URL, so the error speaks of a closed pool and not
  // of a database that is not loaded.
  EXPECT_EQ(app.sql("select", args({{"db", kDb}, {"query", "SELECT 1"}, {"values", JsonValue::array()}})),
            (std::pair<bool, JsonValue>{false, "attempted to acquire a connection on a closed pool"}));
  EXPECT_EQ(app.sql("load", args({{"db", kDb}})).first, true);
  EXPECT_EQ(select("SELECT 1 AS one").dump(), R"([{"one":1}])");
}

TEST_F(SqlPluginTest, NamesNeverLoadedFail) {
  const std::string other = "sqlite:users/u1/other.db";
  std::pair<bool, JsonValue> refused{false, "database " + other + " not loaded"};
  EXPECT_EQ(app.sql("close", args({{"db", other}})), refused);
  EXPECT_EQ(app.sql("execute", args({{"db", other}, {"query", "SELECT 1"}, {"values", JsonValue::array()}})), refused);
  EXPECT_EQ(app.sql("select", args({{"db", other}, {"query", "SELECT 1"}})), refused);
}

TEST_F(SqlPluginTest, LoadFailuresReachTheViewAsText) {
  struct Case {
    std::string db;
    std::string error;
  };
  // The first three fail on the URL itself: another scheme, no scheme, and an absolute path
  // outside the app's folders. The last is well formed and fails only when SQLite tries to open a
  // file in a folder that does not exist.
  const Case cases[] = {
      {"postgres://host/db", "invalid connection url: postgres://host/db"},
      {"vesko-book.db", "invalid connection url: vesko-book.db"},
      {"sqlite:/tmp/x.db", "invalid connection url: sqlite:/tmp/x.db"},
      {"sqlite:users/u9/vesko-book.db", "error returned from database: (code: 14) unable to open database file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.sql("load", args({{"db", c.db}})), (std::pair<bool, JsonValue>{false, c.error})) << c.db;
  }
  // This is taken as a plain file name in the data folder, not as SQLite's in-memory database, so
  // a file appears on disk.
  EXPECT_EQ(app.sql("load", args({{"db", "sqlite::memory:"}})), (std::pair<bool, JsonValue>{true, "sqlite::memory:"}));
  EXPECT_TRUE(std::filesystem::exists(app.data() / ":memory:"));
}

TEST_F(SqlPluginTest, LoadingAUrlAgainReplacesItsPool) {
  ASSERT_TRUE(execute("CREATE TABLE r (a); INSERT INTO r VALUES (1)").first);
  // Loads again without a close first; the row is still found because it lives in the file and not
  // in the pool.
  ASSERT_TRUE(app.sql("load", args({{"db", kDb}})).first);
  EXPECT_EQ(select("SELECT a FROM r").dump(), R"([{"a":1}])");
}

}  // namespace
