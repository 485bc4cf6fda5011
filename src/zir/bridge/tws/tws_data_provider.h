#pragma once
// TWSDataProvider: the engine's client of the Interactive Brokers bridge
// (twslink), one object that is at once a DataProvider (bar history from the
// shared parquet cache, fetched from the bridge where the cache falls
// short), a DataFeed (the provider clock, live bars) and a Brokerage, and the
// main header of the library (zir_tws).
//
// The library
//   tws_commands.h       the commands, as finished FlatBuffers buffers
//   tws_contract.h       contract ids, cache series, contract tables, the
//                        tolerant payload readers
//   tws_replies.h        the readers of what the bridge publishes
//   tws_link.h           connection, acknowledgement, synchronous exchange,
//                        publications: the transport every operation uses
//   tws_plan.h           how a history request is cut into bridge requests
//   tws_pacing.h         the pacing of historical requests (grants)
//   tws_history_fetch.h  the correlated fetch of one plan, and the merge
//
// Construction touches no network and reads no setting: the owner picks the
// cache folder, connects with with_connection (and may probe is_connected)
// and may set the trading account. A provider never connected serves bars
// from its cache. Configuration (with_*, load_index) happens before the
// provider is shared; every other operation may run on several threads.
//
// Calls block the calling thread (the interfaces of the tree): a bar fetch
// runs its bridge traffic on the caller's thread; a live subscription has a
// reader thread of its own, which ends within 200 ms of its stop (unsubscribe,
// replacement, the provider's end) and never outlives the provider.
//
// Settings read: ZIR_TWS_ACCOUNT (the trading account when none is set),
// ZIR_TWS_HIST_MODE, ZIR_TWS_HIST_MAX_INFLIGHT, ZIR_TWS_SYNC_TIMEOUT_MS
// (tws_plan.h).
//
// Errors: InterpreterError, Runtime variant unless noted, with the texts of
// tws_link.h, tws_replies.h and tws_history_fetch.h, the cache's, and:
//   "{system error}"                        the cache folder cannot be made
//   "TWS account is not configured and no managed accounts were returned"
//   "TWS account is not configured; accessible accounts are [{a, b}]"
//   TransientData Connection "TWS not connected and no cached data found for
//     {ticker} ({bar size} bars, {YYYY-MM-DD} to {YYYY-MM-DD})"
//   TransientData Connection "TWS provider is not connected",
//     "TWS cmd socket is not initialized (service not connected?)"
//   "TWS historical I/O worker failed: {e}"  an unexpected fault of the fetch
//   "TWS historical fetch for {ticker} is incomplete: {n} failed request(s)"
//   TransientData Timeout "TWS historical fetch for {ticker} is incomplete: {n}
//     of {total} request(s) got no reply within {s}s. IB may be throttling ..."
//   "TWS returned no bars"                  "Failed to read TWS cache dates: {e}"
//   HistoricalCancelled                     the cancellation flag was set
//   "TWS provider is not connected; live subscribe requires the sidecar"
//   "TWS live feed requires an IB contract ticker"
//   "TWS live receiver failed to start"     "TWS live SUB setup failed: {e}"
//   LiveFeedUnavailable (through the synchroniser): "TWS live request {id}
//     rejected: {message} (error {code})", "TWS live SUB receive failed: {e}",
//     "TWS live SUB reconnect failed: {e}", "TWS live feed fell behind: ..."
//   "Index not found: {index}"  "Watchlist not found: {name}"
//   "No data found for ticker: {ticker}"
//   the broker operations' texts (tws_orders.h), the margin preview's
//   (tws_margin.h), the Time & Sales and probe fetches' (tws_trades.h)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "zir/broker/brokerage.h"
#include "zir/market/data_provider.h"

namespace zir {

class TwsBridgeLink;
struct TradeEvent;
struct ReplayProbeBar;
struct TwsTradeEvidence;
using TwsCommandBytes = std::vector<std::byte>;

// Where a live subscription reads: 5-second real-time bars, or tick-by-tick
// trades. ("RealTimeBars", "TickByTick")
enum class TwsLiveSource : std::uint8_t { RealTimeBars, TickByTick };

class TWSDataProvider final : public DataProvider, public DataFeed, public Brokerage {
 public:
  // Creates the cache folder and its parents and opens the shared cache.
  explicit TWSDataProvider(const std::filesystem::path& cache_dir);
  ~TWSDataProvider() override;
  TWSDataProvider(const TWSDataProvider&) = delete;
  TWSDataProvider& operator=(const TWSDataProvider&) = delete;

  // ---- set-up and connection
  // Trimmed; blank leaves the account set before.
  void with_trade_account(std::string_view account);
  // `token`: the bridge's launch token (empty: none); it travels with every
  // command and is never printed.
  void with_connection(std::string host, std::uint16_t pub_port, std::uint16_t cmd_port, std::string token = {});
  bool is_connected() const;
  void clear_connection();
  std::uint64_t connection_generation() const noexcept;
  void load_index(const MarketIndex& index, std::vector<Ticker> tickers);
  // The live source of later subscriptions (RealTimeBars unless set).
  void set_live_source(TwsLiveSource source);

  // The transport, for the operations built on it.
  TwsBridgeLink& link() const noexcept;

  // ---- accounts and time
  std::optional<std::string> configured_trade_account() const;
  std::vector<std::string> managed_accounts() const;
  std::string resolve_account() const;
  // One synchronous exchange (replies on "ibtws:sync", one at a time).
  std::string run_tws_sync_cmd(const TwsCommandBytes& command, std::optional<std::int32_t> timeout_ms) const;
  // The bridge's current time; requests of one provider at least 1.05 s apart.
  UtcDateTime sync_live_time() const;

  // ---- history
  // Runs `body` with `flag` as this thread's history cancellation: while it
  // runs, every get_ticker_data on the thread stops once the flag is true.
  template <class F>
  static auto with_historical_cancellation(std::shared_ptr<std::atomic<bool>> flag, F&& body) {
    CancellationScope scope(std::move(flag));
    return std::forward<F>(body)();
  }

  // ---- order commands and account payloads (tws_orders.h)
  // One order command (PlaceOrder or CancelOrder) and its correlated reply
  // on "ibtws:orders:request": the broker's order id, a placement watched
  // 750 ms for its rejection on "ibtws:error".
  std::string send_correlated_order_command(const TwsCommandBytes& command, std::string_view event,
                                            std::optional<std::int64_t> expected_order_id) const;
  // The first complete account-update payload of the account.
  quenlor::codec::JsonValue read_account_updates(const std::string& account) const;

  // ---- replay: trade prints, probe bars, auction quotes (tws_trades.h)
  std::vector<TradeEvent> fetch_historical_trade_events_with_evidence(const Ticker& ticker, UtcDateTime start,
                                                                      UtcDateTime end, bool use_rth,
                                                                      const TwsTradeEvidence& evidence) const;
  std::vector<ReplayProbeBar> fetch_execution_bars(const Ticker& ticker, UtcDateTime start, UtcDateTime end,
                                                   const std::string& what_to_show, bool use_rth) const;
  // The opening auction's bid and ask (the open of the earliest bar), or the
  // closing one's (the close of the latest); at least one present.
  std::pair<std::optional<double>, std::optional<double>> fetch_historical_auction_bid_ask(
      const Ticker& ticker, UtcDateTime start, UtcDateTime end, bool use_rth, bool opening) const;

  // ---- live
  // Sends every live request of an older bridge generation again (after
  // with_connection to a restarted bridge) and moves its reader to the new
  // endpoint; the number renewed, or the first error when none was.
  std::size_t restore_live_subscriptions();
  // How many live requests the provider holds.
  std::size_t live_request_count() const;

  // ---- DataProvider
  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  std::shared_ptr<const FuturesMarginSnapshot> futures_margin(const Ticker& ticker,
                                                              const std::optional<std::string>& account) const override;
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override;
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override;
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override;
  bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const override;
  std::vector<MarketIndex> get_available_indices() const noexcept override;
  std::vector<std::string> get_available_watchlists() const noexcept override;
  DataFeed* as_live_feed() const noexcept override;
  Brokerage* as_brokerage() const noexcept override;

  // ---- DataFeed
  UtcDateTime sync_time() override;
  LiveSubscription subscribe_with_live_source(const DataRequest& request, bool preserve_native_subdaily) override;
  std::chrono::nanoseconds native_subdaily_period() const noexcept override;
  void unsubscribe(const LiveSubscriptionKey& key) override;

  // ---- Brokerage
  double get_cash_balance() const override;
  std::vector<BrokerPosition> get_account_holdings() const override;
  std::vector<BrokerOrder> get_open_orders() const override;
  std::vector<BrokerOrder> get_completed_orders() const override;
  std::vector<BrokerExecution> get_executions() const override;
  std::string place_order(const OrderRequest& request) const override;
  BrokerOrderStatus await_order_ack(const std::string& order_id, UtcDateTime deadline) const override;
  void cancel_order(const std::string& order_id) const override;
  std::string amend_order(const std::string& order_id, const OrderRequest& request) const override;
  double price_increment(const Ticker& ticker, double price) const override;
  bool supports_protective_oca() const noexcept override;
  bool manages_bracket_children() const noexcept override;
  std::vector<std::string> place_bracket(const BracketPlan& plan) const override;
  BrokerAccountSnapshot account_snapshot() const override;

  struct State;

 private:
  class CancellationScope {
   public:
    explicit CancellationScope(std::shared_ptr<std::atomic<bool>> flag);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

   private:
    std::shared_ptr<std::atomic<bool>> previous_;
  };

  std::unique_ptr<State> state_;
};

}  // namespace zir
