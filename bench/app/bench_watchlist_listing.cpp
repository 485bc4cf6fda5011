// list_watchlists over a 5 MiB encrypted store of 2,000 lists (decrypt,
// parse, filter, group) beside decrypting and parsing the same file alone:
// the listing reads the whole store on every call, so that is its floor.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/listing.h"
#include "app/watchlists/store.h"

namespace {

namespace fs = std::filesystem;
using quenlor::codec::JsonValue;
using namespace quenlor::app;

// 2,000 lists, each with four sections and 20 items held in "data" as the
// view stores them: about 5 MiB of compact JSON.
JsonValue document() {
  JsonValue lists = JsonValue::array();
  for (int i = 0; i < 2000; ++i) {
    // The remainders spread the lists over the groups: every fourth title begins with "Tech
    // leaders" (500 of 2,000), every fifth type is day_trading (400), and workspaces and projects
    // cycle through seven and three ids.
    JsonValue list = {{"id", "wl-" + std::to_string(i)},
                      {"title", (i % 4 ? "Momentum " : "Tech leaders ") + std::to_string(i)},
                      {"type", i % 5 ? "custom" : "day_trading"},
                      {"workspace", "ws-" + std::to_string(i % 7)},
                      {"project", "pr-" + std::to_string(i % 3)},
                      {"sections", JsonValue::array()},
                      {"items", JsonValue::array()},
                      {"metadata", {{"source", "manual"}, {"eodSchedule", {{"taskId", "task-" + std::to_string(i)}}}}}};
    for (int s = 0; s < 4; ++s) {
      // Orders run against the array: s0 gets order 3 and s3 gets order 0, so a section's stored
      // position never equals its order.
      list["sections"].push_back({{"id", std::string{'s', static_cast<char>('0' + s)}}, {"title", "Group " + std::to_string(s)}, {"order", 3 - s}});
    }
    for (int k = 0; k < 20; ++k) {
      // The 40,000 items share 9,973 symbols: item 12 of list 498 is SYM9972, and item 13 starts
      // again at SYM0.
      const std::string symbol = "SYM" + std::to_string((i * 20 + k) % 9973);
      JsonValue item = {{"id", "item-" + std::to_string(k)},
                        {"data", {{"symbol", symbol}, {"name", std::string(symbol).append(" Holdings Incorporated")}, {"exchange", "NASDAQ"}}}};
      // Items 0, 6, 12 and 18 of each list get no sectionId, so ungrouped items occur too; item 7
      // goes to s3.
      if (k % 6) item["sectionId"] = std::string{'s', static_cast<char>('0' + k % 4)};
      list["items"].push_back(std::move(item));
    }
    lists.push_back(std::move(list));
  }
  JsonValue out = JsonValue::object();
  out["watchlists"] = std::move(lists);
  return out;
}

// A signed-in application whose store holds the document.
struct Store {
  fs::path root = [] {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
    // root is the first member, set before the constructor body builds paths from it.
    char pattern[] = "/tmp/bench_watchlist_listing.XXXXXX";
    return fs::path(::mkdtemp(pattern));
  }();
  std::unique_ptr<App> app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<const MasterKey> key = MasterKey::generate();
  fs::path file;
  std::size_t bytes = 0;

  Store() {
    app = std::make_unique<App>(App::Options{.folders = {root / "data", root / "config"},
                                           .runtime_threads = 1,
                                           .blocking_threads = 1},
                                std::make_shared<AppServices>(), std::make_shared<CommandRegistry>());
    // User and key go into the state, and the state into the app, before the document is written:
    // the write receives only the app and the document.
    state->active_user_id.write(std::string("user-1"));
    state->master_key.write(key);
    app->manage(state);
    const JsonValue doc = document();
    // The size of the plain JSON, not of the encrypted file; both benchmarks report their
    // throughput against it.
    bytes = doc.dump().size();
    watchlists::write_watchlists_json(*app, doc);
    // Spelled out by hand for the decrypt benchmark, so it has to follow the folder and user id
    // given above.
    file = root / "data" / "users" / "user-1" / "watchlists.enc";
  }
  ~Store() {
    // The app goes before its folders are deleted. The error_code overload keeps a failed removal
    // from throwing out of the destructor.
    app.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Store& store() {
  // Built on the first call and shared by both benchmarks, so the document is encrypted and
  // written once, before either timing loop starts.
  static Store s;
  return s;
}

void BM_ListWatchlists(benchmark::State& state) {
  Store& s = store();
  const watchlists::WatchlistListRequest request{"tech", std::nullopt, std::nullopt};
  std::size_t listed = 0;
  for (auto _ : state) {
    auto lists = watchlists::list_watchlists(*s.app, request);
    listed = lists.size();
    benchmark::DoNotOptimize(lists);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["store_bytes"] = static_cast<double>(s.bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes * state.iterations()));
}
BENCHMARK(BM_ListWatchlists)->Unit(benchmark::kMillisecond);

void BM_DecryptAndParse(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    auto value = read_encrypted_json<JsonValue>(*s.key, purposes::kWatchlists, s.file);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes * state.iterations()));
}
BENCHMARK(BM_DecryptAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
