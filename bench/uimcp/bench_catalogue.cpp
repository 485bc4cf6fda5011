// The book's resource catalogue: generate_dynamic_resources over 1,000
// documents of 20 KiB with one diagram each (no scope: the workspace and
// project listings, each document and its diagram), beside a plain loop
// that reads the same rows through BookDatabase and parses each with
// gumbo, finding the diagram element and parsing its scene. Goal: a ratio
// of at most 1.3.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/asio/io_context.hpp>

#include "app/sqlstore/sqlstore.h"
#include "support/temp_folder.h"
#include "book_bench_support.h"
#include "support/time_over_baseline.h"
#include "uimcp/book/sqlite_resource_manager.h"

namespace {

using namespace quenlor::uimcp;
using book_bench::run;
using book_bench::scenes_in;

constexpr int kDocuments = 1000;
constexpr std::size_t kDocumentBytes = 20 * 1024;

boost::asio::awaitable<std::size_t> plain_loop(BookDatabase& database) {
  const std::vector<JsonValue> rows = co_await database.query(
      "SELECT id, title, content, tags, collection, created_at, updated_at, workspace, project FROM docs "
      "ORDER BY updated_at DESC",
      JsonValue::array());
  std::size_t found = 0;
  for (const JsonValue& row : rows) found += scenes_in(row["content"].get_ref<const std::string&>());
  co_return found;
}

void BM_CatalogueOverPlainReadAndParse(benchmark::State& state) {
  quenlor::app::sqlstore::configure_engine({QUENLOR_SQLCIPHER_PROGRAM, std::chrono::seconds(60), std::chrono::seconds(30)});
  test_support::TempFolder folder;
  boost::asio::io_context context;
  SqliteResourceManager book((folder.path() / "vesko-book.db").string(), BookKey::from_hex(std::string(64, '5')));
  if (!run(context, book.init()).connected) {
    state.SkipWithError("the book did not open");
    return;
  }
  run(context, book_bench::fill(book, kDocuments, 1, kDocumentBytes));
  const auto ours = [&] { return run(context, book.generate_dynamic_resources()).size(); };
  const auto plain = [&] { return run(context, plain_loop(*book.database())); };
  bench_support::time_over_baseline(state, ours, plain);
}

BENCHMARK(BM_CatalogueOverPlainReadAndParse)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
