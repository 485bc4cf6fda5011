// The book's resource search: documents by a lower-cased LIKE, diagrams by
// a full lower-casing of both sides.
#include <string>

#include "common/unicode_case.h"
#include "uimcp/book/sqlite_resource_manager.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;

asio::awaitable<std::vector<SqliteDoc>> SqliteResourceManager::search_resource_documents(
    const std::string& query, const std::optional<std::string>& workspace, const std::optional<std::string>& project) {
  if (!pool_) throw std::runtime_error(std::string(kNotConnected));
  std::string sql =
      "SELECT id, title, content, tags, collection, created_at, updated_at, workspace, project\n"
      "             FROM docs WHERE (LOWER(title) LIKE ?1 OR LOWER(content) LIKE ?1)";
  JsonValue values = JsonValue::array();
  values.push_back("%" + unicode_lower(query) + "%");
  int next = 2;
  if (workspace) {
    sql += " AND workspace = ?" + std::to_string(next++);
    values.push_back(*workspace);
  }
  if (project) {
    sql += " AND project = ?" + std::to_string(next);
    values.push_back(*project);
  }
  sql += " ORDER BY updated_at DESC";
  co_return co_await read_docs(std::move(sql), std::move(values));
}

asio::awaitable<std::vector<SqliteResourceManager::DiagramHit>> SqliteResourceManager::search_resource_diagrams(
    const std::string& query, const std::optional<std::string>& workspace, const std::optional<std::string>& project) {
  const std::vector<SqliteDoc> docs = co_await get_filtered_docs(workspace, project);
  const std::string needle = unicode_lower(query);
  std::vector<DiagramHit> out;
  for (const SqliteDoc& doc : docs) {
    if (doc.content.find("excalidraw") == std::string::npos) continue;
    const bool title_matches = unicode_lower(doc.title).find(needle) != std::string::npos;
    for (ExcalidrawDiagram& diagram : extract_excalidraw_diagrams(doc)) {
      if (title_matches || unicode_lower(diagram.name).find(needle) != std::string::npos) {
        out.push_back(DiagramHit{std::move(diagram), doc.title});
      }
    }
  }
  co_return out;
}

}  // namespace quenlor::uimcp
