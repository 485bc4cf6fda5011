/*
 * Keeps a book of documents in one SQLite file and serves it as addressable resources. Configuring
 * stores path and key and drops the old connection; init then opens the file, runs the schema and
 * only then publishes the pool that later calls share. Rows come back as JSON and are turned into
 * typed records, with unreadable ones skipped or refused. Diagrams and watchlist references have
 * no table: they are parsed out of the document HTML on each call. The catalogue lists what exists
 * as URIs, and the resolver turns such a URI back into content, both within an optional workspace
 * and project scope.
 */
#include "uimcp/book/sqlite_resource_manager.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/html/html_document.h"
#include "common/html/selector.h"
#include "common/http/web_url.h"
#include "common/log/log.h"
#include "common/utc_text.h"
#include "common/uuid.h"
#include "uimcp/book/doc_scaffold.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;

namespace {

// Run in full at each successful open, so every statement has to be harmless on a book that
// already has it. IF NOT EXISTS also means that a column added here does not reach a table made
// earlier.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS docs (id TEXT PRIMARY KEY, title TEXT NOT NULL, content TEXT NOT NULL, "
    "tags TEXT NOT NULL DEFAULT '[]', collection TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "last_title_extraction TEXT, favourite INTEGER DEFAULT 0, shared INTEGER DEFAULT 0, workspace TEXT, "
    "project TEXT, visited_at TEXT, visit_count INTEGER DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, workspace TEXT, project TEXT)",
    "CREATE TABLE IF NOT EXISTS tags (id TEXT PRIMARY KEY, name TEXT NOT NULL, color TEXT, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, workspace TEXT, project TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_docs_workspace_project ON docs(workspace, project)",
    "CREATE INDEX IF NOT EXISTS idx_docs_updated_at ON docs(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_docs_visited_at ON docs(visited_at)",
    "CREATE INDEX IF NOT EXISTS idx_collections_workspace_project ON collections(workspace, project)",
    "CREATE INDEX IF NOT EXISTS idx_tags_workspace_project ON tags(workspace, project)",
};

// Kept out of kSchema and run when a block is made, so readers must ask has_action_block_table
// first. With foreign keys enforced, a block needs an existing docs row and goes when that row is
// deleted.
constexpr const char* kActionBlockTable =
    "CREATE TABLE IF NOT EXISTS zir_action_blocks (id TEXT PRIMARY KEY, doc_id TEXT NOT NULL, prompt TEXT NOT NULL, "
    "zir_script_id TEXT, last_execution_result TEXT, position INTEGER, status TEXT DEFAULT 'idle', "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, FOREIGN KEY (doc_id) REFERENCES docs(id) ON DELETE CASCADE)";

constexpr std::string_view kDocColumns = kDocSelect;

// The values of a statement, in order (no initializer list: its array
// would live across the coroutine's suspension).
template <class... T>
JsonValue bound(const T&... values) {
  // The comma fold runs left to right, so the nth argument meets the nth placeholder. Passing them
  // in another order than the statement's marks would put values into the wrong columns.
  JsonValue list = JsonValue::array();
  (list.push_back(JsonValue(values)), ...);
  return list;
}

// The rest must begin with a space, as in " WHERE id = ?", because it is joined straight to the
// select.
std::string doc_statement(std::string_view rest) {
  std::string sql(kDocColumns);
  sql += rest;
  return sql;
}

// Returns false for a missing, null or non-text column and then leaves out untouched, so a caller
// can chain these tests and refuse the row.
bool text_column(const JsonValue& row, const char* column, std::string& out) {
  const auto found = row.find(column);
  if (found == row.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Null and a missing column both count as read and empty; only a value of another type fails.
bool optional_text_column(const JsonValue& row, const char* column, std::optional<std::string>& out) {
  const auto found = row.find(column);
  if (found == row.end() || found->is_null()) {
    out.reset();
    return true;
  }
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// One bad column refuses the whole row. read_docs then skips the row with a warning, while get_doc
// throws, since there the caller asked for that very document.
std::optional<SqliteDoc> doc_of(const JsonValue& row) {
  SqliteDoc doc;
  if (!row.is_object() || !text_column(row, "id", doc.id) || !text_column(row, "title", doc.title) ||
      !text_column(row, "content", doc.content) || !text_column(row, "tags", doc.tags) ||
      !optional_text_column(row, "collection", doc.collection) ||
      !text_column(row, "created_at", doc.created_at) || !text_column(row, "updated_at", doc.updated_at) ||
      !optional_text_column(row, "workspace", doc.workspace) || !optional_text_column(row, "project", doc.project)) {
    return std::nullopt;
  }
  return doc;
}

std::string row_id_text(const JsonValue& row) {
  if (row.is_object()) {
    const auto id = row.find("id");
    if (id != row.end() && id->is_string()) return id->get<std::string>();
  }
  return "?";
}

JsonValue optional_value(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

// The result is a JSON string that holds the array's text, the form of the tags column: tags a and
// b become ["a","b"]. dump throws on a tag that is not valid UTF-8.
JsonValue tags_text(const std::vector<std::string>& tags) {
  JsonValue list = JsonValue::array();
  for (const auto& tag : tags) list.push_back(tag);
  return list.dump();
}

// Parsed once and kept. The dereference relies on the fixed selector text being valid.
const html::Selector& diagram_selector() {
  static const html::Selector selector = *html::Selector::parse("div.excalidraw");
  return selector;
}

const html::Selector& watchlist_selector() {
  static const html::Selector selector = *html::Selector::parse(R"([data-type="watchlist"])");
  return selector;
}

// The search goes on after the inserted text, so a replacement is not searched again in the same
// call. from must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Where the first byte that does not start valid UTF-8 stands.
std::size_t first_invalid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (const auto* at = p; at < end;) {
    if (*at < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = codec::utf8_sequence_length(at, end);
    // Zero means no valid sequence starts here; the bytes 61 62 FF give 2.
    if (length == 0) return static_cast<std::size_t>(at - p);
    at += length;
  }
  return text.size();
}

// The scene text of a diagram element as the editor meant it.
std::string scene_text(std::string_view value) {
  std::string text(value);
  // Text without a percent sign is taken as stored. Otherwise %7B%7D becomes {}, but only if the
  // decoded bytes are valid UTF-8; if not, the undecoded text goes on to the JSON parse.
  if (text.find('%') != std::string::npos) {
    std::string decoded = http::percent_decode(text);
    if (codec::is_valid_utf8(decoded)) {
      text = std::move(decoded);
    } else {
      log::warn("Failed to decode URI component: " + text + ", error: invalid utf-8 sequence at byte " +
                std::to_string(first_invalid_utf8(decoded)));
    }
  }
  // Undoes entities that are still there after the HTML parse, as when an attribute was escaped
  // twice: {&quot;a&quot;:1} becomes {"a":1}.
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&amp;", "&");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  return text;
}

// The distinct non-empty values of a docs column, ascending; none when the
// query fails.
asio::awaitable<std::vector<std::string>> distinct_ids(BookDatabase& database, std::string column) {
  std::vector<JsonValue> rows;
  // The column name is joined into the SQL, since a name cannot be bound; it must be a fixed name
  // from this code, as with "workspace" and "project" below.
  std::string sql = "SELECT DISTINCT " + column + " FROM docs WHERE " + column + " IS NOT NULL AND " + column + " != ''";
  try {
    rows = co_await database.query(std::move(sql), JsonValue::array());
  } catch (const std::exception&) {
    rows.clear();
  }
  std::vector<std::string> out;
  for (const JsonValue& row : rows) {
    std::string id;
    if (text_column(row, column.c_str(), id)) out.push_back(std::move(id));
  }
  // Sorted here because DISTINCT promises no order, which keeps the catalogue stable between
  // calls.
  std::sort(out.begin(), out.end());
  co_return out;
}

// Whether the book has its table of formula action blocks (made with the
// first block).
asio::awaitable<bool> has_action_block_table(BookDatabase& database) {
  // Asks the schema instead of provoking an error, so a real failure of the query still reaches
  // the caller.
  const std::vector<JsonValue> table = co_await database.query(
      "SELECT 1 AS present FROM sqlite_master WHERE type = 'table' AND name = 'zir_action_blocks'",
      JsonValue::array());
  co_return !table.empty();
}

std::optional<ZirActionBlock> block_of(const JsonValue& row) {
  ZirActionBlock block;
  if (!row.is_object() || !text_column(row, "id", block.id) || !text_column(row, "doc_id", block.doc_id) ||
      !text_column(row, "prompt", block.prompt) || !optional_text_column(row, "zir_script_id", block.zir_script_id) ||
      !optional_text_column(row, "last_execution_result", block.last_execution_result) ||
      !text_column(row, "status", block.status) || !text_column(row, "created_at", block.created_at) ||
      !text_column(row, "updated_at", block.updated_at)) {
    return std::nullopt;
  }
  const auto position = row.find("position");
  // A block without a position is valid; one whose position is not a whole number in the 32-bit
  // range refuses the row.
  if (position != row.end() && !position->is_null()) {
    if (!position->is_number_integer()) return std::nullopt;
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // Tested as unsigned first: 18446744073709551615 read as a signed 64-bit value would turn into
    // -1 and pass the range test below.
    if (position->is_number_unsigned() && position->get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
      return std::nullopt;
    }
    const std::int64_t value = position->get<std::int64_t>();
    if (value < low || value > high) return std::nullopt;
    block.position = static_cast<std::int32_t>(value);
  }
  return block;
}

RegisterResourceRequest entry(std::string uri, std::string name, std::string description, std::string mime_type) {
  RegisterResourceRequest out;
  out.uri = std::move(uri);
  out.name = std::move(name);
  // A catalogue entry carries no content; the resolver produces it when the URI is read.
  out.content = "";
  out.description = std::move(description);
  out.mime_type = std::move(mime_type);
  return out;
}

void append_listing_entries(std::vector<RegisterResourceRequest>& out, const std::string& id, bool workspace) {
  const std::string prefix = workspace ? "wid-" : "pid-";
  const std::string kind = workspace ? "workspace" : "project";
  out.push_back(entry("docs://" + prefix + id, "Documents in " + kind + ": " + id,
                      "List of all documents in " + kind + " '" + id + "'", "application/json"));
  out.push_back(entry("excalidraws://" + prefix + id, "Excalidraw diagrams in " + kind + ": " + id,
                      "List of all Excalidraw diagrams in " + kind + " '" + id + "'", "application/json"));
}

// A document as a listing resource shows it.
struct DocumentItem {
  std::string id;
  std::string title;
  std::string uri;
  std::string updated_at;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  // Absent workspace and project are written as null, so the keys are there in each item.
  QUENLOR_RECORD(DocumentItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(uri, "uri"),
                 QUENLOR_FIELD(updated_at, "updated_at"), QUENLOR_FIELD(workspace, "workspace").null_when_absent(),
                 QUENLOR_FIELD(project, "project").null_when_absent())
};

JsonValue document_item(const SqliteDoc& doc) {
  return codec::to_json_value(DocumentItem{doc.id, doc.title, "doc://" + doc.id, doc.updated_at, doc.workspace,
                                           doc.project});
}

// A diagram as a listing resource shows it.
struct DiagramItem {
  std::string id;
  std::string name;
  std::string doc_id;
  std::string uri;
  QUENLOR_RECORD(DiagramItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(doc_id, "doc_id"),
                 QUENLOR_FIELD(uri, "uri"))
};

JsonValue diagram_item(const ExcalidrawDiagram& diagram) {
  return codec::to_json_value(DiagramItem{diagram.id, diagram.name, diagram.doc_id, "excalidraw://" + diagram.id});
}

}  // namespace

std::string pretty_json(const JsonValue& value) {
  // Two-space indent, characters beyond ASCII left as they are, and invalid UTF-8 replaced. The
  // default handler would throw on a stored document with broken bytes.
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- configuration, connection and scope

asio::awaitable<void> SqliteResourceManager::configure(std::optional<std::string> db_path,
                                                       std::optional<BookKey> db_key) {
  db_path_ = std::move(db_path);
  db_key_ = std::move(db_key);
  // The scope belongs to the earlier book and must not carry over.
  scope_.reset();
  // The member is emptied before the wait, so a call that runs while the old database closes finds
  // no connection instead of a closing one. Nothing is opened here; that takes a call to init.
  std::shared_ptr<BookDatabase> old = std::move(pool_);
  pool_.reset();
  if (!old) co_return;
  try {
    co_await old->close();
  } catch (const std::exception& e) {
    log::warn(std::string("Closing the earlier book database failed: ") + e.what());
  }
}

asio::awaitable<InitOutcome> SqliteResourceManager::init() {
  if (!db_path_) {
    log::info("SQLite resource manager initialized without database connection");
    co_return InitOutcome{};
  }
  const std::string path = *db_path_;
  if (!std::filesystem::path(path).is_absolute()) co_return InitOutcome{false, "dbPath must be an absolute path"};
  // Looked at before the open, because a keyed open may encrypt the file in place and the plain
  // header would be gone afterwards.
  const bool plain_with_key = db_key_ && BookDatabase::is_plain_database_file(path);
  std::shared_ptr<BookDatabase> opened;
  std::optional<BookDbError> failure;
  try {
    opened = co_await BookDatabase::open(path, db_key_, true);
  } catch (const BookDbError& e) {
    failure = e;
  }
  if (failure) {
    // Under a key a file that does not open is the key's business (or the
    // encryption's): it is an error, never a quiet "not connected".
    if (db_key_ && (plain_with_key || failure->not_a_database())) co_return InitOutcome{false, failure->what()};
    log::warn("Failed to connect to SQLite database " + path + ": " + failure->what());
    co_return InitOutcome{};
  }
  // The schema runs on the local handle. A failing statement ends init before pool_ is touched, so
  // no call sees a book with half its tables.
  for (const char* statement : kSchema) {
    try {
      co_await opened->execute(statement, JsonValue::array());
    } catch (const BookDbError& e) {
      failure = e;
    }
    if (failure) co_return InitOutcome{false, failure->what()};  // the older database stays
  }
  // Calls already running hold their own copy of the earlier pool_ and finish on it.
  pool_ = std::move(opened);
  log::info("Successfully connected to SQLite database: " + path);
  co_return InitOutcome{true, std::nullopt};
}

void SqliteResourceManager::set_scope(const std::optional<std::string>& workspace,
                                      const std::optional<std::string>& project) {
  // Both names must be given and non-empty; a lone workspace, a lone project or an empty text
  // clears the scope, after which in_scope accepts every document.
  if (workspace && project && !workspace->empty() && !project->empty()) {
    scope_ = BookScope{*workspace, *project};
  } else {
    scope_.reset();
  }
}

bool SqliteResourceManager::in_scope(const std::optional<BookScope>& scope, const std::optional<std::string>& workspace,
                                     const std::optional<std::string>& project) {
  if (!scope) return true;
  // Under a scope, a document that lacks a workspace or a project is outside it.
  return workspace && project && *workspace == scope->workspace && *project == scope->project;
}

BookDatabase& SqliteResourceManager::connected() {
  // The reference is good only while pool_ keeps this database, so it must not be held across a
  // co_await.
  if (!pool_) throw std::runtime_error(std::string(kNotConnected));
  return *pool_;
}

// ---- documents

asio::awaitable<std::vector<SqliteDoc>> SqliteResourceManager::read_docs(std::string sql, JsonValue values) {
  // This copy keeps the database alive across the suspension, even if configure or init replaces
  // pool_ meanwhile.
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  const std::vector<JsonValue> rows = co_await database->query(std::move(sql), std::move(values));
  std::vector<SqliteDoc> out;
  out.reserve(rows.size());
  for (const JsonValue& row : rows) {
    if (auto doc = doc_of(row)) {
      out.push_back(std::move(*doc));
    } else {
      log::warn("Skipped a document row that cannot be read: " + row_id_text(row));
    }
  }
  co_return out;
}

asio::awaitable<std::optional<SqliteDoc>> SqliteResourceManager::get_doc(const std::string& id) {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  std::string sql = doc_statement(" WHERE id = ?");
  const std::vector<JsonValue> rows = co_await database->query(std::move(sql), bound(id));
  // Empty means no such document. A row that is there but unreadable throws, so it is not mistaken
  // for a missing one.
  if (rows.empty()) co_return std::nullopt;
  auto doc = doc_of(rows.front());
  if (!doc) throw std::runtime_error(std::string(kDocumentUnreadable));
  co_return doc;
}

asio::awaitable<std::vector<SqliteDoc>> SqliteResourceManager::get_all_docs() {
  std::string sql = doc_statement(" ORDER BY updated_at DESC");
  co_return co_await read_docs(std::move(sql), JsonValue::array());
}

std::string SqliteResourceManager::filtered_docs_statement(bool workspace, bool project) {
  // WHERE 1=1 lets each filter be added as an AND. The numbers leave no gap: both filters give ?1
  // and ?2, project alone gives ?1.
  std::string sql = std::string(kDocColumns) + " WHERE 1=1";
  int counter = 1;
  if (workspace) sql += " AND workspace = ?" + std::to_string(counter++);
  if (project) sql += " AND project = ?" + std::to_string(counter);
  sql += " ORDER BY updated_at DESC";
  return sql;
}

asio::awaitable<std::vector<SqliteDoc>> SqliteResourceManager::get_filtered_docs(
    const std::optional<std::string>& workspace, const std::optional<std::string>& project) {
  // Values go in workspace first, matching the numbering of filtered_docs_statement; the two must
  // change together.
  JsonValue values = JsonValue::array();
  if (workspace) values.push_back(*workspace);
  if (project) values.push_back(*project);
  co_return co_await read_docs(filtered_docs_statement(workspace.has_value(), project.has_value()), std::move(values));
}

asio::awaitable<std::vector<SqliteDoc>> SqliteResourceManager::list_workspace_docs(const std::string& workspace) {
  std::string sql = doc_statement(" WHERE workspace = ? ORDER BY updated_at DESC");
  co_return co_await read_docs(std::move(sql), bound(workspace));
}

asio::awaitable<std::vector<SqliteDoc>> SqliteResourceManager::list_project_docs(const std::string& project) {
  std::string sql = doc_statement(" WHERE project = ? ORDER BY updated_at DESC");
  co_return co_await read_docs(std::move(sql), bound(project));
}

asio::awaitable<SqliteDoc> SqliteResourceManager::create_document(const std::string& title,
                                                                  const std::optional<std::string>& content,
                                                                  const std::optional<std::string>& workspace,
                                                                  const std::optional<std::string>& project,
                                                                  const std::optional<std::vector<std::string>>& tags) {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  SqliteDoc doc;
  doc.id = new_uuid_v4();
  doc.title = title;
  // The stored and returned body is the scaffolded one, so it can differ from what the caller sent
  // and is not empty even when no content was given.
  doc.content = ensure_doc_scaffold(title, content.value_or(""));
  doc.tags = tags_text(tags.value_or(std::vector<std::string>{})).get<std::string>();
  doc.created_at = rfc3339_now_with_offset();
  // One reading of the clock serves both, so a new document has equal times.
  doc.updated_at = doc.created_at;
  doc.workspace = workspace;
  doc.project = project;
  // collection is not named, so it stays null; the record is returned as built, without reading
  // the row back.
  co_await database->execute(
      "INSERT INTO docs (id, title, content, tags, workspace, project, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      bound(doc.id, doc.title, doc.content, doc.tags, optional_value(doc.workspace),
                        optional_value(doc.project), doc.created_at, doc.updated_at));
  co_return doc;
}

asio::awaitable<SqliteDoc> SqliteResourceManager::update_document(const std::string& id,
                                                                  const std::optional<std::string>& title,
                                                                  const std::optional<std::string>& content,
                                                                  const std::optional<std::vector<std::string>>& tags,
                                                                  const std::optional<std::string>& collection) {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  // Absent arguments keep the stored value, which is why the row is read first and all five
  // columns are written back.
  std::optional<SqliteDoc> stored = co_await get_doc(id);
  if (!stored) throw std::runtime_error(std::string(kDocumentNotFound));
  SqliteDoc doc = std::move(*stored);
  const std::string now = rfc3339_now_with_offset();
  // The title is set before the content, because the scaffold may write the title into the body. A
  // new title without content leaves the body alone.
  if (title) doc.title = *title;
  if (content) doc.content = ensure_doc_scaffold(doc.title, *content);
  if (tags) doc.tags = tags_text(*tags).get<std::string>();
  // An absent collection means no change, so this call can set a collection but not return it to
  // null.
  if (collection) doc.collection = collection;
  doc.updated_at = now;
  co_await database->execute(
      "UPDATE docs SET title = ?, content = ?, tags = ?, collection = ?, updated_at = ? WHERE id = ?",
      bound(doc.title, doc.content, doc.tags, optional_value(doc.collection), now, id));
  co_return doc;
}

asio::awaitable<void> SqliteResourceManager::delete_document(const std::string& id) {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  // The cache rows go first: their action ids are found through the blocks, which the next step
  // deletes.
  try {
    co_await database->execute(
        "DELETE FROM zir_script_cache WHERE action_id IN (SELECT id FROM zir_action_blocks WHERE doc_id = ?)",
        bound(id));
  } catch (const std::exception&) {
    // The cache is the web view's; a book without it has nothing to clear.
  }
  // A book where no block was ever made has no block table, and so no
  // blocks to delete.
  if (co_await has_action_block_table(*database)) {
    co_await database->execute("DELETE FROM zir_action_blocks WHERE doc_id = ?", bound(id));
  }
  // The docs row goes last, and its row count tells a missing document from a deleted one.
  const BookExecuteResult deleted = co_await database->execute("DELETE FROM docs WHERE id = ?", bound(id));
  if (deleted.rows_affected == 0) throw std::runtime_error(std::string(kDocumentNotFound));
}

asio::awaitable<std::vector<SqliteDoc>> SqliteResourceManager::search_documents(
    const std::string& query, const std::optional<std::string>& workspace, const std::optional<std::string>& project) {
  std::string sql = std::string(kDocColumns) + " WHERE (title LIKE ? OR content LIKE ?)";
  const std::string pattern = "%" + query + "%";
  // Plain marks are filled in order, so the pattern is bound twice and each filter's value is
  // added together with its clause.
  JsonValue values = bound(pattern, pattern);
  if (workspace) {
    sql += " AND workspace = ?";
    values.push_back(*workspace);
  }
  if (project) {
    sql += " AND project = ?";
    values.push_back(*project);
  }
  sql += " ORDER BY updated_at DESC";
  co_return co_await read_docs(std::move(sql), std::move(values));
}

// ---- formula action blocks

asio::awaitable<void> SqliteResourceManager::ensure_action_block_table() {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  // Repeating this is harmless, as the statement makes the table only when it is missing.
  co_await database->execute(kActionBlockTable, JsonValue::array());
}

asio::awaitable<ZirActionBlock> SqliteResourceManager::create_zir_action_block(const std::string& doc_id,
                                                                              const std::string& prompt,
                                                                              std::optional<std::int32_t> position) {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  ZirActionBlock block;
  block.id = new_uuid_v4();
  block.doc_id = doc_id;
  block.prompt = prompt;
  block.position = position;
  // Must match the 'idle' written in the INSERT, since the block is returned without being read
  // back.
  block.status = "idle";
  block.created_at = rfc3339_now_with_offset();
  block.updated_at = block.created_at;
  co_await database->execute(kActionBlockTable, JsonValue::array());
  const JsonValue at = position ? JsonValue(*position) : JsonValue(nullptr);
  co_await database->execute(
      "INSERT INTO zir_action_blocks (id, doc_id, prompt, position, status, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, 'idle', ?, ?)",
      bound(block.id, block.doc_id, block.prompt, at, block.created_at, block.updated_at));
  co_return block;
}

asio::awaitable<std::vector<ZirActionBlock>> SqliteResourceManager::list_zir_action_blocks(const std::string& doc_id) {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  std::vector<ZirActionBlock> out;
  // A new book lists no blocks rather than the missing table's error.
  if (!co_await has_action_block_table(*database)) co_return out;
  // SQLite sorts nulls first, so blocks without a position lead; equal positions fall back to
  // creation time.
  const std::vector<JsonValue> rows = co_await database->query(
      "SELECT id, doc_id, prompt, zir_script_id, last_execution_result, position, status, created_at, updated_at "
      "FROM zir_action_blocks WHERE doc_id = ? ORDER BY position, created_at",
      bound(doc_id));
  out.reserve(rows.size());
  for (const JsonValue& row : rows) {
    if (auto block = block_of(row)) {
      out.push_back(std::move(*block));
    } else {
      log::warn("Skipped a formula action block row that cannot be read: " + row_id_text(row));
    }
  }
  co_return out;
}

asio::awaitable<void> SqliteResourceManager::update_zir_action_block(
    const std::string& id, const std::optional<std::string>& prompt, const std::optional<std::string>& zir_script_id,
    const std::optional<std::string>& last_execution_result, const std::optional<std::string>& status) {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  const std::string now = rfc3339_now_with_offset();
  // Runs one statement per field given and nothing for an absent one. The lambda captures by
  // reference, which holds because each call is awaited while this frame is alive.
  const auto run = [&](const std::optional<std::string>& value, const char* statement) -> asio::awaitable<void> {
    if (value) co_await database->execute(statement, bound(*value, now, id));
  };
  co_await run(prompt, "UPDATE zir_action_blocks SET prompt = ?, updated_at = ? WHERE id = ?");
  co_await run(zir_script_id, "UPDATE zir_action_blocks SET zir_script_id = ?, updated_at = ? WHERE id = ?");
  co_await run(last_execution_result,
               "UPDATE zir_action_blocks SET last_execution_result = ?, updated_at = ? WHERE id = ?");
  co_await run(status, "UPDATE zir_action_blocks SET status = ?, updated_at = ? WHERE id = ?");
}

// ---- diagrams and watchlist references

std::vector<ExcalidrawDiagram> SqliteResourceManager::extract_excalidraw_diagrams(const SqliteDoc& doc) {
  std::vector<ExcalidrawDiagram> out;
  // No element can carry the class without the word, unless a numeric
  // character reference spells it.
  if (doc.content.find("excalidraw") == std::string::npos && doc.content.find("&#") == std::string::npos) return out;
  const html::Document page(doc.content);
  for (const html::Node* element : html::select(page, diagram_selector())) {
    // An element without data-id, or with neither data nor data-data, is passed over silently;
    // broken JSON is passed over with a warning. One bad diagram thus does not hide the others of
    // the document.
    const auto id = html::attribute(element, "data-id");
    if (!id) continue;
    auto value = html::attribute(element, "data");
    if (!value) value = html::attribute(element, "data-data");
    if (!value) continue;
    const std::string text = scene_text(*value);
    JsonValue data;
    std::optional<std::string> parse_error;
    try {
      data = JsonValue::parse(text);
    } catch (const nlohmann::ordered_json::exception& e) {
      parse_error = e.what();
    }
    if (parse_error) {
      log::warn("Failed to decode excalidraw data for " + std::string(*id) + ": " + *parse_error);
      continue;
    }
    const auto name = html::attribute(element, "data-name");
    out.push_back(ExcalidrawDiagram{std::string(*id), name ? std::string(*name) : std::string("Untitled"), doc.id,
                                    std::move(data)});
  }
  return out;
}

asio::awaitable<std::optional<ExcalidrawDiagram>> SqliteResourceManager::get_excalidraw(const std::string& id) {
  // The id stands only in the HTML, so all documents are read and then parsed one by one until it
  // turns up. If two documents hold the same id, the first in updated_at order, newest first,
  // wins.
  const std::vector<SqliteDoc> docs = co_await get_all_docs();
  for (const SqliteDoc& doc : docs) {
    for (auto& diagram : extract_excalidraw_diagrams(doc)) {
      if (diagram.id == id) co_return std::move(diagram);
    }
  }
  co_return std::nullopt;
}

asio::awaitable<std::vector<std::string>> SqliteResourceManager::get_referenced_watchlist_ids() {
  auto database = pool_;
  if (!database) throw std::runtime_error(std::string(kNotConnected));
  // LIKE only narrows the read; the selector then decides, so the same text standing in ordinary
  // prose is no reference.
  const std::vector<JsonValue> rows = co_await database->query(
      R"(SELECT content FROM docs WHERE content LIKE '%data-type="watchlist"%')", JsonValue::array());
  // The set drops repeats across documents and gives the ids in ascending order.
  std::set<std::string> ids;
  for (const JsonValue& row : rows) {
    std::string content;
    if (!text_column(row, "content", content)) {
      log::warn("Skipped a document row that cannot be read while collecting watchlist references");
      continue;
    }
    const html::Document page(content);
    for (const html::Node* element : html::select(page, watchlist_selector())) {
      const auto id = html::attribute(element, "data-id");
      if (id && !id->empty()) ids.emplace(*id);
    }
  }
  co_return std::vector<std::string>(ids.begin(), ids.end());
}

// ---- the catalogue

asio::awaitable<std::vector<RegisterResourceRequest>> SqliteResourceManager::generate_dynamic_resources_in(
    std::optional<BookScope> scope) {
  std::vector<RegisterResourceRequest> out;
  auto database = pool_;
  // Without a connection the catalogue is empty, unlike the document calls, which throw.
  if (!database) co_return out;
  std::vector<std::string> workspaces;
  std::vector<std::string> projects;
  // A scope names its own two listings, even when no document carries them yet; otherwise the
  // names come from the documents.
  if (scope) {
    workspaces.push_back(scope->workspace);
    projects.push_back(scope->project);
  } else {
    workspaces = co_await distinct_ids(*database, "workspace");
    projects = co_await distinct_ids(*database, "project");
  }
  for (const std::string& workspace : workspaces) {
    if (!workspace.empty()) append_listing_entries(out, workspace, true);
  }
  for (const std::string& project : projects) {
    if (!project.empty()) append_listing_entries(out, project, false);
  }
  std::vector<SqliteDoc> docs;
  // A failed read of the documents still returns the listing entries gathered above.
  bool read = true;
  try {
    if (scope) {
      docs = co_await get_filtered_docs(scope->workspace, scope->project);
    } else {
      docs = co_await get_all_docs();
    }
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) co_return out;
  for (const SqliteDoc& doc : docs) {
    out.push_back(entry("doc://" + doc.id, doc.title, "Document content: " + doc.title, "text/markdown"));
    for (const ExcalidrawDiagram& diagram : extract_excalidraw_diagrams(doc)) {
      out.push_back(entry("excalidraw://" + diagram.id, "Excalidraw: " + diagram.name,
                          "Excalidraw diagram '" + diagram.name + "' from document '" + doc.title + "'",
                          "application/json"));
    }
  }
  co_return out;
}

asio::awaitable<std::vector<RegisterResourceRequest>> SqliteResourceManager::generate_dynamic_resources() {
  // scope_ is copied into the call, so a set_scope during the wait does not change a listing half
  // made.
  co_return co_await generate_dynamic_resources_in(scope_);
}

// ---- resolution

asio::awaitable<ResolvedContent> SqliteResourceManager::resolve_resource_content_in(std::string uri,
                                                                                    std::optional<BookScope> scope) {
  if (!pool_) co_return NotFound{};
  const auto url = http::WebUrl::parse(uri);
  // The host part carries the id, so a URI without one names nothing.
  if (!url || !url->has_host() || url->host().empty()) co_return NotFound{};
  const std::string& scheme = url->scheme();
  const std::string host = url->host();
  const bool listing = scheme == "docs" || scheme == "excalidraws";
  const bool by_workspace = host.starts_with("wid-");
  const bool by_project = host.starts_with("pid-");
  // Cuts the four-character prefix: wid-w1 gives w1. The size test is needed because substr throws
  // when the start lies beyond the end.
  const std::string listed_id = host.size() >= 4 ? host.substr(4) : std::string();

  std::optional<StoreFailure> failure;
  try {
    // Scope is checked before any content is returned, and a resource outside it gets the same
    // NotFound as one that does not exist.
    if (scope) {
      if (scheme == "doc") {
        const auto doc = co_await get_doc(host);
        if (doc && !in_scope(scope, doc->workspace, doc->project)) co_return NotFound{};
      } else if (listing && host.size() >= 4) {
        if ((by_workspace && listed_id != scope->workspace) || (by_project && listed_id != scope->project)) {
          co_return NotFound{};
        }
      } else if (scheme == "excalidraw") {
        const auto diagram = co_await get_excalidraw(host);
        if (diagram) {
          // A diagram has no scope of its own; it takes that of the document holding it.
          const auto doc = co_await get_doc(diagram->doc_id);
          if (!doc || !in_scope(scope, doc->workspace, doc->project)) co_return NotFound{};
        }
      }
    }
    if (scheme == "doc") {
      auto doc = co_await get_doc(host);
      if (!doc) co_return NotFound{};
      co_return std::move(doc->content);
    }
    if (scheme == "excalidraw") {
      const auto diagram = co_await get_excalidraw(host);
      if (!diagram) co_return NotFound{};
      co_return pretty_json(diagram->data);
    }
    if (listing && (by_workspace || by_project)) {
      std::vector<SqliteDoc> docs;
      if (by_workspace) {
        docs = co_await list_workspace_docs(listed_id);
      } else {
        docs = co_await list_project_docs(listed_id);
      }
      JsonValue items = JsonValue::array();
      for (const SqliteDoc& doc : docs) {
        if (!in_scope(scope, doc.workspace, doc.project)) continue;
        if (scheme == "docs") {
          items.push_back(document_item(doc));
        } else {
          for (const ExcalidrawDiagram& diagram : extract_excalidraw_diagrams(doc)) {
            items.push_back(diagram_item(diagram));
          }
        }
      }
      co_return pretty_json(items);
    }
  } catch (const std::exception& e) {
    // A store error is kept apart from NotFound, so the caller can tell a failed read from a
    // missing resource.
    failure = StoreFailure{e.what()};
  }
  if (failure) co_return std::move(*failure);
  // Reached for an unknown scheme and for a listing whose host starts with neither prefix.
  co_return NotFound{};
}

asio::awaitable<ResolvedContent> SqliteResourceManager::resolve_resource_content(std::string uri) {
  co_return co_await resolve_resource_content_in(std::move(uri), scope_);
}

}  // namespace quenlor::uimcp
