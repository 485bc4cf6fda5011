// zir_backtest through the tool server against the same backtest through the
// engine call the command-line `zir backtest --trades` makes: 500 daily
// tickers (2,520 bars each, random walks with a market factor, from CSV
// files), the same script, window and data.
//
//   BM_EngineBacktest      a fresh CSV provider, run_portfolio_backtest, the
//                          result object and the trade rows as JSON text
//   BM_ServerBacktest      one "tools/call" request through Zirserve: argument
//                          reading, universe and provider, script
//                          preparation, currency and cost checks, the same
//                          backtest, the payload (equity curve, trades,
//                          coverage) and the reply as one JSON line
//   BM_ServerOverEngine    both, paired, in alternating order, in one run; the counter
//                          "overhead_ratio" is server time / engine time
//
// The files and a symbol index naming the tickers' currency are written once
// under the temporary folder (quenlor_bench_zirserve) and kept.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/jsonrpc/jsonrpc.h"
#include "support/random_walk_bars.h"
#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"
#include "zir/history/csv_data_provider.h"
#include "zir/instruments/reference_tables.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/runs/trades_table.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/server.h"

namespace {

namespace fs = std::filesystem;
using Json = quenlor::jsonrpc::Json;
constexpr int kTickers = 500;

std::string ticker_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "Z%04d", i);
  return name;
}

fs::path bench_root() {
  const fs::path root = fs::temp_directory_path() / "quenlor_bench_zirserve";
  if (fs::exists(root / "complete")) return root;
  std::vector<std::string> names;
  for (int t = 0; t < kTickers; ++t) names.push_back(ticker_name(t));
  bench_support::write_random_walk_bars(root / "data" / "1_day", names, 7);
  Json symbols = Json::array();
  for (int t = 0; t < kTickers; ++t) {
    const std::string& name = names[t];
    Json ib = Json::object();
    ib["conId"] = 800000 + t;
    ib["symbol"] = name;
    ib["currency"] = "USD";
    ib["exchange"] = "SMART";
    ib["secType"] = "STK";
    Json record = Json::object();
    record["symbol"] = name;
    record["name"] = name + " Corp";
    record["exchange"] = "NYSE";
    record["category"] = "stock";
    record["lot_size"] = 1;
    record["ib"] = std::move(ib);
    record["future"] = nullptr;
    symbols.push_back(std::move(record));
  }
  Json index = Json::object();
  index["last_updated"] = "2025-01-02T00:00:00Z";
  index["symbols"] = std::move(symbols);
  std::ofstream(root / "symbol_index.json") << index.dump();
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

constexpr const char* kScript =
    "SetTradeDelays(1, 1, 1, 1); BuyPrice = Open; SellPrice = Open;\n"
    "SetOption(\"CommissionMode\", 1); SetOption(\"CommissionAmount\", 0.0005);\n"
    "SetOption(\"MaxOpenPositions\", 10); SetPositionSize(10, spsPercentOfEquity);\n"
    "fast = MA(C, 20); slow = MA(C, 50);\n"
    "Buy = Cross(fast, slow); Sell = Cross(slow, fast);\n"
    "PositionScore = ROC(C, 50);\n";
constexpr const char* kStart = "2014-06-02";
constexpr const char* kEnd = "2023-12-29";

// Once per process: the data, the index, the evaluator's functions, and the
// data folder as the working folder (where a tool's data_dir may lie).
const fs::path& setup() {
  static const fs::path root = [] {
    fs::path r = bench_root();
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", (r / "symbol_index.json").c_str(), 1);
    zir::reload_local_symbol_index();
    zir::install_function_library();
    zir::install_backtester_factory();
    fs::current_path(r);
    return r;
  }();
  return root;
}

std::vector<zir::Ticker> tickers() {
  std::vector<zir::Ticker> out;
  for (int i = 0; i < kTickers; ++i) out.push_back(zir::Ticker::symbol(ticker_name(i)));
  return out;
}

std::size_t engine_backtest() {
  zir::ZirInterpreter interpreter{
      zir::ZirContext(std::make_shared<zir::CsvDataProvider>(setup() / "data"))};
  const zir::Outcome<zir::BacktestResult> result =
      zir::run_portfolio_backtest(interpreter, kScript, tickers(), zir::BarSize(), zir::toolserver::parse_date(kStart),
                                  zir::toolserver::parse_date(kEnd));
  if (!result) throw std::runtime_error(result.error().text());
  std::string json = zir::backtest_result_json(result.value());
  const zir::Outcome<std::vector<zir::TradeRow>> rows = zir::get_trades_table_rows(interpreter);
  if (!rows) throw std::runtime_error(rows.error().text());
  json = "{\"result\":" + json + ",\"trades\":" + zir::trade_rows_json(rows.value()) + "}";
  return json.size();
}

Json tool_request() {
  Json arguments = Json::object();
  arguments["script"] = kScript;
  arguments["title"] = "bench";
  Json names = Json::array();
  for (int i = 0; i < kTickers; ++i) names.push_back(ticker_name(i));
  arguments["tickers"] = std::move(names);
  arguments["start_date"] = kStart;
  arguments["end_date"] = kEnd;
  arguments["provider"] = "csv";
  arguments["data_dir"] = "data";
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = 1;
  request["method"] = "tools/call";
  request["params"] = Json::object();
  request["params"]["name"] = "zir_backtest";
  request["params"]["arguments"] = std::move(arguments);
  return request;
}

std::size_t server_backtest(const zir::toolserver::Zirserve& server) {
  boost::asio::io_context io;
  std::optional<Json> reply;
  boost::asio::co_spawn(io, server.handle_request(tool_request()),
                        [&](std::exception_ptr, std::optional<Json> answer) { reply = std::move(answer); });
  io.run();
  if (!reply || !reply->contains("result")) {
    throw std::runtime_error("zir_backtest failed: " + (reply ? reply->dump().substr(0, 400) : std::string("?")));
  }
  return quenlor::jsonrpc::to_line(*reply).size();
}

const zir::toolserver::Zirserve& server() {
  static const zir::toolserver::Zirserve instance({}, zir::toolserver::AuthGuard::disabled(), nullptr);
  return instance;
}

void BM_EngineBacktest(benchmark::State& state) {
  setup();
  for (auto _ : state) benchmark::DoNotOptimize(engine_backtest());
}
BENCHMARK(BM_EngineBacktest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerBacktest(benchmark::State& state) {
  setup();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = server_backtest(server());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ServerBacktest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerOverEngine(benchmark::State& state) {
  setup();
  using Clock = std::chrono::steady_clock;
  double engine = 0, tool = 0;
  bool engine_first = true;  // the order alternates, so neither side always runs on warmer caches
  const auto timed = [](auto&& work) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    if (engine_first) {
      engine += timed(engine_backtest);
      tool += timed([] { return server_backtest(server()); });
    } else {
      tool += timed([] { return server_backtest(server()); });
      engine += timed(engine_backtest);
    }
    engine_first = !engine_first;
  }
  state.counters["engine_s"] = engine / static_cast<double>(state.iterations());
  state.counters["server_s"] = tool / static_cast<double>(state.iterations());
  state.counters["overhead_ratio"] = tool / engine;
}
BENCHMARK(BM_ServerOverEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
