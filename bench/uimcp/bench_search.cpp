// The book's resource search: search_sqlite_resources over 2,000 documents
// of 4 KiB, half of them with a diagram, for a query every title holds (so
// every document and every diagram is listed), beside one hand-written
// LIKE query through BookDatabase and a gumbo parse of the rows holding
// "excalidraw" that finds each diagram and parses its scene. Goal: a ratio
// of at most 1.3.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/asio/io_context.hpp>

#include "app/sqlstore/sqlstore.h"
#include "support/temp_folder.h"
#include "book_bench_support.h"
#include "support/time_over_baseline.h"
#include "uimcp/plugin/book_commands.h"
#include "uimcp/plugin/plugin_state.h"

namespace {

using namespace quenlor::uimcp;
using book_bench::run;
using book_bench::scenes_in;

constexpr int kDocuments = 2000;
constexpr std::size_t kDocumentBytes = 4 * 1024;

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
    run(context, book_bench::fill(**held, kDocuments, 2, kDocumentBytes));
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
