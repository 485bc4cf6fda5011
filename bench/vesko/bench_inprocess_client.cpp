// The evolution engine's in-process tool client against the tool server's
// handler: a zir_backtest of data/strategies/ma_crossover.zir over the 20
// sample tickers, 2015-01-02 to 2024-12-31 (daily bars from data/market).
//
//   BM_ClientBacktest    InProcessZirMcpClient::backtest: fixed credentials
//                        stored in the guard, the request with the next id,
//                        the handler, and the result's text read back as JSON
//   BM_HandlerBacktest   the same request handed to Zirserve::handle_request,
//                        the result taken from "structuredContent"
//   BM_ClientOverHandler both, paired, in alternating order: "ratio" is the
//                        client's time over the handler's
//   BM_ReadToolResponse  the client's own extra work alone: the text of one
//                        captured response read back as JSON
//
// Run from any folder: the benchmark works in the source folder, where the
// tool server lets data_dir lie.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/async/run_blocking.h"
#include "sample_trading.h"
#include "support/time_over_baseline.h"
#include "vesko/evolution/domains/zir_trading/mcp_client.h"

namespace {

namespace trading = vesko::evolution::domains::zir_trading;
using trading::JsonValue;

const trading::ZirTradingConfig& config() { return bench_vesko::sample_trading_config(); }

const JsonValue& arguments() {
  static const JsonValue instance = [] {
    JsonValue out = JsonValue::object();
    out["script"] = bench_vesko::source_file_text("data/strategies/ma_crossover.zir");
    out["title"] = "bench";
    out["start_date"] = config().start_date;
    out["end_date"] = config().end_date;
    out["timeframe"] = config().timeframe;
    out["provider"] = config().provider;
    out["initial_capital"] = config().initial_capital;
    out["data_dir"] = "data/market";
    out["tickers"] = config().tickers;
    return out;
  }();
  return instance;
}

const trading::InProcessZirMcpClient& client() {
  static const trading::InProcessZirMcpClient instance = trading::InProcessZirMcpClient::with_credentials(
      config(), std::make_shared<trading::FixedZirCredentials>(trading::Credentials{"bench@example.com", "token"}));
  return instance;
}

const zir::toolserver::Zirserve& server() {
  static const zir::toolserver::Zirserve instance(trading::server_config(config()),
                                                  zir::toolserver::AuthGuard::disabled(), [](const JsonValue&) {});
  return instance;
}

std::size_t through_client() {
  quenlor::Result<JsonValue, std::string> result = quenlor::async::run_blocking(client().backtest(arguments()));
  if (!result) throw std::runtime_error(result.error());
  return result.value()["trades"].size();
}

boost::asio::awaitable<JsonValue> handled(JsonValue request) {
  std::optional<JsonValue> reply = co_await server().handle_request(std::move(request));
  if (!reply || !reply->contains("result")) throw std::runtime_error(reply ? reply->dump() : "no reply");
  co_return std::move((*reply)["result"]["structuredContent"]);
}

std::size_t through_handler() {
  static std::uint64_t id = 1;
  const JsonValue result =
      quenlor::async::run_blocking(handled(trading::tool_request(id++, "zir_backtest", arguments())));
  return result["trades"].size();
}

void BM_ClientBacktest(benchmark::State& state) {
  config();
  for (auto _ : state) benchmark::DoNotOptimize(through_client());
}
BENCHMARK(BM_ClientBacktest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandlerBacktest(benchmark::State& state) {
  config();
  for (auto _ : state) benchmark::DoNotOptimize(through_handler());
}
BENCHMARK(BM_HandlerBacktest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientOverHandler(benchmark::State& state) {
  config();
  bench_support::time_over_baseline(state, through_client, through_handler);
}
BENCHMARK(BM_ClientOverHandler)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// What the client does beyond the handler, alone: the tool result's text
// (the payload pretty-printed) read back as JSON from one captured response.
void BM_ReadToolResponse(benchmark::State& state) {
  const std::optional<JsonValue> response =
      quenlor::async::run_blocking(server().handle_request(trading::tool_request(1, "zir_backtest", arguments())));
  state.counters["text_bytes"] =
      static_cast<double>((*response)["result"]["content"][0]["text"].get_ref<const std::string&>().size());
  for (auto _ : state) benchmark::DoNotOptimize(trading::read_tool_response(response));
}
BENCHMARK(BM_ReadToolResponse)->Unit(benchmark::kMillisecond);

}  // namespace
