/*
 * Builds and tears down the provider, holds its connection and account settings, and answers the
 * calls that need neither bar history nor order traffic. These calls work through one State
 * object: commands travel over its link, index and watchlist answers come from its lists, and date
 * ranges come from its cache. Mutexes guard the account and the map of live requests, whose reader
 * threads end with them. History cancellation runs beside this, in a per-thread slot that a scope
 * fills and later restores.
 */
#include "zir/bridge/tws/tws_data_provider.h"

#include <system_error>
#include <thread>

#include "common/process/thread_join.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_provider_state.h"
#include "zir/bridge/tws/tws_replies.h"
#include "zir/bridge/tws/tws_errors.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

std::filesystem::path created_cache_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) tws_runtime(error.message());
  return dir;
}

// Empty unless a scope is open on this thread. A thread started inside the scope has its own empty
// slot, so the flag must be handed to it explicitly.
thread_local std::shared_ptr<std::atomic<bool>> historical_cancellation;

}  // namespace

const std::shared_ptr<std::atomic<bool>>& current_historical_cancellation() noexcept { return historical_cancellation; }

// Scopes nest: with flag A active, opening one for B saves A, and closing it puts A back, even
// when the body throws.
TWSDataProvider::CancellationScope::CancellationScope(std::shared_ptr<std::atomic<bool>> flag)
    : previous_(std::exchange(historical_cancellation, std::move(flag))) {}

TWSDataProvider::CancellationScope::~CancellationScope() { historical_cancellation = std::move(previous_); }

void PendingEndpoint::put(std::string endpoint) {
  std::lock_guard guard(mutex_);
  endpoint_ = std::move(endpoint);
}

std::optional<std::string> PendingEndpoint::take() {
  std::lock_guard guard(mutex_);
  return std::exchange(endpoint_, std::nullopt);
}

// True once the endpoint was taken or the reader has ended, so a waiter does not hang on a reader
// that will never take it.
bool PendingEndpoint::settled() const {
  std::lock_guard guard(mutex_);
  return !endpoint_.has_value() || reader_ended_;
}

void PendingEndpoint::reader_ended() {
  std::lock_guard guard(mutex_);
  reader_ended_ = true;
}

LiveRequest::~LiveRequest() {
  // The flag has to be raised before the join, or the reader would not be told to end and the join
  // could block.
  stop->store(true);
  quenlor::process::join_unless_self(reader);
}

// The folder is made while cache_dir initializes, before the cache opens. This relies on State
// declaring cache_dir ahead of cache, since members initialize in declaration order.
TWSDataProvider::State::State(std::filesystem::path dir) : cache_dir(created_cache_dir(dir)), cache(cache_dir) {}

TWSDataProvider::TWSDataProvider(const std::filesystem::path& cache_dir)
    : state_(std::make_unique<State>(cache_dir)) {}

TWSDataProvider::~TWSDataProvider() {
  // Stop every reader first, then wait for them together.
  std::unordered_map<LiveSubscriptionKey, std::unique_ptr<LiveRequest>> requests;
  {
    // Swapping the map out keeps the lock short: the joins happen in clear(), after live_mutex is
    // released, so a reader that needs it can still finish.
    std::lock_guard guard(state_->live_mutex);
    requests.swap(state_->live_requests);
  }
  // With every flag up first the waits overlap: five readers that each need up to 200 ms end in
  // about 200 ms together, not one second.
  for (auto& [key, request] : requests) request->stop->store(true);
  requests.clear();
}

// ---- set-up and connection

void TWSDataProvider::with_trade_account(std::string_view account) {
  const std::string_view trimmed = bridge::trim_unicode_space(account);
  if (trimmed.empty()) return;
  std::lock_guard guard(state_->account_mutex);
  state_->trade_account = std::string(trimmed);
}

void TWSDataProvider::with_connection(std::string host, std::uint16_t pub_port, std::uint16_t cmd_port,
                                      std::string token) {
  state_->link.with_connection(std::move(host), pub_port, cmd_port, std::move(token));
}

bool TWSDataProvider::is_connected() const { return state_->link.is_connected(); }

void TWSDataProvider::clear_connection() { state_->link.clear_connection(); }

std::uint64_t TWSDataProvider::connection_generation() const noexcept { return state_->link.connection_generation(); }

void TWSDataProvider::load_index(const MarketIndex& index, std::vector<Ticker> tickers) {
  state_->lists.load_index(index, std::move(tickers));
}

void TWSDataProvider::set_live_source(TwsLiveSource source) { state_->live_source.store(source); }

TwsBridgeLink& TWSDataProvider::link() const noexcept { return state_->link; }

// ---- accounts and time

std::optional<std::string> TWSDataProvider::configured_trade_account() const {
  std::lock_guard guard(state_->account_mutex);
  // The zir:: prefix selects the free function; without it the name would find this member.
  return zir::configured_trade_account(state_->trade_account);
}

std::vector<std::string> TWSDataProvider::managed_accounts() const {
  const std::string reply =
      state_->link.run_tws_sync_cmd_blocking(build_req_accounts_command(), 5000, TwsSyncReply::Accounts);
  return parse_managed_accounts(reply);
}

std::string TWSDataProvider::resolve_account() const {
  // A configured account is used without asking the bridge. Otherwise a sole managed account is
  // taken; with two or more the call refuses to choose and lists them in the error.
  if (std::optional<std::string> account = configured_trade_account()) return std::move(*account);
  const std::vector<std::string> accounts = managed_accounts();
  if (accounts.size() == 1) return accounts.front();
  if (accounts.empty()) tws_runtime("TWS account is not configured and no managed accounts were returned");
  std::string listed;
  for (const std::string& account : accounts) {
    if (!listed.empty()) listed += ", ";
    listed += account;
  }
  tws_runtime("TWS account is not configured; accessible accounts are [" + listed + "]");
}

std::string TWSDataProvider::run_tws_sync_cmd(const TwsCommandBytes& command,
                                              std::optional<std::int32_t> timeout_ms) const {
  return state_->link.run_tws_sync_cmd_blocking(command, timeout_ms);
}

UtcDateTime TWSDataProvider::sync_live_time() const {
  // Blocks the caller for the delay the link asks for between time requests, so the command is not
  // sent too early.
  std::this_thread::sleep_for(state_->link.current_time_request_delay());
  const std::string reply =
      state_->link.run_tws_sync_cmd_blocking(build_req_current_time_command(), 5000, TwsSyncReply::CurrentTime);
  return parse_tws_current_time(reply);
}

UtcDateTime TWSDataProvider::sync_time() {
  const UtcDateTime time = sync_live_time();
  // Reached only when the exchange and the parse succeeded; an exception leaves the earlier clock
  // in place.
  state_->link.set_live_clock(LiveClock::synced(time));
  return time;
}

// ---- interface answers that need no bridge

std::vector<Ticker> TWSDataProvider::get_index_tickers(const MarketIndex& index) const {
  return state_->lists.index_tickers(index);
}

std::vector<Ticker> TWSDataProvider::get_watchlist_tickers(const std::string& name) const {
  return state_->lists.watchlist_tickers(name);
}

std::pair<UtcDateTime, UtcDateTime> TWSDataProvider::get_ticker_date_range(const Ticker& ticker) const {
  // The id must be built as in series_for_request, or bars cached under that series would not be
  // found.
  return cached_date_range(state_->cache, kTwsProviderId, get_contract_unique_id(ticker), ticker);
}

bool TWSDataProvider::has_ticker_data(const Ticker& ticker, BarSize bar_size) const {
  return state_->cache.provider_symbol_has_bar_size(kTwsProviderId, get_contract_unique_id(ticker), bar_size);
}

std::vector<MarketIndex> TWSDataProvider::get_available_indices() const noexcept { return state_->lists.indices(); }

std::vector<std::string> TWSDataProvider::get_available_watchlists() const noexcept { return state_->lists.watchlists(); }

// Points at this same object and transfers no ownership, so it is valid only while the provider
// lives.
DataFeed* TWSDataProvider::as_live_feed() const noexcept { return const_cast<TWSDataProvider*>(this); }

Brokerage* TWSDataProvider::as_brokerage() const noexcept { return const_cast<TWSDataProvider*>(this); }

std::chrono::nanoseconds TWSDataProvider::native_subdaily_period() const noexcept { return std::chrono::seconds(5); }

// ---- Brokerage capabilities (the operations are in tws_orders.cpp)

bool TWSDataProvider::supports_protective_oca() const noexcept { return true; }
bool TWSDataProvider::manages_bracket_children() const noexcept { return false; }

}  // namespace zir
