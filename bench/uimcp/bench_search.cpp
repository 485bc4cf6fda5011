// The book's resource search: search_sqlite_resources over 2,000 documents
// of 4 KiB, half of them with a diagram, for a query every title holds (so
// every document and every diagram is listed), beside one hand-written
// LIKE query through BookDatabase and a gumbo parse of the rows holding
// "excalidraw" that finds each diagram and parses its scene. Goal: a ratio
// of at most 1.3.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstring>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/sqlstore/sqlstore.h"
#include "support/temp_folder.h"
#include "support/time_over_baseline.h"
#include "uimcp/plugin/book_commands.h"
#include "uimcp/plugin/plugin_state.h"

namespace {

using namespace quenlor::uimcp;

constexpr int kDocuments = 2000;
constexpr std::size_t kDocumentBytes = 4 * 1024;

template <class T>
T run(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.restart();
  context.run();
  return done.get();
}

std::string document_html(int i) {
  std::string html = "<h1>Note " + std::to_string(i) + "</h1><toc></toc>";
  if (i % 2 == 0) {
    html += "<div class=\"excalidraw\" data-id=\"g" + std::to_string(i) +
            "\" data-name=\"Sketch\" data-data=\"{&quot;type&quot;:&quot;excalidraw&quot;,&quot;elements&quot;:[{&quot;id&quot;:&quot;e1&quot;,&quot;x&quot;:10,&quot;y&quot;:20}]}\"></div>";
  }
  while (html.size() < kDocumentBytes) {
    html += "<p dir=\"auto\">Moving averages cross when momentum turns; the desk watches volume and spread. </p>";
  }
  return html;
}

boost::asio::awaitable<void> fill(SqliteResourceManager& book) {
  co_await book.database()->execute("BEGIN", JsonValue::array());
  for (int i = 0; i < kDocuments; ++i) {
    JsonValue values = JsonValue::array();
    values.push_back("doc-" + std::to_string(i));
    values.push_back("Note " + std::to_string(i));
    values.push_back(document_html(i));
    values.push_back("2024-01-01T00:00:" + std::to_string(10000 + i) + "+00:00");
    values.push_back("w" + std::to_string(i % 5));
    values.push_back("p" + std::to_string(i % 20));
    co_await book.database()->execute(
        "INSERT INTO docs (id, title, content, created_at, updated_at, workspace, project) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6)",
        std::move(values));
  }
  co_await book.database()->execute("COMMIT", JsonValue::array());
}

// The scenes of the divs with class "excalidraw", by a walk over gumbo's tree.
std::size_t scenes_in(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::size_t found = 0;
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_DIV) {
      const GumboAttribute* cls = gumbo_get_attribute(&element.attributes, "class");
      const GumboAttribute* data = gumbo_get_attribute(&element.attributes, "data-data");
      if (cls && data && std::strcmp(cls->value, "excalidraw") == 0) {
        found += nlohmann::ordered_json::parse(data->value).size();
      }
    }
    for (unsigned i = element.children.length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return found;
}

boost::asio::awaitable<std::size_t> plain_search(BookDatabase& database) {
  JsonValue values = JsonValue::array();
  values.push_back("%note%");
  const std::vector<JsonValue> rows = co_await database.query(
      "SELECT id, title, content, tags, collection, created_at, updated_at, workspace, project FROM docs "
      "WHERE (LOWER(title) LIKE ?1 OR LOWER(content) LIKE ?1) ORDER BY updated_at DESC",
      std::move(values));
  std::size_t found = rows.size();
  for (const JsonValue& row : rows) {
    const std::string& content = row["content"].get_ref<const std::string&>();
    if (content.find("excalidraw") != std::string::npos) found += scenes_in(content);
  }
  co_return found;
}

void BM_SearchOverOneQueryAndParse(benchmark::State& state) {
  quenlor::app::sqlstore::configure_engine({QUENLOR_SQLCIPHER_PROGRAM, std::chrono::seconds(60), std::chrono::seconds(30)});
  test_support::TempFolder folder;
  boost::asio::io_context context;
  auto plugin = PluginState::create(PluginConfig().with_db_path((folder.path() / "vesko-book.db").string()));
  InitSqliteResourcesRequest open;
  open.db_key = std::string(64, '5');
  if (!run(context, init_sqlite_resources(*plugin, open)).connected) {
    state.SkipWithError("the book did not open");
    return;
  }
  std::shared_ptr<BookDatabase> database;
  {
    auto held = plugin->sqlite_manager->try_lock();
    run(context, fill(**held));
    database = (*held)->database();
  }
  const auto ours = [&] {
    SearchSqliteResourcesRequest request;
    request.query = "Note";
    const auto reply = run(context, search_sqlite_resources(*plugin, request));
    if (reply.resources.size() != kDocuments + kDocuments / 2) throw std::logic_error("wrong search");
    return reply.resources.size();
  };
  const auto plain = [&] { return run(context, plain_search(*database)); };
  bench_support::time_over_baseline(state, ours, plain);
}

BENCHMARK(BM_SearchOverOneQueryAndParse)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
