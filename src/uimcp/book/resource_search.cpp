// The book's resource search: documents by a lower-cased LIKE, diagrams by
// a full lower-casing of both sides.
#include <algorithm>
#include <string>

#include "common/unicode_case.h"
#include "uimcp/book/sqlite_resource_manager.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kDocumentMatch = "(LOWER(title) LIKE ?1 OR LOWER(content) LIKE ?1)";

// " AND workspace = ?N AND project = ?M" for the filters given, numbered
// from `next`, their values appended to `values`.
std::string filters(const std::optional<std::string>& workspace, const std::optional<std::string>& project, int next,
                    JsonValue& values) {
  std::string sql;
  if (workspace) {
    sql += " AND workspace = ?" + std::to_string(next++);
    values.push_back(*workspace);
  }
  if (project) {
    sql += " AND project = ?" + std::to_string(next);
    values.push_back(*project);
  }
  return sql;
}

}  // namespace

asio::awaitable<std::vector<SqliteDoc>> SqliteResourceManager::search_resource_documents(
    const std::string& query, const std::optional<std::string>& workspace, const std::optional<std::string>& project) {
  if (!pool_) throw std::runtime_error(std::string(kNotConnected));
  JsonValue values = JsonValue::array();
  values.push_back("%" + unicode_lower(query) + "%");
  std::string sql =
      "SELECT id, title, content, tags, collection, created_at, updated_at, workspace, project\n"
      "             FROM docs WHERE " +
      std::string(kDocumentMatch) + filters(workspace, project, 2, values) + " ORDER BY updated_at DESC";
  co_return co_await read_docs(std::move(sql), std::move(values));
}

asio::awaitable<std::vector<SqliteResourceManager::DiagramHit>> SqliteResourceManager::search_resource_diagrams(
    const std::string& query, const std::optional<std::string>& workspace, const std::optional<std::string>& project,
    const std::vector<SqliteDoc>* documents_found) {
  // Only documents that can hold a diagram are read: LIKE (ASCII letters in
  // either case) keeps a superset of those holding "excalidraw", which the
  // loop below requires exactly. Those the document search found for the
  // same filters are not read again.
  JsonValue values = JsonValue::array();
  std::string sql = std::string(kDocSelect) + " WHERE content LIKE '%excalidraw%'";
  if (documents_found) {
    values.push_back("%" + unicode_lower(query) + "%");
    sql += " AND NOT " + std::string(kDocumentMatch);
  }
  sql += filters(workspace, project, documents_found ? 2 : 1, values) + " ORDER BY updated_at DESC";
  std::vector<SqliteDoc> docs = co_await read_docs(std::move(sql), std::move(values));
  std::vector<const SqliteDoc*> ordered;
  ordered.reserve(docs.size() + (documents_found ? documents_found->size() : 0));
  for (const SqliteDoc& doc : docs) ordered.push_back(&doc);
  if (documents_found) {
    std::vector<const SqliteDoc*> found;
    for (const SqliteDoc& doc : *documents_found) found.push_back(&doc);
    std::vector<const SqliteDoc*> merged;
    merged.reserve(ordered.size() + found.size());
    // Both newest first: one order, as a single read would give.
    std::merge(found.begin(), found.end(), ordered.begin(), ordered.end(), std::back_inserter(merged),
               [](const SqliteDoc* a, const SqliteDoc* b) { return a->updated_at > b->updated_at; });
    ordered = std::move(merged);
  }
  const std::string needle = unicode_lower(query);
  std::vector<DiagramHit> out;
  for (const SqliteDoc* doc : ordered) {
    if (doc->content.find("excalidraw") == std::string::npos) continue;
    const bool title_matches = unicode_lower(doc->title).find(needle) != std::string::npos;
    for (ExcalidrawDiagram& diagram : extract_excalidraw_diagrams(*doc)) {
      if (title_matches || unicode_lower(diagram.name).find(needle) != std::string::npos) {
        out.push_back(DiagramHit{std::move(diagram), doc->title});
      }
    }
  }
  co_return out;
}

}  // namespace quenlor::uimcp
