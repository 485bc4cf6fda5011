// Broker executions into a long-running live run:
//   LiveIngest_IntoLargeRun      1,000 new executions (one per working
//                                intent's order) through the handler's
//                                ingest, into a run that already holds
//                                50,000 (50 on each of those orders);
//   LiveIngest_HashBaseline      baseline: the same 1,000 executions through
//                                a plain loop that hashes each id into the
//                                set of held ids and sums quantities per
//                                order id.
// Read items_per_second of the two: the ratio is what the handler's books
// cost beyond the bare bookkeeping (indexes keep it flat in the held count).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_broker_side.h"

namespace {

constexpr int kOrders = 1'000;
constexpr int kHeldPerOrder = 50;
const zir::Ticker kTickers[] = {zir::Ticker::symbol("AAA"), zir::Ticker::symbol("BBB"), zir::Ticker::symbol("CCC"),
                                zir::Ticker::symbol("DDD")};

std::string order_id(int order) { return "B" + std::to_string(order); }
std::string intent_id(int order) { return "i" + std::to_string(order); }

zir::BrokerExecution execution(const std::string& id, int order, double qty) {
  const zir::Ticker& ticker = kTickers[order % 4];
  zir::BrokerExecution e;
  e.execution_id = id;
  e.order_id = order_id(order);
  e.ticker = ticker;
  // Alternating sides keep the run's positions (and the return ledger's lots) small.
  e.side = qty > 0 ? zir::BrokerSide::Buy : zir::BrokerSide::Sell;
  e.qty = std::abs(qty);
  e.price = 100 + order % 7;
  e.time = "2025-03-14T15:00:00Z";
  e.order_ref = zir::build_order_tag_with_reason("bench", ticker, zir::OrderRole::Entry, std::nullopt, intent_id(order));
  e.commission = zir::BrokerCommission{0.5, "USD"};
  return e;
}

std::vector<zir::BrokerExecution> held_executions() {
  std::vector<zir::BrokerExecution> out;
  out.reserve(kOrders * kHeldPerOrder);
  for (int round = 0; round < kHeldPerOrder; ++round) {
    for (int order = 0; order < kOrders; ++order) {
      out.push_back(execution("X" + std::to_string(round) + "-" + std::to_string(order), order, round % 2 ? -1 : 1));
    }
  }
  return out;
}

std::vector<zir::BrokerExecution> new_executions() {
  std::vector<zir::BrokerExecution> out;
  for (int order = 0; order < kOrders; ++order) out.push_back(execution("N-" + std::to_string(order), order, 1));
  return out;
}

zir::LiveExecutionHandler large_run() {
  zir::LiveExecutionConfig config;
  config.run_id = "bench";
  config.execution_mode = zir::ExecutionMode::Live;
  config.allow_live = true;
  zir::LiveExecutionHandler handler = zir::LiveExecutionHandler::create(config, zir::RiskLimits{});
  for (int order = 0; order < kOrders; ++order) {
    zir::LiveOrderIntent intent;
    intent.intent_id = intent_id(order);
    intent.run_id = "bench";
    intent.ticker = kTickers[order % 4];
    intent.status = zir::LiveIntentStatus::Acknowledged;
    intent.broker_order_ids = {order_id(order)};
    intent.request.ticker = intent.ticker;
    intent.request.qty = 1'000;
    intent.request.run_id = "bench";
    handler.intents.emplace(intent.intent_id, intent);
  }
  // The books as 50,000 earlier ingests left them, filled in directly so
  // the only ingest a profile of this program shows is the measured one.
  for (zir::BrokerExecution& e : held_executions()) {
    handler.seen_executions.insert(e.execution_id);
    handler.reported_executions.insert(e.execution_id);
    handler.reconciler.ingest_execution(e);
    handler.accounting.ingest(std::move(e));
  }
  return handler;
}

void LiveIngest_IntoLargeRun(benchmark::State& state) {
  const zir::LiveExecutionHandler prepared = large_run();
  const std::vector<zir::BrokerExecution> fresh = new_executions();
  for (auto _ : state) {
    state.PauseTiming();
    zir::LiveExecutionHandler handler = prepared;
    // A copy holds its executions without the slack a growing list keeps;
    // give it what a long run's list has, so one reallocation of the whole
    // list is not charged to these 1,000 appends.
    handler.accounting.executions.reserve(handler.accounting.executions.size() * 2);
    // Likewise the index's list of each order's fills: copied full, each
    // would be reallocated by its order's next fill, which in a long run
    // happens only as it doubles.
    for (auto& [order, fills] : handler.accounting.positions.by_order) {
      fills.positions.reserve(fills.positions.size() * 2);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(zir::ingest_live_executions(handler, fresh));
    state.PauseTiming();
    { const zir::LiveExecutionHandler gone = std::move(handler); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kOrders);
}

void LiveIngest_HashBaseline(benchmark::State& state) {
  std::unordered_set<std::string> prepared_ids;
  std::unordered_map<std::string, double> prepared_sums;
  for (const zir::BrokerExecution& e : held_executions()) {
    prepared_ids.insert(e.execution_id);
    prepared_sums[e.order_id] += e.qty;
  }
  const std::vector<zir::BrokerExecution> fresh = new_executions();
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_set<std::string> ids = prepared_ids;
    std::unordered_map<std::string, double> sums = prepared_sums;
    state.ResumeTiming();
    for (const zir::BrokerExecution& e : fresh) {
      if (ids.insert(e.execution_id).second) sums[e.order_id] += e.qty;
    }
    benchmark::DoNotOptimize(sums);
    state.PauseTiming();
    ids.clear();
    sums.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kOrders);
}

}  // namespace

BENCHMARK(LiveIngest_IntoLargeRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(LiveIngest_HashBaseline)->Unit(benchmark::kMicrosecond);
