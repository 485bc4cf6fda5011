#pragma once
// The document book's tests: real books in temporary folders through the
// encrypted SQL store's engine of this build, and the system sqlite3 as
// the plain reader.

#include <filesystem>
#include <string>

#include "app/sqlstore/sql_test_support.h"
#include "app/sqlstore/sqlstore.h"
#include "support/temp_folder.h"
#include "uimcp/book/sqlite_resource_manager.h"
#include "uimcp_test_support.h"

namespace book_testing {

using quenlor::codec::JsonValue;
using quenlor::uimcp::BookKey;
using quenlor::uimcp::SqliteResourceManager;

inline void use_built_engine() {
  quenlor::app::sqlstore::configure_engine({QUENLOR_SQLCIPHER_PROGRAM, std::chrono::seconds(60), std::chrono::seconds(30)});
}

inline std::string hex_key(char digit) { return std::string(64, digit); }
inline BookKey key_of(char digit) { return *BookKey::from_hex(hex_key(digit)); }

using sql_testing::file_bytes;
using sql_testing::plain_sqlite;

// The text a task failed with ("" when it did not fail).
template <class T>
boost::asio::awaitable<std::string> failure_of(boost::asio::awaitable<T> task) {
  auto outcome = co_await uimcp_testing::caught(std::move(task));
  co_return outcome.failure.value_or("");
}

// A book in a temporary folder, opened on a runtime.
class BookFixture {
 public:
  BookFixture() { use_built_engine(); }
  std::filesystem::path path(const std::string& name = "vesko-book.db") const { return folder.path() / "users" / "u1" / name; }

  // A manager opened on `file` (connected, or the test fails).
  std::unique_ptr<SqliteResourceManager> open(const std::filesystem::path& file,
                                              std::optional<BookKey> key = std::nullopt) {
    auto book = std::make_unique<SqliteResourceManager>(file.string(), std::move(key));
    const auto outcome = runtime.run(book->init());
    EXPECT_TRUE(outcome.connected) << outcome.error.value_or("");
    return book;
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime.run(std::move(task));
  }
  // A statement on the book's own connection.
  void sql(SqliteResourceManager& book, const std::string& statement, JsonValue values = JsonValue::array()) {
    runtime.run(book.database()->execute(statement, std::move(values)));
  }
  std::vector<JsonValue> rows(SqliteResourceManager& book, const std::string& statement) {
    return runtime.run(book.database()->query(statement, JsonValue::array()));
  }
  // A docs row with the times given, so that the order is known.
  void insert_doc(SqliteResourceManager& book, const std::string& id, const std::string& content,
                  const std::string& updated_at, JsonValue workspace = nullptr, JsonValue project = nullptr,
                  const std::string& title = "T") {
    JsonValue values = JsonValue::array();
    for (JsonValue v : {JsonValue(id), JsonValue(title), JsonValue(content), JsonValue(updated_at), workspace, project}) {
      values.push_back(std::move(v));
    }
    sql(book,
        "INSERT INTO docs (id, title, content, created_at, updated_at, workspace, project) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6)",
        std::move(values));
  }

  test_support::TempFolder folder;
  uimcp_testing::Runtime runtime;
};

}  // namespace book_testing
