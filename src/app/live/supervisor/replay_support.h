#pragma once
// The small records a replay child shares between its start, its bundle
// preparation and its loop:
//
//   ReplayLocalProvider        the data provider of a replay child's runner:
//                              its simulated broker and no market data
//   ReplayTickerContext        one chart symbol of a replay: label and ticker
//   ReplayChildSessionSeed     everything a replay child needs of its parent
//   ReplayLeaseOwner           an execution market-data lease a replay holds
//   ReplayAuctionBoundary      the auction a replay fill belongs to
//   ReplayExecutionWindowRequest  one window the execution interest asks for
//   ReplayLoopProfile          the playback profile of the replay loop
//
// ReplayLocalProvider fails every market-data query with an
// InterpreterError (Runtime): "replay-local provider does not perform
// market-data acquisition" (get_ticker_data), "replay-local provider has no
// mutable date range" (get_ticker_date_range); futures margin keeps the
// interface's default refusal. Everything else answers empty or false.
//
// The profile logs "replay playback profile" at info level at most once
// per 30 seconds of wall time, with the fields run_id, market_time,
// elapsed_ms, events and a count and whole milliseconds per phase.

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/live/supervisor/session_records.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live/execution_lease_records.h"
#include "zir/market/bar_size.h"
#include "zir/market/data_provider.h"
#include "zir/market/ticker.h"
#include "zir/paper/paper_evidence.h"
#include "zir/replay/replay_enums.h"

namespace quenlor::app {

// Where the replay child's decisions on execution data are logged.
inline constexpr log::Target kReplaySupervisorLog{"quenlor::live_trading::supervisor"};

class ReplayLocalProvider final : public zir::DataProvider {
 public:
  explicit ReplayLocalProvider(std::shared_ptr<zir::SimulatedBrokerage> broker) : broker_(std::move(broker)) {}

  const std::shared_ptr<zir::SimulatedBrokerage>& broker() const noexcept { return broker_; }

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override;
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex& index) const override;
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string& name) const override;
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker& ticker) const override;
  bool has_ticker_data(const zir::Ticker& ticker, zir::BarSize bar_size) const override;
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override;
  std::vector<std::string> get_available_watchlists() const noexcept override;
  zir::Brokerage* as_brokerage() const noexcept override { return broker_.get(); }
  std::vector<zir::Ticker> get_tickers_from_source(const zir::TickerSource& source) const override;

 private:
  std::shared_ptr<zir::SimulatedBrokerage> broker_;
};

struct ReplayTickerContext {
  std::string label;
  zir::Ticker ticker;
  bool operator==(const ReplayTickerContext&) const = default;
};

// The contexts of a chart's (ticker, label) pairs, in the chart's order.
std::vector<ReplayTickerContext> replay_ticker_contexts(std::span<const std::pair<zir::Ticker, std::string>> symbols);
// The contexts' labels trimmed and ASCII upper-cased, duplicates collapsed.
std::set<std::string> replay_context_labels(std::span<const ReplayTickerContext> contexts);

struct ReplayChildSessionSeed {
  std::string run_id;
  std::string workspace;
  std::string project;
  std::string label;
  std::string provider;  // the parent session's provider text
  std::string script_ref;
  std::vector<std::string> tickers;
  std::string active_symbol;
  std::string chart_script;  // the strategy script text, as repaired at the start
  std::vector<ReplayTickerContext> ticker_contexts;
  LiveSessionDescriptor descriptor;
  codec::JsonValue collateral;  // null when none was frozen
  zir::BarSize bar_size = zir::BarSize::Kind::Minute5;
  bool rth_only = true;
  bool honor_script_trade_timing = false;
  bool allow_estimated_same_day_moc = false;
};

// The replay metadata of a seed, or null.
const ReplaySessionDescriptor* replay_metadata(const ReplayChildSessionSeed& seed) noexcept;

struct ReplayLeaseOwner {
  zir::ExecutionMarketDataKey key;
  zir::ExecutionLeaseOwnerId owner;
  std::string fingerprint;  // replay_order_fingerprint of the order when the owner was made
  bool operator==(const ReplayLeaseOwner&) const = default;
};

// The owner map's keys that are no longer wanted, in map order.
std::vector<std::string> stale_lease_owner_keys(const std::map<std::string, ReplayLeaseOwner>& owners,
                                                const std::set<std::string>& wanted);

enum class ReplayAuctionBoundary : std::uint8_t { Opening = 0, Closing = 1 };
// "Opening", "Closing"; an optional one "None" or "Some(Opening)".
std::string_view auction_boundary_text(ReplayAuctionBoundary boundary) noexcept;
std::string auction_boundary_text(std::optional<ReplayAuctionBoundary> boundary);

struct ReplayAuctionQuote {
  std::optional<double> bid;
  std::optional<double> ask;
  bool operator==(const ReplayAuctionQuote&) const = default;
};

struct ReplayExecutionWindowRequest {
  std::optional<double> overnight_open_price;
  std::optional<double> auction_eod_price;
  std::vector<std::string> interest_ids;
  std::vector<std::pair<double, double>> excluded_ranges;  // sealed (low, high) ranges
  std::optional<zir::PaperExecutionEvidence> paper_evidence;
  zir::Ticker ticker;
  zir::UtcDateTime start{};
  zir::UtcDateTime acquisition_start{};
  zir::UtcDateTime end{};
  bool use_rth = true;
  std::optional<ReplayAuctionBoundary> auction;
  zir::ReplayWindowEvidence evidence = zir::ReplayWindowEvidence::ContinuousTape;
};

// Per-ticker history fetches of one preparation, in context order (a null
// pointer for a fetch that succeeded): the first failure that is neither a
// transient data error nor "Interactive Brokers historical data is
// disconnected"; nothing when there is none.
std::exception_ptr first_permanent_fetch_failure(std::span<const std::exception_ptr> results);

inline constexpr std::string_view kIbHistoricalDisconnected = "Interactive Brokers historical data is disconnected";

class ReplayLoopProfile {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Phase : std::uint8_t {
    StrategyBars,
    FormingCharts,
    ExecutionBars,
    Trades,
    SessionEdges,
    InterestSyncs,
    Checkpoints
  };
  static constexpr std::size_t kPhases = 7;
  static constexpr auto kWindow = std::chrono::seconds(30);

  explicit ReplayLoopProfile(Clock::time_point window_start = Clock::now()) : window_start_(window_start) {}

  void count_event() noexcept { ++events_; }
  void add(Phase phase, Clock::duration spent) noexcept {
    ++counts_[static_cast<std::size_t>(phase)];
    spent_[static_cast<std::size_t>(phase)] += spent;
  }
  // After an event: emits once the window is 30 s old. True when it did.
  bool after_event(std::string_view run_id, zir::UtcDateTime market_time, Clock::time_point now = Clock::now());
  // Writes the line and starts a new window at `now`.
  void emit(std::string_view run_id, zir::UtcDateTime market_time, Clock::time_point now = Clock::now());

  std::uint64_t events() const noexcept { return events_; }
  std::uint64_t count(Phase phase) const noexcept { return counts_[static_cast<std::size_t>(phase)]; }
  Clock::time_point window_start() const noexcept { return window_start_; }

 private:
  Clock::time_point window_start_;
  std::uint64_t events_ = 0;
  std::uint64_t counts_[kPhases] = {};
  Clock::duration spent_[kPhases] = {};
};

}  // namespace quenlor::app
