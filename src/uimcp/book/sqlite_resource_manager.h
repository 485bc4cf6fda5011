#pragma once
// SqliteResourceManager: the document book as the UI-control server sees it
// (its documents, diagrams and listings offered as resources), shared by the
// server and the plugin behind one asynchronous lock (BookStore).
//
//   auto held = co_await store->lock();
//   if (held->is_connected()) entries = held->generate_dynamic_resources_in(ws, project);
//   auto content = held->resolve_resource_content_in(uri, scope);  // text, nothing, or an error
//
// A store knows its database path and key, its scope (none, or a workspace
// and a project, both non-empty) and whether a connection is open. This
// build has no database layer yet: a store is never connected, so it
// generates no resources and resolves every URI to nothing; the scope
// rules are whole.
//
// Errors: an operation that needs the database and has none answers
// "Database not connected" (kNotConnected); nothing here throws but
// std::bad_alloc.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/async/async_locked.h"
#include "uimcp/models/ui_records.h"

namespace quenlor::uimcp {

inline constexpr std::string_view kNotConnected = "Database not connected";

struct BookScope {
  std::string workspace;
  std::string project;
  bool operator==(const BookScope&) const = default;
};

// What resolving a URI gives: nothing found, the content, or the store's
// failure (its display text).
struct NotFound {};
struct StoreFailure {
  std::string text;
};
using ResolvedContent = std::variant<NotFound, std::string, StoreFailure>;

class SqliteResourceManager {
 public:
  SqliteResourceManager() = default;
  SqliteResourceManager(std::optional<std::string> db_path, std::optional<std::string> db_key)
      : db_path_(std::move(db_path)), db_key_(std::move(db_key)) {}

  const std::optional<std::string>& db_path() const { return db_path_; }
  const std::optional<std::string>& db_key() const { return db_key_; }
  bool is_connected() const { return connected_; }

  const std::optional<BookScope>& scope() const { return scope_; }
  // Both given and non-empty: the pair; otherwise the scope is cleared.
  void set_scope(const std::optional<std::string>& workspace, const std::optional<std::string>& project);
  // No scope, or a document whose workspace and project both equal the scope's.
  static bool in_scope(const std::optional<BookScope>& scope, const std::optional<std::string>& workspace,
                       const std::optional<std::string>& project);

  // The book's resources of that workspace and project, or of the store's
  // own scope; empty while not connected.
  std::vector<RegisterResourceRequest> generate_dynamic_resources_in(const std::string& workspace,
                                                                     const std::string& project);
  std::vector<RegisterResourceRequest> generate_dynamic_resources();

  // The content of a book URI under `scope` (the project counts only with
  // a workspace), or under the store's own scope; nothing while not
  // connected.
  ResolvedContent resolve_resource_content_in(std::string_view uri, const std::optional<BookScope>& scope);
  ResolvedContent resolve_resource_content(std::string_view uri);

 private:
  std::optional<std::string> db_path_;
  std::optional<std::string> db_key_;
  std::optional<BookScope> scope_;
  bool connected_ = false;
};

// The one store of the process, behind its asynchronous lock. Lock order:
// the store first, then the server's state lock, then a channel's sender.
using BookStore = async::AsyncLocked<SqliteResourceManager>;
using SharedBookStore = std::shared_ptr<BookStore>;

}  // namespace quenlor::uimcp
