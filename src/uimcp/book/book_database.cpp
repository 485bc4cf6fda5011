/*
 * Opens a SQLite file, keyed or plain, through the app's SQL store and runs bound statements on
 * it. Opening can first lay down a private empty file and its folders, hands the key over as hex,
 * and asks for in-place encryption when the file on disk is still plain. The calls that await the
 * pool catch the store's error and throw a BookDbError in its place, with the result code parsed
 * out of the error text.
 */
#include "uimcp/book/book_database.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/sqlstore/sqlstore.h"
#include "common/file_io.h"

namespace quenlor::uimcp {

namespace {

constexpr std::string_view kCodeLead = "error returned from database: (code: ";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

BookDbError book_error(const app::sqlstore::Error& e) { return BookDbError(sqlite_code_of(e.what()), e.what()); }

// A new file made 0600 before the store opens it, so that the book is
// never readable by others, even for a moment.
void make_private_file(const std::string& path) {
  // O_EXCL makes this a no-op for a file that exists, whose mode and content stay. A failure is
  // not reported here; it is left to the store's open that follows.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// The number must follow the lead at once and end in a closing bracket: "error returned from
// database: (code: 26) ..." gives 26, while a missing bracket or an overflowing number gives 0.
int sqlite_code_of(std::string_view text) {
  if (!text.starts_with(kCodeLead)) return 0;
  text.remove_prefix(kCodeLead.size());
  int code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (error != std::errc() || end == text.data() + text.size() || *end != ')') return 0;
  return code;
}

// Two digits make one byte, the high one first: "1f" is 1 * 16 + 15 = 31. The half-filled key of a
// refused text is wiped by its destructor.
std::optional<BookKey> BookKey::from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  BookKey key;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.bytes_[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

// sodium_memzero is used because a plain memset on a dying object may be optimised away.
BookKey::~BookKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

bool BookDatabase::is_plain_database_file(const std::string& path) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[16];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    // A read broken off by a signal is tried again; end of file or another error ends the loop,
    // and a file under 16 bytes then does not count as a plain database.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == sizeof head && std::memcmp(head, kHeader, sizeof head) == 0;
}

BookDatabase::BookDatabase(std::string path, std::shared_ptr<app::sqlstore::DbPool> pool)
    : path_(std::move(path)), pool_(std::move(pool)) {}

BookDatabase::~BookDatabase() = default;

boost::asio::awaitable<std::shared_ptr<BookDatabase>> BookDatabase::open(std::string path, std::optional<BookKey> key,
                                                                         bool create) {
  if (create) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) files::create_folders(folder, 0700);  // a failure shows in the open
    make_private_file(path);
  }
  app::sqlstore::DbPool::FileOptions options;
  options.create = create;
  if (key) {
    // Room for 64 digits and the terminating zero that sodium_bin2hex writes.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, key->bytes().data(), key->bytes().size());
    options.key.emplace(std::string_view(hex, 64));
    // The hex text is wiped before the co_await, so it does not outlast its use.
    sodium_memzero(hex, sizeof hex);
    // Only a file that really is a plain database is encrypted in place;
    // anything else keeps the keyed open's own error and stays untouched.
    options.encrypt_plain = is_plain_database_file(path);
  }
  std::optional<BookDbError> failure;
  std::shared_ptr<app::sqlstore::DbPool> pool;
  try {
    pool = co_await app::sqlstore::DbPool::open_file_async(path, std::move(options));
  } catch (const app::sqlstore::Error& e) {
    failure = book_error(e);
  }
  if (failure) throw *failure;
  co_return std::make_shared<BookDatabase>(std::move(path), std::move(pool));
}

boost::asio::awaitable<void> BookDatabase::close() {
  std::optional<BookDbError> failure;
  try {
    co_await pool_->close_async();
  } catch (const app::sqlstore::Error& e) {
    failure = book_error(e);
  }
  if (failure) throw *failure;
}

boost::asio::awaitable<BookExecuteResult> BookDatabase::execute(std::string sql, JsonValue values) {
  std::optional<BookDbError> failure;
  app::sqlstore::ExecuteResult result;
  try {
    result = co_await pool_->execute_async(std::move(sql), std::move(values));
  } catch (const app::sqlstore::Error& e) {
    failure = book_error(e);
  }
  if (failure) throw *failure;
  co_return BookExecuteResult{result.rows_affected};
}

boost::asio::awaitable<std::vector<JsonValue>> BookDatabase::query(std::string sql, JsonValue values) {
  std::optional<BookDbError> failure;
  JsonValue rows;
  try {
    rows = co_await pool_->select_async(std::move(sql), std::move(values));
  } catch (const app::sqlstore::Error& e) {
    failure = book_error(e);
  }
  if (failure) throw *failure;
  std::vector<JsonValue> out;
  // A result that is not an array gives no rows rather than an error.
  if (rows.is_array()) {
    out.reserve(rows.size());
    for (auto& row : rows) out.push_back(std::move(row));
  }
  co_return out;
}

}  // namespace quenlor::uimcp
