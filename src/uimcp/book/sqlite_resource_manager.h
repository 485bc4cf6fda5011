#pragma once
// SqliteResourceManager: the document book, one SQLCipher file per user
// (its documents, collections, tags and formula action blocks), as the
// plugin's commands and the UI-control server's tools and resources reach
// it. One manager exists per plugin, shared behind one asynchronous lock
// (BookStore); every user holds the lock for a whole operation, database
// waits included.
//
//   auto held = co_await store->lock();
//   held->configure(path, key);                    // scope cleared, connection dropped
//   InitOutcome opened = co_await held->init();    // connected, not connected, or an error
//   auto docs = co_await held->get_all_docs();
//   auto entries = co_await held->generate_dynamic_resources();
//   ResolvedContent content = co_await held->resolve_resource_content("doc://ID");
//
// The manager knows its file and key, its scope (none, or a workspace and a
// project, both non-empty) and its open database (BookDatabase). `init`
// makes missing folders, opens the file (created when missing; a plain
// file with a key is encrypted in place first) and creates the tables
// docs, collections and tags with their five indexes ("IF NOT EXISTS":
// nothing is ever dropped or altered); zir_action_blocks is made on demand
// by the operation that creates a block (ensure_action_block_table).
//
// Rows: a row whose columns cannot be read into its record (a NULL or
// non-text value where text is needed, a position that is no 32-bit
// integer) is skipped with a warning in lists, scans and the catalogue;
// get_doc of it fails with "Document ID cannot be read".
//
// Errors: row operations throw std::runtime_error (BookDbError for the
// database's own failures, its text unchanged); without an open database
// they fail with "Database not connected" (kNotConnected). The catalogue and
// diagram extraction never fail. Times written are RFC 3339 UTC texts with
// "+00:00"; stored times are never parsed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_locked.h"
#include "uimcp/book/book_database.h"
#include "uimcp/models/ui_records.h"

namespace quenlor::uimcp {

inline constexpr std::string_view kNotConnected = "Database not connected";
// The columns of a SqliteDoc, as every document query reads them.
inline constexpr std::string_view kDocSelect =
    "SELECT id, title, content, tags, collection, created_at, updated_at, workspace, project FROM docs";
inline constexpr std::string_view kDocumentNotFound = "Document not found";
inline constexpr std::string_view kDocumentUnreadable = "Document ID cannot be read";

struct BookScope {
  std::string workspace;
  std::string project;
  bool operator==(const BookScope&) const = default;
};

// One row of docs.
struct SqliteDoc {
  std::string id;
  std::string title;
  std::string content;
  std::string tags;  // the stored JSON array text, unparsed
  std::optional<std::string> collection;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  bool operator==(const SqliteDoc&) const = default;
};

// One row of zir_action_blocks.
struct ZirActionBlock {
  std::string id;
  std::string doc_id;
  std::string prompt;
  std::optional<std::string> zir_script_id;
  std::optional<std::string> last_execution_result;
  std::optional<std::int32_t> position;
  std::string created_at;
  std::string updated_at;
  std::string status;
};

// One diagram embedded in a document's HTML.
struct ExcalidrawDiagram {
  std::string id;
  std::string name;
  std::string doc_id;
  JsonValue data;
};

// What resolving a URI gives: nothing found, the content, or the book's
// failure (its display text).
struct NotFound {};
struct StoreFailure {
  std::string text;
};
using ResolvedContent = std::variant<NotFound, std::string, StoreFailure>;

// What `init` ended with: connected or not, or the error that ended it.
struct InitOutcome {
  bool connected = false;
  std::optional<std::string> error;
};

class SqliteResourceManager {
 public:
  SqliteResourceManager() = default;
  SqliteResourceManager(std::optional<std::string> db_path, std::optional<BookKey> db_key)
      : db_path_(std::move(db_path)), db_key_(std::move(db_key)) {}

  const std::optional<std::string>& db_path() const { return db_path_; }
  bool has_key() const { return db_key_.has_value(); }
  bool is_connected() const { return pool_ != nullptr; }
  // The open database (the formula action blocks' operations); null while
  // not connected.
  const std::shared_ptr<BookDatabase>& database() const { return pool_; }

  // Points the manager at another file or key: the scope is cleared and the
  // open database closed (its file is free for an encryption in place when
  // this returns).
  boost::asio::awaitable<void> configure(std::optional<std::string> db_path, std::optional<BookKey> db_key);
  // Opens the configured file; never changes path, key or scope. A failure
  // to open that is not the key's (no key, or a file that is no database
  // for other reasons) is logged and answers not connected; a keyed file
  // that does not open, a failed encryption or a failed schema statement is
  // the error, and an older open database then stays.
  boost::asio::awaitable<InitOutcome> init();

  const std::optional<BookScope>& scope() const { return scope_; }
  // Both given and non-empty: the pair; otherwise the scope is cleared.
  void set_scope(const std::optional<std::string>& workspace, const std::optional<std::string>& project);
  // No scope, or a row whose workspace and project both equal the scope's.
  static bool in_scope(const std::optional<BookScope>& scope, const std::optional<std::string>& workspace,
                       const std::optional<std::string>& project);

  // ---- documents, newest updated_at first
  boost::asio::awaitable<std::optional<SqliteDoc>> get_doc(const std::string& id);
  boost::asio::awaitable<std::vector<SqliteDoc>> get_all_docs();
  boost::asio::awaitable<std::vector<SqliteDoc>> get_filtered_docs(const std::optional<std::string>& workspace,
                                                                   const std::optional<std::string>& project);
  boost::asio::awaitable<std::vector<SqliteDoc>> list_workspace_docs(const std::string& workspace);
  boost::asio::awaitable<std::vector<SqliteDoc>> list_project_docs(const std::string& project);
  // The statement get_filtered_docs runs for those filters.
  static std::string filtered_docs_statement(bool workspace, bool project);

  boost::asio::awaitable<SqliteDoc> create_document(const std::string& title, const std::optional<std::string>& content,
                                                    const std::optional<std::string>& workspace,
                                                    const std::optional<std::string>& project,
                                                    const std::optional<std::vector<std::string>>& tags);
  // Given fields over the stored row ("Document not found" when none).
  boost::asio::awaitable<SqliteDoc> update_document(const std::string& id, const std::optional<std::string>& title,
                                                    const std::optional<std::string>& content,
                                                    const std::optional<std::vector<std::string>>& tags,
                                                    const std::optional<std::string>& collection);
  // The cached scripts of its blocks (a failure ignored), its blocks (none
  // when the table was never made) and the row ("Document not found").
  boost::asio::awaitable<void> delete_document(const std::string& id);
  // Title or content LIKE %query% (the query's own % and _ act as
  // wildcards), within the workspace and project given.
  boost::asio::awaitable<std::vector<SqliteDoc>> search_documents(const std::string& query,
                                                                  const std::optional<std::string>& workspace,
                                                                  const std::optional<std::string>& project);

  // ---- formula action blocks
  boost::asio::awaitable<void> ensure_action_block_table();
  // Makes the table when missing, then stores a block "idle" with one time
  // for both stamps; the foreign key refuses a document id that names no
  // document.
  boost::asio::awaitable<ZirActionBlock> create_zir_action_block(const std::string& doc_id, const std::string& prompt,
                                                                 std::optional<std::int32_t> position);
  // The document's blocks ordered by position (none first), then created_at;
  // none in a book where no block was ever made.
  boost::asio::awaitable<std::vector<ZirActionBlock>> list_zir_action_blocks(const std::string& doc_id);
  // Each given value in the order prompt, script id, last result, status,
  // all with one updated_at; no transaction, no check that a row matched.
  boost::asio::awaitable<void> update_zir_action_block(const std::string& id, const std::optional<std::string>& prompt,
                                                       const std::optional<std::string>& zir_script_id,
                                                       const std::optional<std::string>& last_execution_result,
                                                       const std::optional<std::string>& status);

  // ---- the resource search (resource_search.cpp); workspace and project
  // filter when given
  // Documents whose LOWER(title) or LOWER(content) is LIKE "%" + the query
  // lower-cased in full + "%" (the query's own % and _ act as wildcards;
  // SQLite's LOWER folds ASCII only), newest first.
  boost::asio::awaitable<std::vector<SqliteDoc>> search_resource_documents(const std::string& query,
                                                                           const std::optional<std::string>& workspace,
                                                                           const std::optional<std::string>& project);
  // Every diagram of a document whose lower-cased title contains the
  // lower-cased query, and the diagrams whose own name does, among the
  // documents whose content holds "excalidraw"; newest document first.
  // `documents_found`, when given, is what search_resource_documents gave
  // for the same query and filters: those rows are not read again.
  struct DiagramHit {
    ExcalidrawDiagram diagram;
    std::string doc_title;
  };
  boost::asio::awaitable<std::vector<DiagramHit>> search_resource_diagrams(
      const std::string& query, const std::optional<std::string>& workspace, const std::optional<std::string>& project,
      const std::vector<SqliteDoc>* documents_found = nullptr);

  // ---- diagrams and watchlist references
  static std::vector<ExcalidrawDiagram> extract_excalidraw_diagrams(const SqliteDoc& doc);
  // The first diagram of that id in the most recently updated document.
  boost::asio::awaitable<std::optional<ExcalidrawDiagram>> get_excalidraw(const std::string& id);
  // The distinct watchlist ids the documents refer to, ascending.
  boost::asio::awaitable<std::vector<std::string>> get_referenced_watchlist_ids();

  // ---- the catalogue: workspace and project listings, then each document
  // followed by its diagrams; empty while not connected; never fails.
  boost::asio::awaitable<std::vector<RegisterResourceRequest>> generate_dynamic_resources_in(
      std::optional<BookScope> scope);
  boost::asio::awaitable<std::vector<RegisterResourceRequest>> generate_dynamic_resources();

  // ---- resolution of a book URI under `scope`, or under the manager's own
  boost::asio::awaitable<ResolvedContent> resolve_resource_content_in(std::string uri, std::optional<BookScope> scope);
  boost::asio::awaitable<ResolvedContent> resolve_resource_content(std::string uri);

 private:
  BookDatabase& connected();
  boost::asio::awaitable<std::vector<SqliteDoc>> read_docs(std::string sql, JsonValue values);

  std::shared_ptr<BookDatabase> pool_;
  std::optional<std::string> db_path_;
  std::optional<BookKey> db_key_;
  std::optional<BookScope> scope_;
};

// The JSON writer of resource content: two spaces per level, keys in order.
std::string pretty_json(const JsonValue& value);

// The one store of the process, behind its asynchronous lock. Lock order:
// the store first, then the server's state lock, then a channel's sender.
using BookStore = async::AsyncLocked<SqliteResourceManager>;
using SharedBookStore = std::shared_ptr<BookStore>;

}  // namespace quenlor::uimcp
