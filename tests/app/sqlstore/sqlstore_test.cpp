// The SQL store's client and engine: URL mapping, keys and the in-place
// encryption of plain files, limits, and a dying engine.
#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "sql_test_support.h"
#include "sqlengine/frame.h"
#include "sqlengine/rows.h"
#include "support/temp_folder.h"

namespace {

using namespace quenlor::app::sqlstore;
using quenlor::codec::JsonValue;
using sql_testing::plain_sqlite;

std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// 64 hex digits spell a 32-byte key, so digit has to be a hex digit itself.
std::string hex_key(char digit) { return std::string(64, digit); }

class SqlStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sql_testing::use_built_engine();
    // config lies beside data, not below it, so the URL test can show that each of the two is
    // accepted as a root.
    folders = {temp.path() / "data", temp.path() / "config"};
    std::filesystem::create_directories(folders.data / "users" / "u1");
    std::filesystem::create_directories(folders.config);
  }
  test_support::TempFolder temp;
  DbFolders folders;
};

TEST_F(SqlStoreTest, UrlsMapUnderTheDataFolderOrFailAsInvalid) {
  const std::string d = folders.data.string();
  struct Case {
    std::string url;
    std::string mapped;  // empty: invalid
  };
  // Relative paths are joined to the data folder, and absolute ones pass only below data or
  // config. The ./ stays in the mapped text, which matters for the key lookup tested below.
  // users/../../x.db goes into users, back to data and then out of it, so it is refused. The
  // scheme has to be in lower case.
  const Case cases[] = {
      {"sqlite:users/u1/vesko-book.db", d + "/users/u1/vesko-book.db"},
      {"sqlite::memory:", d + "/:memory:"},
      {"sqlite:./users/u1/vesko-book.db", d + "/./users/u1/vesko-book.db"},
      {"sqlite:" + d + "/users/u1/a.db", d + "/users/u1/a.db"},
      {"sqlite:" + folders.config.string() + "/b.db", folders.config.string() + "/b.db"},
      {"postgres://host/db", ""},
      {"vesko-book.db", ""},
      {"sqlite:/tmp/x.db", ""},
      {"sqlite:/etc/passwd", ""},
      {"sqlite:../x.db", ""},
      {"sqlite:users/../../x.db", ""},
      {"SQLite:users/u1/a.db", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.mapped.empty()) {
      EXPECT_EQ(error_text([&] { map_db_url(c.url, folders); }), "invalid connection url: " + c.url);
    } else {
      EXPECT_EQ(map_db_url(c.url, folders), c.mapped);
    }
  }
}

TEST_F(SqlStoreTest, ALinkOutOfTheDataFolderIsRefused) {
  // The link leads to the folder above data. out/x.db contains no .. and looks harmless as text,
  // so it can only be refused by following the link.
  std::filesystem::create_directory_symlink(temp.path(), folders.data / "out");
  EXPECT_EQ(error_text([&] { map_db_url("sqlite:out/x.db", folders); }), "invalid connection url: sqlite:out/x.db");
}

TEST_F(SqlStoreTest, AMissingFolderFailsWithCannotOpenAndTheDataFolderIsMade) {
  // connect makes the data folder itself but not users/u9 below it, so SQLite finds no folder to
  // open the file in.
  const DbFolders fresh{temp.path() / "fresh" / "data", temp.path() / "fresh" / "data"};
  EXPECT_EQ(error_text([&] { DbPool::connect("sqlite:users/u9/x.db", fresh); }),
            "error returned from database: (code: 14) unable to open database file");
  EXPECT_TRUE(std::filesystem::is_directory(fresh.data));
}

TEST_F(SqlStoreTest, APlainFileWithARegisteredKeyIsEncryptedInPlace) {
  const auto file = folders.data / "users" / "u1" / "plain.db";
  // user_version is kept in the database header and not in a table, so reading it back later shows
  // that more than the rows came across.
  ASSERT_EQ(plain_sqlite(file, "PRAGMA journal_mode=WAL; CREATE TABLE t (a INTEGER, b TEXT); "
                               "INSERT INTO t VALUES (1, 'x'), (2, 'y'); PRAGMA user_version = 7;")
                .first,
            0);
  register_db_encryption_key(file.string(), hex_key('a'));
  {
    auto pool = DbPool::connect("sqlite:users/u1/plain.db", folders);
    EXPECT_EQ(pool->select("SELECT a, b FROM t ORDER BY a", JsonValue::array()).dump(),
              R"([{"a":1,"b":"x"},{"a":2,"b":"y"}])");
    EXPECT_EQ(pool->select("PRAGMA user_version", JsonValue::array()).dump(), R"([{"user_version":7}])");
  }
  // The system sqlite3 has no key and no longer finds the header of a plain database.
  const auto [status, output] = plain_sqlite(file, "SELECT count(*) FROM t");
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("not a database"), std::string::npos) << output;
  EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Side files left from the plain database could still hold readable pages, and they would no
  // longer match the encrypted file.
  for (const char* stale : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(file.string() + stale)) << stale;
  }
  // Encrypted now: the reopen needs no migration and still reads the rows.
  const std::string encrypted = sql_testing::file_bytes(file);
  auto again = DbPool::connect("sqlite:users/u1/plain.db", folders);
  EXPECT_EQ(again->select("SELECT count(*) AS n FROM t", JsonValue::array()).dump(), R"([{"n":2}])");
  again.reset();
  // SQLCipher gives a newly encrypted file a random salt, so a second encryption would show up as
  // different bytes.
  EXPECT_EQ(sql_testing::file_bytes(file), encrypted);
}

TEST_F(SqlStoreTest, AFileUnderAnotherKeyIsLeftUnchanged) {
  const auto file = folders.data / "users" / "u1" / "other.db";
  // The file does not exist yet, so the connect below creates it encrypted from the start, with
  // nothing to migrate.
  register_db_encryption_key(file.string(), hex_key('b'));
  {
    auto pool = DbPool::connect("sqlite:users/u1/other.db", folders);
    pool->execute("CREATE TABLE t (a)", JsonValue::array());
  }
  const std::string before = sql_testing::file_bytes(file);
  register_db_encryption_key(file.string(), hex_key('c'));
  // The file opens neither as plain nor under the new key, and connect reports that as a failed
  // migration.
  const std::string text = error_text([&] { DbPool::connect("sqlite:users/u1/other.db", folders); });
  EXPECT_EQ(text.rfind("error with configuration: SQLCipher migration failed: ", 0), 0u) << text;
  EXPECT_EQ(sql_testing::file_bytes(file), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // Nothing else may remain in the folder, such as a half-written copy from the failed attempt.
  EXPECT_EQ(names, std::vector<std::string>{"other.db"});
}

TEST_F(SqlStoreTest, NoEncryptionInPlaceWhileAnotherPoolHoldsTheFile) {
  const auto file = folders.data / "users" / "u1" / "held.db";
  // The ./ spelling maps to a path text other than the one the key is registered for below, so
  // this pool stays plain.
  auto plain = DbPool::connect("sqlite:./users/u1/held.db", folders);
  plain->execute("CREATE TABLE t (a); INSERT INTO t VALUES (1)", JsonValue::array());
  register_db_encryption_key(file.string(), hex_key('9'));
  // The two URLs differ in spelling but name one file, and the open pool is still noticed.
  const std::string text = error_text([&] { DbPool::connect("sqlite:users/u1/held.db", folders); });
  EXPECT_EQ(text, "error with configuration: SQLCipher migration failed: the database file is open elsewhere; "
                  "close it first");
  // The refusal leaves the file plain, with its row in place.
  EXPECT_EQ(plain_sqlite(file, "SELECT a FROM t"), (std::pair<int, std::string>{0, "1\n"}));
  plain->close();
  // The same call succeeds once the other pool is closed, and now it encrypts the file.
  auto encrypted = DbPool::connect("sqlite:users/u1/held.db", folders);
  EXPECT_EQ(encrypted->select("SELECT a FROM t", JsonValue::array()).dump(), R"([{"a":1}])");
  EXPECT_NE(plain_sqlite(file, "SELECT a FROM t").first, 0);
}

TEST_F(SqlStoreTest, AnotherSpellingOfThePathGetsNoKey) {
  register_db_encryption_key((folders.data / "users" / "u1" / "vesko-book.db").string(), hex_key('d'));
  {
    // Keys are found by the exact path text. This URL maps to data/./users/u1/vesko-book.db, which
    // is not the registered text, so the file is opened without a key.
    auto pool = DbPool::connect("sqlite:./users/u1/vesko-book.db", folders);
    pool->execute("CREATE TABLE t (a); INSERT INTO t VALUES (1)", JsonValue::array());
  }
  EXPECT_EQ(plain_sqlite(folders.data / "users" / "u1" / "vesko-book.db", "SELECT a FROM t"),
            (std::pair<int, std::string>{0, "1\n"}));
}

TEST_F(SqlStoreTest, ASecondKeyChangesOnlyTheNextOpen) {
  const auto file = folders.data / "users" / "u1" / "rekeyed.db";
  register_db_encryption_key(file.string(), hex_key('e'));
  auto first = DbPool::connect("sqlite:users/u1/rekeyed.db", folders);
  first->execute("CREATE TABLE t (a); INSERT INTO t VALUES (1)", JsonValue::array());
  register_db_encryption_key(file.string(), hex_key('f'));
  // The pool opened under the first key keeps working; the new key does not reach it.
  EXPECT_EQ(first->select("SELECT a FROM t", JsonValue::array()).dump(), R"([{"a":1}])");
  const std::string text = error_text([&] { DbPool::connect("sqlite:users/u1/rekeyed.db", folders); });
  EXPECT_EQ(text.rfind("error with configuration: SQLCipher migration failed: ", 0), 0u) << text;
  // Has to be an ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(lookup_db_key(file.string()));
  EXPECT_EQ(lookup_db_key(file.string())->view(), hex_key('f'));
  // One character more finds no key, so a match on the start of the path is not enough.
  EXPECT_FALSE(lookup_db_key(file.string() + "x"));
}

TEST_F(SqlStoreTest, AResultAbove64MiBFails) {
  auto pool = DbPool::connect("sqlite:users/u1/big.db", folders);
  // 70 rows of a 1 MB text: 70 MB of JSON.
  const std::string query =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70) "
      "SELECT replace(hex(zeroblob(500000)), '00', 'ab') AS t FROM n";
  // 500000 zero bytes make 1,000,000 hex digits, and replacing 00 with ab keeps that length. 70
  // such rows pass the limit of 67,108,864 bytes.
  EXPECT_EQ(error_text([&] { pool->select(query, JsonValue::array()); }), "query result exceeds 64 MiB");
  // The failure costs only that one query; the pool goes on answering.
  EXPECT_EQ(pool->select("SELECT 1 AS one", JsonValue::array()).dump(), R"([{"one":1}])");
}

TEST_F(SqlStoreTest, ALongStatementIsInterrupted) {
  // Stops the engine that may be running with the usual limits, so the next connect works with the
  // 300 ms set here.
  stop_engine();
  sql_testing::use_built_engine(std::chrono::milliseconds(300));
  auto pool = DbPool::connect("sqlite:users/u1/slow.db", folders);
  // The recursion has no end condition and count(*) gives its row only at the end, so the query
  // stops only when it is interrupted.
  const std::string endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
  EXPECT_EQ(error_text([&] { pool->select(endless, JsonValue::array()); }),
            "error returned from database: (code: 9) interrupted");
  // Puts the usual limits back for the tests that run after this one in the same process.
  stop_engine();
  sql_testing::use_built_engine();
}

TEST_F(SqlStoreTest, APoolLendsAtMostTenConnections) {
  stop_engine();
  // A held connection comes free after 1500 ms at the earliest, while a caller waits only 200 ms
  // for one. That gap lets the eleventh request fail while the ten are still busy.
  sql_testing::use_built_engine(std::chrono::milliseconds(1500), std::chrono::milliseconds(200));
  auto pool = DbPool::connect("sqlite:users/u1/busy.db", folders);
  const std::string endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
  std::vector<std::thread> holders;
  std::atomic<int> interrupted{0};
  for (int i = 0; i < 10; ++i) {
    holders.emplace_back([&] {
      if (error_text([&] { pool->select(endless, JsonValue::array()); }).find("interrupted") != std::string::npos) {
        ++interrupted;
      }
    });
  }
  // Gives the ten threads time to take their connections. The request below then gives up at about
  // 700 ms, well before the first holder is interrupted.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(error_text([&] { pool->select("SELECT 1", JsonValue::array()); }),
            "pool timed out while waiting for an open connection");
  for (auto& holder : holders) holder.join();
  EXPECT_EQ(interrupted.load(), 10);
  // Interrupted statements give their connections back, so the pool can lend again.
  EXPECT_EQ(pool->select("SELECT 1 AS one", JsonValue::array()).dump(), R"([{"one":1}])");
  stop_engine();
  sql_testing::use_built_engine();
}

TEST_F(SqlStoreTest, AnEngineThatDiesFailsWhatIsInFlightAndTheNextRequestReopens) {
  const auto file = folders.data / "users" / "u1" / "kept.db";
  register_db_encryption_key(file.string(), hex_key('1'));
  auto pool = DbPool::connect("sqlite:users/u1/kept.db", folders);
  pool->execute("CREATE TABLE t (a); INSERT INTO t VALUES (42)", JsonValue::array());
  const int pid = engine_pid();
  // Stops the test here if there is no engine: kill with a pid of 0 or below would signal whole
  // groups of processes.
  ASSERT_GT(pid, 0);
  // Waits until the main thread is inside the endless query, so the engine dies with a request in
  // flight. The usual statement limit of 60 seconds is far off and cannot end the query first.
  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGKILL);
  });
  const std::string endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
  EXPECT_EQ(error_text([&] { pool->select(endless, JsonValue::array()); }), "SQL engine stopped: killed by signal 9");
  killer.join();
  // A new engine, the pool reopened on it under the same key.
  EXPECT_EQ(pool->select("SELECT a FROM t", JsonValue::array()).dump(), R"([{"a":42}])");
  // A different pid shows that the answer came from a newly started engine.
  EXPECT_NE(engine_pid(), pid);
}

TEST_F(SqlStoreTest, AnEngineThatNeverAnswersFailsTheRequestInTime) {
  stop_engine();
  // Reads every request and answers none; its output stays open (on 3).
  const auto silent = temp.path() / "silent-engine";
  {
    // The stream closes at the end of this block, so the script is written out and no longer open
    // for writing when it is run.
    std::ofstream script(silent);
    // Descriptor 3 is a copy of the original output and stays open in cat. The client therefore
    // sees no end of output, and only its own time limit can end the wait.
    script << "#!/bin/sh\nexec 3>&1\nexec cat >/dev/null\n";
  }
  std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
  configure_engine({silent, std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_text([&] { DbPool::connect("sqlite:users/u1/never.db", folders); }), "SQL engine did not answer in time");
  // The configured limits are 100 ms each; the wide bound checks that the wait ends, not how exact
  // it is.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  stop_engine();
  sql_testing::use_built_engine();
}

TEST_F(SqlStoreTest, ManyThreadsShareOnePool) {
  auto pool = DbPool::connect("sqlite:users/u1/shared.db", folders);
  pool->execute("CREATE TABLE t (a INTEGER PRIMARY KEY, b)", JsonValue::array());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Eight threads with one request at a time stay below the ten connections a pool lends.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        try {
          // The values do not overlap between threads: thread 3 writes 300 to 319.
          pool->execute("INSERT INTO t (b) VALUES (?)", JsonValue::array({t * 100 + i}));
          pool->select("SELECT count(*) AS n FROM t", JsonValue::array());
        } catch (const Error&) {
          // An exception that left the thread's function would end the whole test program, so
          // failures are counted here and checked after the joins.
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads with 20 inserts each make 160 rows, so none was lost.
  EXPECT_EQ(pool->select("SELECT count(*) AS n FROM t", JsonValue::array()).dump(), R"([{"n":160}])");
}

TEST_F(SqlStoreTest, MigrationsRunOnceAndRefuseAChangedList) {
  auto pool = DbPool::connect("sqlite:users/u1/migrated.db", folders);
  MigrationList list = {{1, "create", "CREATE TABLE t (a)", Migration::Direction::up},
                        {2, "fill", "INSERT INTO t VALUES (1)", Migration::Direction::up},
                        {3, "ignored", "DROP TABLE t", Migration::Direction::down}};
  pool->migrate(list);
  // The second run has to do nothing: repeating version 1 would fail on the existing table, and
  // repeating version 2 would make the count 2.
  pool->migrate(list);
  EXPECT_EQ(pool->select("SELECT count(*) AS n FROM t", JsonValue::array()).dump(), R"([{"n":1}])");
  // The down entry is neither run nor recorded: t still exists and version 3 is not listed.
  EXPECT_EQ(pool->select("SELECT version FROM _quenlor_migrations ORDER BY version", JsonValue::array()).dump(),
            R"([{"version":1},{"version":2}])");
  // Only the SQL of an applied version changes, while its number and name stay, so the stored
  // record has to reflect the text itself.
  list[1].sql = "INSERT INTO t VALUES (2)";
  EXPECT_EQ(error_text([&] { pool->migrate(list); }), "migration 2 was previously applied but has been modified");
  // Leaves versions 1 and 3 in the list, so the applied version 2 has no counterpart.
  list.erase(list.begin() + 1);
  EXPECT_EQ(error_text([&] { pool->migrate(list); }),
            "migration 2 was previously applied but is missing in the resolved migrations");
  // Versions 1 and 2 match again what was applied, so the run gets past the checks and reaches
  // version 4. The gap at 3 is no error.
  MigrationList failing = {{1, "create", "CREATE TABLE t (a)", Migration::Direction::up},
                           {2, "fill", "INSERT INTO t VALUES (1)", Migration::Direction::up},
                           {4, "broken", "INSERT INTO missing VALUES (1)", Migration::Direction::up}};
  EXPECT_EQ(error_text([&] { pool->migrate(failing); }),
            "while executing migration 4: error returned from database: (code: 1) no such table: missing");
}

TEST(SqlFrames, FramesSplitAnywhereAndOversizedOnesFail) {
  using namespace quenlor::sqlengine;
  // The empty frame in the middle has to come out as a frame of its own and not be mistaken for
  // having nothing to read.
  const std::string stream = encode_frame("{\"a\":1}") + encode_frame("") + encode_frame("xyz");
  // Tries each cut, including 0 and the full size, so the stream is also split inside the length
  // headers and inside the bodies.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader reader(16);
    std::vector<std::string> frames;
    reader.feed(std::string_view(stream).substr(0, cut));
    while (auto frame = reader.next()) frames.push_back(*frame);
    // The reader has to keep the unfinished frame from the first feed and complete it with these
    // bytes.
    reader.feed(std::string_view(stream).substr(cut));
    while (auto frame = reader.next()) frames.push_back(*frame);
    EXPECT_EQ(frames, (std::vector<std::string>{"{\"a\":1}", "", "xyz"})) << cut;
  }
  FrameReader reader(4);
  reader.feed(encode_frame("12345"));
  EXPECT_FALSE(reader.next());
  // next() also returns nothing while a frame is incomplete; failed() is what tells a refused
  // frame from one still on its way.
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.error(), "frame of 5 bytes exceeds the limit of 4");
}

TEST(SqlRows, MalformedRowBlocksFailWithoutReadingPastTheFrame) {
  using quenlor::sqlengine::decode_rows;
  EXPECT_EQ(decode_rows("").dump(), "[]");
  // The length 9 is given because the text contains zero bytes, where a constructor without it
  // would stop. The "a" is a literal of its own because \x00a would be read as a single escape.
  const std::string shape = std::string("S") + std::string("\x01\x00\x00\x00\x01\x00\x00\x00" "a", 9);
  EXPECT_EQ(decode_rows(shape + "R" + std::string(1, '\0')).dump(), R"([{"a":null}])");
  // Covers a row before any shape, a row that ends too early, counts of 0xffffffff with nothing
  // behind them, an unknown value tag and an unknown block letter.
  for (const std::string& broken : {std::string("R"), shape + "R", shape + "R\x03\xff\xff\xff\xff",
                                    std::string("S\xff\xff\xff\xff"), shape + "R\x09", std::string("X")}) {
    EXPECT_THROW(decode_rows(broken), std::runtime_error) << broken.size();
  }
}

}  // namespace
