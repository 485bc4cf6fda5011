// FutuDataProvider: construction, the trading account, the unlock before
// order operations, the gateway's clock and accounts, recent trade ticks,
// and the interface answers that need no bridge.
#include "zir/bridge/futu/futu_data_provider.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/codec/utf8.h"
#include "common/http/url.h"
#include "common/process/thread_join.h"
#include "zir/bridge/futu/futu_provider_state.h"
#include "zir/bridge/futu/futu_replies.h"
#include "zir/bridge/payload_values.h"
#include "zir/bridge/text_frames.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/request_ids.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

// Reads the account and unlock settings, and turns each gateway operation into one round trip over
// the shared link. Operations that talk to the gateway draw a fresh request id, build the command
// with it, hand the same id to the link to match the reply, and parse what comes back. The link,
// cache, lists, account and clock live in one State; the account, the clock and the live requests
// each have their own mutex. An account set in code wins over the environment, which is otherwise
// read again on each use.
[[noreturn]] void provider_error(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// Returns the path so that it can sit in a constructor's initialiser list. A folder that already
// exists is no error; a failure leaves as an InterpreterError, not as a filesystem exception.
std::filesystem::path made_cache_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) provider_error(error.message());
  return dir;
}

// A setting's value, or nothing when it is unset or not UTF-8 text.
std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !quenlor::codec::is_valid_utf8(value)) return std::nullopt;
  // Copied at once, because the pointer from getenv may stop being valid when the environment
  // changes.
  return std::string(value);
}

constexpr std::string_view kNoAccount = "Futu trade account is not configured (set --futu-acc-id or ZIR_FUTU_ACC_ID)";

std::uint64_t account_id_setting() {
  std::optional<std::string> text = setting("ZIR_FUTU_ACC_ID");
  // The second name is consulted only when the first yields no text. A first value that is present
  // but unusable, such as "12a", ends in the error below and does not fall back.
  if (!text) text = setting("FUTU_ACC_ID");
  if (!text) provider_error(std::string(kNoAccount));
  const std::optional<std::uint64_t> id = parse_futu_account_id(*text);
  if (!id) provider_error(std::string(kNoAccount));
  return *id;
}

// Unset and unknown names both give 2. " cnsz " is trimmed and upper-cased to "CNSZ" and gives 3,
// the same as "CNSH", since both mainland markets share one trade market.
std::uint8_t trade_market_setting() {
  const std::optional<std::string> text = setting("ZIR_FUTU_TRD_MARKET");
  if (!text) return 2;
  const std::string name = instruments_text::ascii_upper(bridge::trim_unicode_space(*text));
  if (name == "HK") return 1;
  if (name == "CN" || name == "CNSH" || name == "CNSZ") return 3;
  if (name == "SG") return 6;
  if (name == "JP") return 15;
  return 2;
}

std::uint8_t trade_env_setting() {
  const std::optional<std::string> text = setting("ZIR_FUTU_TRD_ENV");
  if (!text) return 1;
  // Unset has already meant the real account, so this decides only for given text: "REAL" gives 1,
  // while "live" gives 0 and so the simulated account.
  return instruments_text::equals_ignoring_ascii_case(*text, "real") ? 1 : 0;
}

bool remote_unlock_allowed() {
  const std::optional<std::string> value = setting("QUENLOR_FUTU_ALLOW_REMOTE_HOST");
  // Only "1" counts, with or without surrounding white space; "true" or "yes" leaves the refusal
  // in place.
  return value && bridge::trim_unicode_space(*value) == "1";
}

}  // namespace

std::optional<std::uint64_t> parse_futu_account_id(std::string_view text) noexcept {
  const std::optional<std::uint64_t> id = parse_decimal_u64(bridge::trim_unicode_space(text));
  if (!id || *id == 0) return std::nullopt;
  return id;
}

FutuLiveRequest::~FutuLiveRequest() {
  // The flag must go up before the join, or the join would wait for a reader that was never told
  // to end.
  stop->store(true);
  quenlor::process::join_unless_self(reader);
}

// Members are initialised in declaration order, so cache_dir must stay declared ahead of cache in
// State: the folder has to exist before the cache opens on it.
FutuDataProvider::State::State(std::filesystem::path dir) : cache_dir(made_cache_dir(dir)), cache(cache_dir) {}

FutuDataProvider::FutuDataProvider(const std::filesystem::path& cache_dir) : state_(std::make_unique<State>(cache_dir)) {}

FutuDataProvider::~FutuDataProvider() {
  // Stop every reader first, then wait for them together.
  std::unordered_map<LiveSubscriptionKey, std::unique_ptr<FutuLiveRequest>> requests;
  {
    std::lock_guard guard(state_->live_mutex);
    // The requests are moved out under the lock and joined after its release, so a reader that
    // needs live_mutex on its way out cannot deadlock with this thread.
    requests.swap(state_->live_requests);
  }
  for (auto& [key, request] : requests) request->stop->store(true);
  // Destroying the requests joins their readers here, while state_ still exists for them. As all
  // flags are already up, the waits overlap: three readers that each need 200 ms take about 200
  // ms, not 600.
  requests.clear();
}

// ---- set-up and connection

void FutuDataProvider::with_connection(std::string host, std::uint16_t pub_port, std::uint16_t cmd_port,
                                       std::string token) {
  state_->link.with_connection(std::move(host), pub_port, cmd_port, std::move(token));
}

void FutuDataProvider::with_trade_account(std::uint64_t acc_id, FutuMarket market, std::uint8_t trd_env) {
  std::lock_guard guard(state_->config_mutex);
  // Stores the trade market, not the quote market: CNSH becomes 3 here, although its quote number
  // is 21.
  state_->trade_config = FutuTradeConfig{acc_id, futu_trd_market(market), trd_env};
}

void FutuDataProvider::set_monotonic_clock(std::shared_ptr<const MonotonicClock> clock) {
  std::lock_guard guard(state_->clock_mutex);
  state_->clock = std::move(clock);
}

// Hands out a shared copy taken under the lock, so a caller's clock stays alive even if another
// thread replaces it meanwhile.
std::shared_ptr<const MonotonicClock> FutuDataProvider::State::monotonic() const {
  std::lock_guard guard(clock_mutex);
  return clock;
}

bool FutuDataProvider::is_connected() const { return state_->link.is_connected(); }

FutuBridgeLink& FutuDataProvider::link() const noexcept { return state_->link; }

void FutuDataProvider::load_index(const MarketIndex& index, std::vector<Ticker> tickers) {
  state_->lists.load_index(index, std::move(tickers));
}

void FutuDataProvider::load_watchlist(const std::string& name, std::vector<Ticker> tickers) {
  state_->lists.load_watchlist(name, std::move(tickers));
}

// ---- account and time

FutuTradeConfig FutuDataProvider::configured_trade_config() const {
  {
    std::lock_guard guard(state_->config_mutex);
    // A configured account is returned whole and never mixed with environment values. The inner
    // block frees the mutex before the environment is read.
    if (state_->trade_config) return *state_->trade_config;
  }
  FutuTradeConfig config;
  // Throws when no usable id is set; the market and environment, by contrast, have defaults.
  config.acc_id = account_id_setting();
  config.trd_market = trade_market_setting();
  config.trd_env = trade_env_setting();
  return config;
}

void FutuDataProvider::unlock_trade_if_required(const FutuTradeConfig& config, std::string_view purpose) const {
  // Only 0 skips the unlock; any other value is treated as a real account.
  if (config.trd_env == 0) return;
  const std::optional<std::string> digest = setting("ZIR_FUTU_UNLOCK_PWD_MD5");
  // A view into digest, which must therefore outlive the building of the command below. A missing
  // digest and one of white space alone meet the same refusal.
  const std::string_view trimmed = digest ? bridge::trim_unicode_space(*digest) : std::string_view();
  if (trimmed.empty()) {
    provider_error("Futu live " + std::string(purpose) + " requires ZIR_FUTU_UNLOCK_PWD_MD5 for UnlockTrade");
  }
  // The digest unlocks the real account: it goes only to a bridge on this
  // machine unless the owner allows another host.
  const std::string host = state_->link.endpoint().host;
  if (!quenlor::http::is_loopback_host(host) && !remote_unlock_allowed()) {
    provider_error("Futu UnlockTrade refused: bridge host '" + host +
                   "' is not a loopback address; set QUENLOR_FUTU_ALLOW_REMOTE_HOST=1 to allow it");
  }
  const std::int32_t req_id = next_live_req_id();
  (void)state_->link.run_trade_json_command(build_futu_unlock_trade_command(req_id, trimmed), req_id, "UnlockTrade");
}

std::vector<FutuTradeAccount> FutuDataProvider::trade_accounts() const {
  const std::int32_t req_id = next_live_req_id();
  const quenlor::codec::JsonValue data =
      state_->link.run_trade_json_command(build_futu_get_acc_list_command(req_id), req_id, "GetAccList");
  return parse_futu_trade_accounts(data);
}

UtcDateTime FutuDataProvider::sync_live_time() const {
  const std::int32_t req_id = next_live_req_id();
  const std::string reply = state_->link.run_futu_sync_cmd(req_id, build_get_global_state_command(req_id),
                                                           kFutuDefaultReplyMs);
  return parse_futu_global_state_time(reply);
}

UtcDateTime FutuDataProvider::sync_time() {
  // The gateway is asked before the cached clock is replaced, so a failed round trip leaves the
  // earlier clock in place.
  const UtcDateTime time = sync_live_time();
  state_->link.set_clock_cache(LiveClock::synced(time, state_->monotonic()));
  return time;
}

// ---- replay

std::vector<TradeEvent> FutuDataProvider::recent_trades(const Ticker& ticker, std::uint32_t max_ret_num) const {
  // Resolved first, so a ticker that is not a Futu security is refused before a request id is
  // drawn or anything is sent.
  const std::uint8_t market = futu_market(ticker);
  const std::int32_t req_id = next_live_req_id();
  const FutuCommand command = build_get_ticker_command(req_id, market, futu_code(ticker), max_ret_num);
  const std::string reply = state_->link.run_futu_sync_cmd(req_id, command, kFutuTradeReplyMs);
  return parse_futu_get_ticker_trades(reply, ticker);
}

// ---- interface answers that need no bridge

std::vector<Ticker> FutuDataProvider::get_index_tickers(const MarketIndex& index) const {
  return state_->lists.index_tickers(index);
}

std::vector<Ticker> FutuDataProvider::get_watchlist_tickers(const std::string& name) const {
  return state_->lists.watchlist_tickers(name);
}

std::pair<UtcDateTime, UtcDateTime> FutuDataProvider::get_ticker_date_range(const Ticker& ticker) const {
  return cached_date_range(state_->cache, kFutuProviderId, futu_contract_unique_id(ticker), ticker);
}

// Speaks of the cache only: false does not mean the gateway lacks the series, and get_ticker_data
// may still fetch it.
bool FutuDataProvider::has_ticker_data(const Ticker& ticker, BarSize bar_size) const {
  return state_->cache.provider_symbol_has_bar_size(kFutuProviderId, futu_contract_unique_id(ticker), bar_size);
}

std::vector<MarketIndex> FutuDataProvider::get_available_indices() const noexcept { return state_->lists.indices(); }

std::vector<std::string> FutuDataProvider::get_available_watchlists() const noexcept {
  return state_->lists.watchlists();
}

// The feed is this same object, so the pointer lives only as long as the provider and must not be
// deleted by the caller. The cast is needed because the interface asks a const method for a
// mutable feed.
DataFeed* FutuDataProvider::as_live_feed() const noexcept { return const_cast<FutuDataProvider*>(this); }

Brokerage* FutuDataProvider::as_brokerage() const noexcept { return const_cast<FutuDataProvider*>(this); }

// One minute is the shortest k-line that futu_kl_type and futu_sub_type can name.
std::chrono::nanoseconds FutuDataProvider::native_subdaily_period() const noexcept { return std::chrono::seconds(60); }

// The three capability questions share one test: a configured real account
// (the bridge's bracket emulation and fill reports need one).
bool FutuDataProvider::supports_protective_oca() const noexcept {
  try {
    // Throws when no account is configured. The function is noexcept, so without the catch that
    // would end the program; here it simply means no support.
    return configured_trade_config().trd_env == 1;
  } catch (...) {
    return false;
  }
}

bool FutuDataProvider::supports_execution_reconciliation() const noexcept { return supports_protective_oca(); }

bool FutuDataProvider::manages_bracket_children() const noexcept { return supports_protective_oca(); }

}  // namespace zir
