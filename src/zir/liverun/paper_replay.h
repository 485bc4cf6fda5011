#pragma once
// The paper replay: a script traded on paper over stored bars through the
// path a live run takes: the bars of each bar time as one slice of a
// scripted feed through a coalescing synchroniser on a manual clock, the
// live runner (paper-live, seeded from a simulated broker holding the
// capital), the paper venue, the run's accounting, its return ledger and
// its risk gate. A developer tool and the fixed reference of that path; not
// the execution handler (no intents, no checkpoints).
//
// Per slice, in this order:
//   1. every bar of the slice (tickers in display order) goes to the venue
//      as an execution bar: ordinal = bar-time index x tickers + the
//      ticker's display position + 1 (the index counts every bar time read,
//      warm-up included), from the bar's time to one bar period later. Each
//      fill is charged by the commission model of the frontier that queued
//      its order and becomes a broker execution (commission in the capital
//      currency, the order's tag, RFC 3339 time) for the accounting and the
//      return ledger;
//   2. the runner's frontier; marks are the updates' closes (earlier marks
//      kept); the P&L is measured against a snapshot of the run's own net
//      positions at those marks; trust is the selected score of the
//      baseline's validator (the run defaults); the session key is taken in
//      the session zone of the first ticker in display order (UTC when it
//      has none); exposure means an order was queued before;
//   3. on the first Halt, or a DailyHalt, the flatten plan (market orders,
//      the run's own positions, reason risk_halt or daily_loss_halt) is
//      queued; after a Halt no order follows, after a DailyHalt no entry
//      until a later session;
//   4. otherwise, for each update whose ticker has no open paper order: buy
//      and cover_buy cover a short, then buy `qty` unless long; short and
//      sell_short sell a long, then short `qty` unless short; sell closes a
//      long, cover a short, exit either. Market orders, "DAY", role Entry or
//      Exit, reason signal_entry or signal_exit, client order id
//      "f<frontier number>-<n>", queued and made ready at the frontier time.
//
// Threads: the runner evaluates on the calling thread, which must not be a
// worker of the shared pool; the feed and the synchroniser run threads of
// their own, joined before run_paper_replay returns.
//
// Errors: InterpreterError: a ticker without bars in the window ("no bars
// for TICKER in the window"), the venue's refusals (an execution bar that is
// not well formed), a commission model charging refuses, the data
// provider's errors. A script that fails to evaluate does not stop the
// replay: its frontiers hold every instrument.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/codec/record.h"
#include "zir/accounting/accounting.h"
#include "zir/broker/brokerage.h"
#include "zir/live/slice_records.h"
#include "zir/liverun/live_runner.h"
#include "zir/market/data_provider.h"
#include "zir/paper/paper_venue.h"

namespace zir {

struct PaperReplaySettings {
  std::string script;
  std::vector<Ticker> tickers;
  BarSize bar_size = BarSize::Kind::Daily;
  UtcDateTime start{};  // the window of bars read, both ends included
  UtcDateTime end{};
  double capital = 100000;
  std::string currency = "USD";
  double qty = 100;       // the size of every entry
  double max_loss = 20000;  // in (0, capital]
  double max_daily_loss_pct = 0;  // 0: no daily rule
  std::optional<StrategyBaseline> baseline;  // none: no trust score
  std::size_t warmup = 0;  // leading bar times seeded as history, not replayed
  std::string run_id = "paper-run";
};

// JSON forms: the event lines of `zir live paper` (tickers as display text).
struct PaperReplayFill {
  std::string event = "fill";
  UtcDateTime time{};
  std::string execution_id;
  std::string order_id;
  std::string ticker;
  BrokerSide side = BrokerSide::Buy;
  double qty = 0;
  double price = 0;
  double fee = 0;  // in the capital currency
  QUENLOR_RECORD(PaperReplayFill,
                 QUENLOR_FIELD(event, "event"),
                 QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(execution_id, "execution_id"),
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(fee, "fee"))
  bool operator==(const PaperReplayFill&) const = default;
};

struct PaperReplayUpdate {
  std::string ticker;
  LiveAction action = LiveAction::Hold;
  std::int64_t position = 0;
  double close = 0;
  std::uint64_t bar_count = 0;
  QUENLOR_RECORD(PaperReplayUpdate,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(action, "action"),
                 QUENLOR_FIELD(position, "position"),
                 QUENLOR_FIELD(close, "close"),
                 QUENLOR_FIELD(bar_count, "bar_count"))
  bool operator==(const PaperReplayUpdate&) const = default;
};

struct PaperReplayFrontier {
  std::string event = "frontier";
  UtcDateTime time{};
  std::vector<PaperReplayUpdate> updates;
  std::uint64_t evaluated_bar_count = 0;
  std::optional<double> pnl;             // none when it could not be measured
  std::optional<std::string> pnl_error;  // why
  std::optional<TrustScore> trust;
  RiskDecision decision;
  QUENLOR_RECORD(PaperReplayFrontier,
                 QUENLOR_FIELD(event, "event"),
                 QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(updates, "updates"),
                 QUENLOR_FIELD(evaluated_bar_count, "evaluated_bar_count"),
                 QUENLOR_FIELD(pnl, "pnl").null_when_absent(),
                 QUENLOR_FIELD(pnl_error, "pnl_error").null_when_absent(),
                 QUENLOR_FIELD(trust, "trust").null_when_absent(),
                 QUENLOR_FIELD(decision, "decision"))
  bool operator==(const PaperReplayFrontier&) const = default;
};

struct PaperReplayOrder {
  std::string event = "order";
  UtcDateTime time{};
  std::string order_id;
  std::string ticker;
  BrokerSide side = BrokerSide::Buy;
  double qty = 0;
  OrderRole role = OrderRole::Entry;
  std::optional<OrderReason> reason;
  QUENLOR_RECORD(PaperReplayOrder,
                 QUENLOR_FIELD(event, "event"),
                 QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(role, "role"),
                 QUENLOR_FIELD(reason, "reason").null_when_absent())
  bool operator==(const PaperReplayOrder&) const = default;
};

struct PaperReplayRealized {
  std::string key;
  double net_qty = 0;
  double realized_pnl = 0;
  QUENLOR_RECORD(PaperReplayRealized,
                 QUENLOR_FIELD(key, "key"),
                 QUENLOR_FIELD(net_qty, "net_qty"),
                 QUENLOR_FIELD(realized_pnl, "realized_pnl"))
  bool operator==(const PaperReplayRealized&) const = default;
};

struct PaperReplayReport {
  std::string event = "report";
  std::string run_id;
  std::uint64_t frontiers = 0;
  std::uint64_t orders = 0;
  std::uint64_t fills = 0;
  std::optional<double> pnl;  // of the last frontier
  std::optional<std::string> pnl_error;
  std::vector<PaperReplayRealized> realized;  // per ticker, in order of its first fill
  double commissions = 0;                     // every fill's, in the capital currency
  RiskGateRuntime risk_gate;
  std::optional<RiskDecision> last_decision;
  std::string paper_result_hash;
  QUENLOR_RECORD(PaperReplayReport,
                 QUENLOR_FIELD(event, "event"),
                 QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(frontiers, "frontiers"),
                 QUENLOR_FIELD(orders, "orders"),
                 QUENLOR_FIELD(fills, "fills"),
                 QUENLOR_FIELD(pnl, "pnl").null_when_absent(),
                 QUENLOR_FIELD(pnl_error, "pnl_error").null_when_absent(),
                 QUENLOR_FIELD(realized, "realized"),
                 QUENLOR_FIELD(commissions, "commissions"),
                 QUENLOR_FIELD(risk_gate, "risk_gate"),
                 QUENLOR_FIELD(last_decision, "last_decision").null_when_absent(),
                 QUENLOR_FIELD(paper_result_hash, "paper_result_hash"))
  bool operator==(const PaperReplayReport&) const = default;
};

// What the replay tells as it goes.
class PaperReplayObserver {
 public:
  virtual ~PaperReplayObserver();
  virtual void on_fill(const PaperReplayFill& fill);
  virtual void on_frontier(const PaperReplayFrontier& frontier);
  virtual void on_order(const PaperReplayOrder& order);
};

// One paper run on the slice path: the runner and the books it drives.
class PaperReplaySession {
 public:
  // Seeds the runner from the broker's snapshot (initialize_live_runner);
  // the broker's error is passed on.
  PaperReplaySession(PaperReplaySettings settings, const Brokerage& broker);

  LiveRunner& runner() noexcept { return runner_; }

  // One slice (the rules at the top of this file); `bar_time_index` places
  // it among the bar times for the venue's ordinals.
  void step(const TimeSlice& slice, std::size_t bar_time_index, PaperReplayObserver& observer);

  PaperReplayReport report() const;

  const PaperLiveVenue& venue() const noexcept { return venue_; }
  const RunAccounting& accounting() const noexcept { return accounting_; }
  const LiveReturnLedger& ledger() const noexcept { return ledger_; }
  const RiskGate& gate() const noexcept { return gate_; }
  const std::vector<Ticker>& display_tickers() const noexcept { return display_tickers_; }

 private:
  void execute_bars(const TimeSlice& slice, std::size_t bar_time_index, PaperReplayObserver& observer);
  void trade_on(const LiveFrontier& frontier, const RiskDecision& decision, std::optional<std::int64_t> session_key,
                PaperReplayObserver& observer);
  std::vector<BrokerPosition> own_positions() const;
  double net_position(const Ticker& ticker) const;
  bool has_open_order(const Ticker& ticker) const;
  void queue(OrderRequest request, UtcDateTime at, PaperReplayObserver& observer);

  PaperReplaySettings settings_;
  std::vector<Ticker> display_tickers_;  // the tickers by display text
  LiveRunner runner_;
  PaperLiveVenue venue_;
  RunAccounting accounting_;
  LiveReturnLedger ledger_;
  std::optional<ConfidenceValidator> validator_;
  RiskGate gate_;
  std::string session_zone_;
  bool futures_session_ = false;
  std::map<std::string, double> marks_;
  std::unordered_map<Ticker, LiveCommissionModel> models_;  // the latest model per ticker
  std::unordered_map<std::string, LiveCommissionModel> order_models_;  // by paper order id
  std::unordered_set<std::string> charged_orders_;
  std::uint64_t frontiers_ = 0;
  std::uint64_t orders_ = 0;
  std::uint64_t fills_ = 0;
  std::optional<double> last_pnl_;
  std::optional<std::string> last_pnl_error_;
  std::optional<RiskDecision> last_decision_;
  bool halted_ = false;
  std::optional<std::int64_t> daily_halt_session_;
  std::uint64_t client_sequence_ = 0;  // orders of the current frontier
};

// Reads every ticker's bars of the window from `provider`, seeds the first
// `warmup` bar times as history and replays the rest slice by slice;
// returns the report.
PaperReplayReport run_paper_replay(const PaperReplaySettings& settings, const DataProvider& provider,
                                   PaperReplayObserver& observer);

}  // namespace zir
