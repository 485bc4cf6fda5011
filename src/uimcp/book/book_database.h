#pragma once
// BookDatabase: one open document book, a SQLCipher file reached through
// the encrypted SQL store (app/sqlstore/sqlstore.h), with its statements
// bound, never spliced.
//
//   auto db = co_await BookDatabase::open("/data/users/u1/vesko-book.db", key, true);
//   co_await db->execute("INSERT INTO docs (id, title) VALUES (?, ?)", JsonValue::array({id, title}));
//   for (const JsonValue& row : co_await db->query("SELECT id FROM docs", JsonValue::array())) row["id"];
//
// The key is the raw 32-byte SQLCipher key; the store alone turns it into
// its key pragma. A plain file (it starts "SQLite format 3\0") opened with a
// key is encrypted in place by the store first (a new keyed file exported,
// flushed and renamed over the old one); any other file that does not open
// under the key fails with the keyed open's error and is left as it was.
// The folders made for a new file are 0700, the file 0600. Connections
// enforce foreign keys. All use of one database is under its store's lock,
// so one statement runs at a time.
//
// Errors: BookDbError, thrown; code() is the SQLite (extended) result code
// the store reported, 0 when the failure was not SQLite's (a closed pool,
// the engine, a failed encryption). Its text is the store's, unchanged.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_text_writer.h"

namespace quenlor::app::sqlstore {
class DbPool;
}

namespace quenlor::uimcp {

using codec::JsonValue;

class BookDbError : public std::runtime_error {
 public:
  BookDbError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const noexcept { return code_; }
  // SQLITE_NOTADB (26), extended codes included.
  bool not_a_database() const noexcept { return (code_ & 0xff) == 26; }

 private:
  int code_;
};

// A raw SQLCipher key, wiped when it goes.
class BookKey {
 public:
  // 64 hexadecimal digits, either case; nothing for any other text.
  static std::optional<BookKey> from_hex(std::string_view hex);
  BookKey() = default;
  BookKey(const BookKey& other) = default;
  BookKey& operator=(const BookKey& other) = default;
  ~BookKey();
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

struct BookExecuteResult {
  std::uint64_t rows_affected = 0;
};

class BookDatabase {
 public:
  // Opens `path` (absolute) with `key` or none; `create` makes a missing
  // file (and its folders). Throws BookDbError.
  static boost::asio::awaitable<std::shared_ptr<BookDatabase>> open(std::string path, std::optional<BookKey> key,
                                                                    bool create);
  ~BookDatabase();
  BookDatabase(const BookDatabase&) = delete;
  BookDatabase& operator=(const BookDatabase&) = delete;

  boost::asio::awaitable<BookExecuteResult> execute(std::string sql, JsonValue values);
  // The rows, each an object of its columns by name.
  boost::asio::awaitable<std::vector<JsonValue>> query(std::string sql, JsonValue values);

  // Returns once every connection is closed; later use fails as closed.
  boost::asio::awaitable<void> close();

  const std::string& path() const { return path_; }

  // Whether the file at `path` begins with the header of a plain SQLite
  // database.
  static bool is_plain_database_file(const std::string& path);

  explicit BookDatabase(std::string path, std::shared_ptr<app::sqlstore::DbPool> pool);

 private:
  std::string path_;
  std::shared_ptr<app::sqlstore::DbPool> pool_;
};

// The SQLite result code of a store error text ("error returned from
// database: (code: N) ..."), 0 when it carries none.
int sqlite_code_of(std::string_view text);

}  // namespace quenlor::uimcp
