#pragma once
// FutuDataProvider: the engine's client of the Futu bridge (futulink in
// front of a Futu OpenD gateway), one object that is at once a DataProvider
// (k-line history from the shared parquet cache, fetched from the bridge
// where the cache falls short), a DataFeed (the gateway's clock, live
// k-lines) and a Brokerage (cash, positions, orders, fills, brackets and
// timed orders of one trading account), and the main header of the library
// (zir_futu).
//
// The library
//   futu_commands.h         gateway numbers, cache names, the quote and
//                           account commands as finished buffers
//   futu_order_commands.h   the order, bracket and timed-order commands
//   futu_replies.h          the envelope, k-lines, pushes, clock, trade ticks
//   futu_account_replies.h  accounts, orders, positions, fills, order ids
//   futu_link.h             connection, acknowledgement, sync round trips:
//                           the transport every operation uses
//
// Construction touches no network: the owner picks the cache folder,
// connects with with_connection and may choose the trading account
// (with_trade_account); configuration happens before the provider is shared,
// every other operation may run on several threads at once. Calls block the
// calling thread; a live subscription has a reader thread of its own, which
// sees its stop within 200 ms and never outlives the provider.
//
// Settings read at each use:
//   ZIR_FUTU_ACC_ID (else FUTU_ACC_ID)  the account id when none is set
//   ZIR_FUTU_TRD_MARKET                 its trade market by name (default US)
//   ZIR_FUTU_TRD_ENV                    "real" in any case for the real
//                                       account (the default), else simulated
//   ZIR_FUTU_UNLOCK_PWD_MD5             the trading password's digest, sent
//                                       in UnlockTrade before every order
//                                       operation on a real account; never
//                                       kept, logged or put in a message
//   QUENLOR_FUTU_ALLOW_REMOTE_HOST=1    lets UnlockTrade go to a bridge host
//                                       that is not a loopback address
//   QUENLOR_DATA_URL                    the trading-hours service of timed
//                                       orders (falls back to built-in hours)
//
// Orders go out only for a request in the Live execution mode with
// allow_live; every leg of a bracket is checked so before the account is
// unlocked. An order command answered "ok": false is rejected
// (InterpreterError BrokerOrderRejected, "Broker rejected order: Futu
// {command} failed: {message}") when the reply carries a refusal: the
// broker's (a non-zero ret_type in its data), or an "error" text that is not
// a failure of the bridge's conversation with the gateway after the request
// may have left ("Timeout: ", "IO error: ", "Connection closed by server",
// "Protobuf decode error: ", "Protocol error: ", "Frame incomplete",
// "Invalid frame header: "); for a timed command any "ok": false. Any other
// failure after the command left (no acknowledgement, no reply in time, a
// reply that cannot be read, such a conversation failure, an order the
// broker accepted or a staged parent without an id, no order id) and any
// failure of a cancellation after it left is
//   "Futu {command} outcome unknown for request {id}; reconcile the broker
//    order before retrying: {error}"
// which the caller must settle from the order lists before sending again.
//
// Errors: InterpreterError, Runtime variant unless noted, with the texts of
// the headers above, the cache's, and:
//   "{system error}"                         the cache folder cannot be made
//   "Futu trade account is not configured (set --futu-acc-id or ZIR_FUTU_ACC_ID)"
//   "Futu live {purpose} requires ZIR_FUTU_UNLOCK_PWD_MD5 for UnlockTrade"
//   "Futu UnlockTrade refused: bridge host '{host}' is not a loopback address;
//    set QUENLOR_FUTU_ALLOW_REMOTE_HOST=1 to allow it"
//   "Invalid ticker type for Futu provider"  "Futu returned no bars"
//   "Failed to read Futu cache dates: {e}"
//   "Futu provider is not connected; live subscribe requires the sidecar"
//   "Futu live SUB socket create failed: {e}", "Futu live SUB socket connect
//     failed: {e}", "Futu live SUB subscribe failed: {e}"
//   LiveFeedUnavailable (through the synchroniser): "Futu live SUB recv failed:
//     {e}", "Futu live feed fell behind: 100000 slices were left unread"
//   "Futu GetFunds response did not include cash balance"
//   "Futu PlaceOrder did not return order id"
//   "Futu {PlaceBracket|PlaceTimedBracket} did not return parent order id"
//   "Futu security snapshot did not include a positive price spread for {ticker}"
//   "Futu simulated accounts do not support stop/trailing children or deal
//     updates required by bracket emulation"
//   "timed Futu command requires a MOO or MOC order"
//   "Futu US {MOO|MOC} rejected for {ticker}: {error}"
//   "This data provider does not support a futures margin preview"
//   "Index not found: {index}"  "Watchlist not found: {name}"
//   "No data found for ticker: {ticker}"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/bridge/futu/futu_account_replies.h"
#include "zir/bridge/futu/futu_commands.h"
#include "zir/bridge/futu/futu_order_commands.h"
#include "zir/broker/brokerage.h"
#include "zir/live/clock.h"
#include "zir/market/data_provider.h"
#include "zir/replay/replay_records.h"

namespace zir {

class FutuBridgeLink;
class BarConsolidator;
struct TimeSlice;

// When a timed order fires: its session edge and the instant, whole
// milliseconds since 1970.
struct FutuTimedFire {
  FutuSessionEdge edge = FutuSessionEdge::Open;
  std::int64_t fire_at_utc_ms = 0;

  bool operator==(const FutuTimedFire&) const = default;
};

// A trading account id as a setting or an option gives it: white space at
// both ends dropped, then a positive decimal with an optional "+"
// (" +12345 " is 12345); nothing for anything else (0, "-5", "12a", "").
std::optional<std::uint64_t> parse_futu_account_id(std::string_view text) noexcept;

// The firing instant of a MarketOnOpen (open + 1 s) or MarketOnClose
// (close - 2 s) order at `now`: from the trading-hours service's sessions
// of the ticker's calendar, else the built-in regular hours.
FutuTimedFire resolve_futu_timed_fire_at(const OrderRequest& request, UtcDateTime now);

// The slice of one pushed k-line: with `preserve_native` the k-line itself
// as a finished bar; otherwise folded into the consolidator, with the bar it
// completes (if any) and the bar then forming (if any). The slice time is the
// k-line's.
TimeSlice futu_live_bar_slice(const Ticker& ticker, const Bar& bar, BarConsolidator& consolidator,
                              bool preserve_native);

class FutuDataProvider final : public DataProvider, public DataFeed, public Brokerage {
 public:
  // Creates the cache folder and its parents and opens the shared cache.
  explicit FutuDataProvider(const std::filesystem::path& cache_dir);
  ~FutuDataProvider() override;
  FutuDataProvider(const FutuDataProvider&) = delete;
  FutuDataProvider& operator=(const FutuDataProvider&) = delete;

  // ---- set-up and connection
  // `token`: the bridge's launch token (empty: none); it travels with every
  // command and is never printed.
  void with_connection(std::string host, std::uint16_t pub_port, std::uint16_t cmd_port, std::string token = {});
  // The account every trade command acts for from now on (over the
  // environment): its id, the market's trade market and the environment
  // (0 simulated, 1 real).
  void with_trade_account(std::uint64_t acc_id, FutuMarket market, std::uint8_t trd_env);
  // The monotonic clock of the provider clock and of the subscriptions'
  // minimum age (the steady clock unless set; tests set a manual one).
  void set_monotonic_clock(std::shared_ptr<const MonotonicClock> clock);
  bool is_connected() const;

  // The transport, for the operations built on it.
  FutuBridgeLink& link() const noexcept;
  // The tickers the index and watchlist entries answer with.
  void load_index(const MarketIndex& index, std::vector<Ticker> tickers);
  void load_watchlist(const std::string& name, std::vector<Ticker> tickers);

  // ---- account and time
  FutuTradeConfig configured_trade_config() const;
  // UnlockTrade before an order operation on a real account; nothing for a
  // simulated one. `purpose` names the operation in the refusal ("order").
  void unlock_trade_if_required(const FutuTradeConfig& config, std::string_view purpose) const;
  // The gateway's accounts (GetAccList).
  std::vector<FutuTradeAccount> trade_accounts() const;
  // The gateway's time; stores nothing.
  UtcDateTime sync_live_time() const;

  // ---- replay
  // The newest `max_ret_num` (1 to 1000) trade ticks of a Futu security.
  std::vector<TradeEvent> recent_trades(const Ticker& ticker, std::uint32_t max_ret_num) const;
  // The one-minute bars that overlap [start, end) as probe bars: the
  // split-adjusted minute history (all hours, the contract's zone) from the
  // UTC day of `start` through the UTC day of `end`, cut to the window. A
  // history the gateway answers as empty gives none. Errors: "Futu probe
  // window must satisfy start < end ({start}..{end})", get_ticker_data's.
  std::vector<ReplayProbeBar> fetch_execution_probe_bars(const Ticker& ticker, UtcDateTime start,
                                                         UtcDateTime end) const;

  // ---- live
  std::size_t live_request_count() const;

  // ---- DataProvider
  SharedTickerData get_ticker_data(const DataRequest& request) const override;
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
  std::vector<BrokerExecution> get_executions() const override;
  std::string place_order(const OrderRequest& request) const override;
  void cancel_order(const std::string& order_id) const override;
  std::string amend_order(const std::string& order_id, const OrderRequest& request) const override;
  double price_increment(const Ticker& ticker, double price) const override;
  bool supports_protective_oca() const noexcept override;
  bool supports_execution_reconciliation() const noexcept override;
  bool manages_bracket_children() const noexcept override;
  std::vector<std::string> place_bracket(const BracketPlan& plan) const override;
  BrokerAccountSnapshot account_snapshot() const override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zir
