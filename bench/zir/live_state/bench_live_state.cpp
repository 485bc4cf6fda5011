// The live runs store's write-ahead checkpoint beside the plain code a good
// engineer would write for the same durable record in the same file:
//   ForcedCheckpoint         LiveRunStateStore::record_execution_runtime
//                            (Forced) on a file of 50 finished runs (200 audit
//                            entries and 200 trades each) and 5 live runs
//                            (2000 audit entries, 1000 trades and 500 intents
//                            each): lock, look whether the files changed, the
//                            checkpoint's change against the one held, the
//                            finite check, one fsynced journal append (and,
//                            now and then, the journal folded into the file)
//   ForcedCheckpoint_Json    baseline: the file parsed with nlohmann-json,
//                            one value changed, dumped pretty, written to a
//                            temporary file, fsynced and renamed
// Each reports its time per write (the first store call reads the file
// once, as every process does).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/allocator_tuning.h"
#include "zir/live_state/run_state_store.h"

namespace {

// The lambda runs while the program's globals are initialized, ahead of main, so both benchmarks
// and the building of their file work under the same allocator setting.
const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

using namespace zir;

const SessionKey kSession{VenueKey::Nyse, TradingDate{std::chrono::year(2025), std::chrono::March, std::chrono::day(14)}};

// Everything varies with i alone, so the same i gives the same request again. For i = 57: ticker
// T17, a buy (odd), quantity 10 + 57 = 67 and limit 100.25 + 6 = 106.25.
OrderRequest a_request(int i) {
  OrderRequest request;
  request.ticker = Ticker::symbol("T" + std::to_string(i % 40));
  request.side = i % 2 ? BrokerSide::Buy : BrokerSide::Sell;
  request.qty = 10 + i % 90;
  request.order_type = BrokerOrderType::Limit;
  request.limit_price = 100.25 + i % 17;
  request.time_in_force = "DAY";
  request.run_id = "live-0";
  request.execution_mode = ExecutionMode::Live;
  request.allow_live = true;
  request.reason = OrderReason::SignalEntry;
  request.client_order_id = "intent-" + std::to_string(i);
  return request;
}

LiveOrderIntent an_intent(int i) {
  LiveOrderIntent intent;
  // Adding 1000000 gives every id the same number of digits, so the ids sort as text in the order
  // of i. For i = 7 it is intent-1000007, the id an_entry(7) puts in its planned order.
  intent.intent_id = "intent-" + std::to_string(1000000 + i);
  intent.run_id = "live-0";
  intent.ticker = Ticker::symbol("T" + std::to_string(i % 40));
  intent.zir_role = ZirOrderRole::Buy;
  intent.reason = OrderReason::SignalEntry;
  intent.signal_session = kSession;
  intent.target_session = kSession;
  intent.target_edge = SessionEdge::CanonicalClose;
  intent.realization = AuctionRealization::NativeMoc;
  intent.ack_deadline = make_utc(2025, 3, 14, 19, 50);
  intent.qty_policy = IntentQtyPolicy::fixed(10);
  intent.status = LiveIntentStatus::Filled;
  // The same 5000 + i is the order id in a_fill and an_entry, so intent, fill and audit entry
  // number 7 all point at order 5007.
  intent.broker_order_ids = {std::to_string(5000 + i)};
  intent.filled_qty = 10;
  intent.request = a_request(i);
  return intent;
}

LiveFillRecord a_fill(int i) {
  LiveFillRecord fill;
  // Distinct for each i, which a_run needs: it puts these ids into a set, where a repeated one
  // would be lost.
  fill.execution_id = "0000e0d5." + std::to_string(60000 + i) + ".01";
  // Steps of one eighth are exact in binary, so the amounts carry no rounding: i = 10 gives 1.0 +
  // 3 * 0.125 = 1.375.
  fill.commission = BrokerCommission{1.0 + (i % 7) * 0.125, "USD"};
  fill.notional = 1234.5 + i;
  fill.ticker = Ticker::symbol("T" + std::to_string(i % 40));
  fill.run_symbol = fill.ticker.to_string();
  fill.side = BrokerSide::Buy;
  fill.qty = 10;
  fill.price = 123.45 + i % 13;
  // The remainder is one digit, so with the literal 0 before it the seconds stay two digits wide:
  // i = 23 gives 19:50:03.
  fill.time = "2025-03-14T19:50:0" + std::to_string(i % 10) + "+00:00";
  fill.order_id = std::to_string(5000 + i);
  return fill;
}

LiveRunAuditEntry an_entry(int i) {
  LiveRunAuditEntry entry;
  // One minute per entry keeps the audit in ascending time. Entry 1999 falls 33 h 19 min after the
  // first, at 23:49 the next day.
  entry.ts = make_utc(2025, 3, 14, 14, 30) + std::chrono::minutes(i);
  entry.frontier = "2025-03-14T14:30:00+00:00";
  entry.risk_decision = RiskDecision::continue_();
  entry.trust_score = TrustScore{0.75, "within_baseline", static_cast<std::uint64_t>(i), ConfidenceTest::CiMean};
  // Reads the score through the optional, so it has to come after the assignment above.
  entry.confidence_scores = {*entry.trust_score};
  PlannedLiveOrder planned;
  planned.ticker = Ticker::symbol("T" + std::to_string(i % 40));
  planned.action = "buy";
  planned.target_qty = 10;
  planned.delta_qty = 10;
  planned.request = a_request(i);
  planned.intent_id = "intent-" + std::to_string(1000000 + i);
  planned.zir_role = ZirOrderRole::Buy;
  entry.planned_orders = {planned};
  entry.submitted_order_ids = {std::to_string(5000 + i)};
  entry.metadata.edge = SessionEdge::CanonicalClose;
  entry.metadata.session = kSession;
  entry.metadata.source_bar_kind = SourceBarKind::CanonicalSessionBar;
  entry.strategy_pnl = 12.5 + i;
  entry.strategy_equity = 1012.5 + i;
  return entry;
}

// The three counts are independent. With intents at 0 the run still gets a runtime state, holding
// the execution ids of its trades but no intents.
LiveRunState a_run(const std::string& id, LiveRunStatus status, int audit, int trades, int intents) {
  LiveExecutionConfig config;
  config.run_id = id;
  config.execution_mode = ExecutionMode::Live;
  config.allow_live = true;
  config.capital_currency = "USD";
  LiveRunState run = LiveRunState::start(config, std::nullopt, make_utc(2025, 3, 14, 14, 30));
  run.status = status;
  for (int i = 0; i < audit; ++i) run.audit.push_back(an_entry(i));
  for (int i = 0; i < trades; ++i) run.trades.push_back(a_fill(i));
  // A reference into the run's own optional, so what is filled in below lands in the run that is
  // returned.
  LiveExecutionRuntimeState& checkpoint = run.execution_runtime.emplace();
  checkpoint.oca_nonce = "0123456789abcdef";
  for (int i = 0; i < intents; ++i) {
    LiveOrderIntent intent = an_intent(i);
    // std::move is only a cast here, so the id passed beside it is still intact when emplace is
    // entered.
    checkpoint.intents.emplace(intent.intent_id, std::move(intent));
  }
  // Building the fill again gives the id already in run.trades, because a_fill depends on nothing
  // but i.
  for (int i = 0; i < trades; ++i) checkpoint.seen_executions.insert(*a_fill(i).execution_id);
  return run;
}

// The file of the benchmark, written once per process.
struct RunsFile {
  std::filesystem::path dir;
  std::filesystem::path path;
  LiveExecutionRuntimeState checkpoint;
  std::size_t bytes = 0;

  RunsFile() {
    // The process id keeps benchmarks running side by side in separate folders, which matters
    // because the destructor deletes the whole folder.
    dir = std::filesystem::temp_directory_path() / ("bench_live_state_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = dir / "zir-live-runs.json";
    LiveRunMap runs;
    for (int i = 0; i < 50; ++i) {
      const std::string id = "done-" + std::to_string(i);
      runs.emplace(id, a_run(id, LiveRunStatus::Completed, 200, 200, 0));
    }
    for (int i = 0; i < 5; ++i) {
      const std::string id = "live-" + std::to_string(i);
      runs.emplace(id, a_run(id, LiveRunStatus::Running, 2000, 1000, 500));
    }
    // Taken from the same map that is written next, so the benchmark starts from the state the
    // file holds for live-0.
    checkpoint = *runs.at("live-0").execution_runtime;
    write_all(path, runs);
    // Measured once, before any benchmark writes. The file_MB counters report this starting size,
    // not later growth.
    bytes = std::filesystem::file_size(path);
  }
  ~RunsFile() { std::filesystem::remove_all(dir); }
};

// Built on the first call and removed at normal exit. Both benchmarks call it before their loops,
// so building the file is not timed, and both work on the same path.
RunsFile& runs_file() {
  static RunsFile file;
  return file;
}

void BM_ForcedCheckpoint(benchmark::State& state) {
  RunsFile& file = runs_file();
  const LiveRunStateStore store(file.path);
  // A copy, so the marks set in the loop do not alter the shared starting state.
  LiveExecutionRuntimeState checkpoint = file.checkpoint;
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The rising value makes each checkpoint in the loop differ from the one before: 1, 2, 3 and
    // so on.
    checkpoint.last_marks["T1"] = static_cast<double>(++n);
    benchmark::DoNotOptimize(store.record_execution_runtime("live-0", checkpoint, CheckpointWrite::Forced));
  }
  state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
}
BENCHMARK(BM_ForcedCheckpoint)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ForcedCheckpoint_Json(benchmark::State& state) {
  RunsFile& file = runs_file();
  // In the same folder as the target, so the rename stays within one filesystem and replaces the
  // file in one step.
  const std::filesystem::path temp = file.dir / "zir-live-runs.tmp";
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::ifstream in(file.path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The ordered variant keeps the keys in the order they were read, where the default one would
    // sort them on the way back out.
    nlohmann::ordered_json runs = nlohmann::ordered_json::parse(bytes.str());
    runs["live-0"]["execution_runtime"]["last_marks"]["T1"] = static_cast<double>(++n);
    const std::string text = runs.dump(2);
    // O_TRUNC empties any temporary file left under this name, so no old bytes can trail the new
    // text.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The chain stops at the first failure, and a short write counts as one. The sync comes before
    // the rename so that the real name never points at contents not yet flushed.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temp.c_str(), file.path.c_str()) != 0) {
      state.SkipWithError("write failed");
      // SkipWithError only marks the run as failed and does not leave the loop body, so the break
      // is needed.
      break;
    }
  }
  state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
}
BENCHMARK(BM_ForcedCheckpoint_Json)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
