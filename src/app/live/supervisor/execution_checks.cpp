/*
 * Decides whether a live run may start or be armed next to the sessions already trading, and finds
 * the script and broker provider it runs with. The registry checks first copy the armed, active
 * sessions into plain views, then compare providers, accounts and tickers on those copies, with
 * the registry lock released. A refusal is thrown as an AppError whose text is meant for the user.
 * Resolving a provider also sets the trade account on the one object all sessions share, so the
 * account check has to pass before that call. The declared universe becomes ticker texts here, and
 * the overlap check compares such texts exactly.
 */
#include "app/live/supervisor/execution_checks.h"

#include <array>
#include <limits>
#include <set>

#include "app/live/supervisor/live_params.h"
#include "app/live/supervisor/session_registry.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/scripts/scripts.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace {

using codec::json_member;
using codec::JsonValue;

// The form in which accounts are compared: " DU12 " and "du12" both give "du12", while a blank
// text gives none and so equals a missing account.
std::optional<std::string> target_account(const std::optional<std::string>& account) {
  if (!account) return std::nullopt;
  const std::string_view trimmed = codec::trim_unicode_white_space(*account);
  if (trimmed.empty()) return std::nullopt;
  return ascii_lower(trimmed);
}

// For message texts only. The account goes in as given, neither trimmed nor lowered, so these
// texts must not be used to compare targets.
std::string account_or_default(const std::optional<std::string>& account) {
  return account ? *account : std::string("default");
}

std::string connector_text(std::string_view provider, const std::optional<std::string>& other_account) {
  return "provider '" + std::string(provider) + "' is already executing through account '" +
         account_or_default(other_account) + "'; the shared connector supports one active account at a time";
}

// The views of the armed, active sessions other than `run_id`.
boost::asio::awaitable<std::vector<UniverseSessionView>> armed_active_views(const std::string& run_id) {
  std::vector<UniverseSessionView> out;
  auto& registry = live_sessions();
  // The read lock is held for the whole walk, including the waits for each session's status,
  // because the loop keeps references into the registry. A task that waits for the registry's
  // write lock while holding a status lock would therefore deadlock with this walk.
  auto held = co_await registry.lock.read();
  for (const auto& entry : registry.sessions) {
    const LiveStrategySession& session = *entry.second;
    // The atomic armed flag is tested first, so the status lock is not taken for sessions that are
    // out anyway. An empty run_id excludes no session that has an id.
    if (session.run_id == run_id || !session.shared->armed.load()) continue;
    bool active = false;
    {
      // The inner scope gives the status lock back before the view is built and before the next
      // session is looked at.
      auto status = co_await session.shared->status.lock();
      active = is_active(*status);
    }
    if (!active) continue;
    // Copies, not references: the caller reads the views after the registry lock is gone, when a
    // session may already have been removed.
    out.push_back({session.run_id, session.label, session.provider, session.account, session.tickers});
  }
  co_return out;
}

}  // namespace

// Takes the whole text or nothing: one optional '+', then digits to the end. Spaces are not
// skipped, so a caller with padded text trims it first. A lone "+" gives none.
std::optional<std::uint64_t> parse_account_id(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the unsigned product would wrap silently. The maximum is
    // 18446744073709551615: with 1844674407370955161 read so far, a next digit 5 gives the bound
    // 1844674407370955161 and passes, while 6 gives 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Two missing accounts match each other, but a missing account and a named one are different
// targets, even on the same provider.
bool same_execution_target(std::string_view provider_a, const std::optional<std::string>& account_a,
                           std::string_view provider_b, const std::optional<std::string>& account_b) {
  if (!ascii_iequals(provider_a, provider_b)) return false;
  return target_account(account_a) == target_account(account_b);
}

// Reports the first session that overlaps and looks no further. The shared tickers are listed in
// that session's order: symbols A, B, C against a session holding C, X, A give "C, A". Tickers are
// compared as exact text, case included, so both sides must be written in the same form. Sessions
// on another target are passed over, even when they hold the same tickers.
std::optional<std::string> scoped_universe_conflict_error(std::string_view provider,
                                                          const std::optional<std::string>& account,
                                                          const std::vector<std::string>& symbols,
                                                          const std::vector<UniverseSessionView>& sessions) {
  const std::set<std::string, std::less<>> mine(symbols.begin(), symbols.end());
  for (const auto& session : sessions) {
    if (!same_execution_target(provider, account, session.provider, session.account)) continue;
    std::string overlap;
    for (const auto& ticker : session.tickers) {
      if (!mine.contains(ticker)) continue;
      if (!overlap.empty()) overlap += ", ";
      overlap += ticker;
    }
    if (overlap.empty()) continue;
    return "ticker-universe conflict: " + overlap + " already owned by running strategy '" + session.label +
           "' (run_id=" + session.run_id +
           "). Disarm/flatten that strategy first, or re-scope this one to non-overlapping tickers.";
  }
  return std::nullopt;
}

// A bound watchlist takes precedence and there is no fallback from it: if it yields no symbols the
// call throws, even when the config also lists explicit tickers. Otherwise a run could trade a
// different universe from the one its config names. A blank or non-string id counts as not bound.
std::vector<std::string> declared_candidate_symbols_from_ds_cfg(const JsonValue& cfg,
                                                                const std::optional<std::vector<std::string>>& watchlist) {
  if (const JsonValue* id = json_member(cfg, "watchlistId"); id != nullptr && id->is_string()) {
    const std::string_view trimmed = codec::trim_unicode_white_space(id->get_ref<const std::string&>());
    if (!trimmed.empty()) {
      if (watchlist && !watchlist->empty()) return *watchlist;
      throw AppError("ticker-universe unavailable: watchlist '" + std::string(trimmed) +
                     "' resolved to no candidate symbols. Live trading requires a declared maximal candidate set; "
                     "pin the strategy to an explicit ticker list before going live.");
    }
  }
  auto explicit_symbols = explicit_ticker_symbols_from_ds_cfg(cfg);
  if (!explicit_symbols.empty()) return explicit_symbols;
  throw AppError(
      "ticker-universe unavailable: live trading requires a declared maximal candidate set (explicit tickers[] or a "
      "bound watchlistId). Unbounded dynamic universes must be pinned before going live.");
}

// The id is tested here exactly as in declared_candidate_symbols_from_ds_cfg, and the two tests
// must stay alike: if that one saw an id this one had skipped, it would get no watchlist and
// report it as empty.
std::vector<std::string> resolve_declared_ticker_universe(const App& app, std::string_view provider, const JsonValue& cfg) {
  std::optional<std::vector<std::string>> watchlist;
  if (const JsonValue* id = json_member(cfg, "watchlistId"); id != nullptr && id->is_string()) {
    const std::string_view trimmed = codec::trim_unicode_white_space(id->get_ref<const std::string&>());
    if (!trimmed.empty()) watchlist = watchlist_id_to_ticker_symbols(app, trimmed);
  }
  const std::vector<std::string> candidates = declared_candidate_symbols_from_ds_cfg(cfg, watchlist);
  std::vector<zir::Ticker> resolved;
  try {
    resolved = zir::toolserver::resolve_tickers_for_provider(provider, candidates);
  } catch (const AppError&) {
    // An AppError passes through with its own type and text; the handler below turns other
    // standard exceptions from the resolution into AppErrors with the same text. This handler must
    // stay first.
    throw;
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  std::vector<std::string> out;
  out.reserve(resolved.size());
  for (const zir::Ticker& ticker : resolved) out.push_back(ticker.to_string());
  return out;
}

// Modes other than Live pass without an account. In Live, a missing account and one made of white
// space fail alike.
void validate_execution_account(std::string_view provider, zir::ExecutionMode mode,
                                const std::optional<std::string>& account) {
  if (mode != zir::ExecutionMode::Live) return;
  const std::string_view trimmed = account ? codec::trim_unicode_white_space(*account) : std::string_view();
  if (trimmed.empty()) throw AppError("Live requires an explicit executable broker account");
  // A masked label such as "12****89" stops the parse at the first '*', so it is refused here
  // rather than being taken for an id. The trimmed text is parsed, as the parser does not skip
  // spaces.
  if (ascii_iequals(provider, "futu") && !parse_account_id(trimmed)) {
    throw AppError("Futu Live requires the numeric executable acc_id, not a masked account label");
  }
}

void validate_live_accounting_provider(std::string_view provider, zir::ExecutionMode mode) {
  if (mode == zir::ExecutionMode::Live && ascii_iequals(provider, "futu")) {
    throw AppError(
        "Futu Live is unavailable: the broker bridge does not yet return execution commission amounts/currencies. "
        "Use PaperLive with modeled ZIR commissions.");
  }
}

// Throws at the first armed session of this provider that trades through another account; sessions
// of other providers don't matter. The arguments come by value because the coroutine suspends on
// locks, and a caller's temporaries could be gone when it resumes.
boost::asio::awaitable<void> check_provider_account_compatibility(std::string run_id, std::string provider,
                                                                  std::optional<std::string> account) {
  const auto views = co_await armed_active_views(run_id);
  for (const auto& view : views) {
    if (!ascii_iequals(view.provider, provider)) continue;
    if (!same_execution_target(view.provider, view.account, provider, account)) {
      throw AppError(connector_text(provider, view.account));
    }
  }
}

boost::asio::awaitable<void> check_ticker_universe_exclusivity(std::string run_id, std::string provider,
                                                               std::optional<std::string> account,
                                                               std::vector<std::string> symbols) {
  const auto views = co_await armed_active_views(run_id);
  // The helper's text names the other session; the target of the refused run is added here, with
  // the provider as the caller spelled it. The symbols must already be in the form the sessions'
  // tickers have.
  if (auto conflict = scoped_universe_conflict_error(provider, account, symbols, views)) {
    throw AppError(*conflict + " Execution target: " + provider + " / " + account_or_default(account) + ".");
  }
}

// The prefix counts only at the very start and in lower case: " script:x" and "Script:x" are
// returned unchanged as script text. In "script: foo " the name is "foo".
boost::asio::awaitable<std::string> resolve_live_script(AppState& state, std::string source) {
  constexpr std::string_view kPrefix = "script:";
  if (!source.starts_with(kPrefix)) co_return source;
  const std::string name(codec::trim_unicode_white_space(std::string_view(source).substr(kPrefix.size())));
  if (name.empty()) throw AppError("script reference is empty (expected script:<name>)");
  // The guard lives until the function returns, so the library stays locked during the lookup and
  // cannot be swapped between the null test and its use.
  auto scripts = co_await state.zir_scripts.lock();
  if (!*scripts) throw AppError("ZIR scripts not initialized");
  try {
    co_return (*scripts)->get(name);
  } catch (const std::exception&) {
    throw AppError("ZIR script not found: " + name);
  }
}

boost::asio::awaitable<std::shared_ptr<zir::TWSDataProvider>> attached_tws_provider(AppState& state) {
  std::shared_ptr<zir::TWSDataProvider> tws;
  {
    auto slot = co_await state.tws_provider.lock();
    tws = *slot;
  }
  // Resets this function's own pointer; the slot keeps its provider, which is returned again once
  // a command socket is there. The test runs after the slot's lock is released, on the copy that
  // keeps the object alive.
  if (tws && !tws->link().has_command_socket()) tws.reset();
  co_return tws;
}

boost::asio::awaitable<std::shared_ptr<zir::FutuDataProvider>> attached_futu_provider(AppState& state) {
  std::shared_ptr<zir::FutuDataProvider> futu;
  {
    auto slot = co_await state.futu_provider.lock();
    futu = *slot;
  }
  // The Futu link's is_connected is the same plain look at its command
  // socket (no round trip).
  if (futu && !futu->is_connected()) futu.reset();
  co_return futu;
}

// With no usable account, the shared provider is returned with whatever account it already has.
// With one, the compatibility check runs first: it throws before with_trade_account is reached, so
// a refused start leaves the other sessions' account as it was.
boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> resolve_live_provider(
    AppState& state, std::string provider, JsonValue settings, std::optional<std::string> trade_account) {
  if (provider.size() == 3 && ascii_iequals(provider, "tws")) {
    std::shared_ptr<zir::TWSDataProvider> tws = co_await attached_tws_provider(state);
    if (!tws) throw AppError("TWS provider not available; start the twslink first");
    if (trade_account) {
      const std::string_view account = codec::trim_unicode_white_space(*trade_account);
      if (!account.empty()) {
        // The empty run id leaves no identified session out, so the caller's own session counts
        // too if it is armed. That is harmless when it uses this same account, and refuses moving
        // it to another.
        co_await check_provider_account_compatibility("", provider, std::string(account));
        tws->with_trade_account(account);
      }
    }
    co_return tws;
  }
  if (provider.size() == 4 && ascii_iequals(provider, "futu")) {
    std::shared_ptr<zir::FutuDataProvider> futu = co_await attached_futu_provider(state);
    if (!futu) throw AppError("Futu provider not available; start the Futu service first");
    static constexpr std::array<std::string_view, 3> kAccId = {"futuAccId", "futu_acc_id", "accountId"};
    static constexpr std::array<std::string_view, 3> kMarket = {"futuTradeMarket", "futu_trd_market", "futuMarket"};
    static constexpr std::array<std::string_view, 2> kReal = {"futuReal", "futu_real"};
    // An id in the settings takes precedence; trade_account is parsed only when they give none.
    // The compatibility check below then uses the chosen id as decimal text, not the trade_account
    // as it was passed.
    std::optional<std::uint64_t> acc_id = cfg_u64(settings, kAccId);
    if (!acc_id && trade_account) acc_id = parse_account_id(*trade_account);
    if (!acc_id) co_return futu;
    const zir::FutuMarket market = parse_futu_market(cfg_str(settings, kMarket));
    const bool real = cfg_bool(settings, kReal, true);
    co_await check_provider_account_compatibility("", provider, std::to_string(*acc_id));
    futu->with_trade_account(*acc_id, market, real ? 1 : 0);
    co_return futu;
  }
  throw AppError("Provider '" + provider + "' does not support live mode (use tws or futu)");
}

// The presence tests stand before the dereferences, and && stops at the first failure, so a
// missing port is never read. Ports 5000 and 5001 of a running bridge pass; 5000 twice does not.
bool bridge_ports_usable(bool running, std::optional<std::uint16_t> pub, std::optional<std::uint16_t> cmd) noexcept {
  return running && pub && cmd && *pub != 0 && *cmd != 0 && *pub != *cmd;
}

namespace {

// A copy of the slot's value, its lock held only for the copy.
template <class T>
boost::asio::awaitable<T> slot_value(AsyncLocked<T>& slot) {
  auto held = co_await slot.lock();
  co_return *held;
}

// Running here means that the slot holds a child; the process itself is not asked.
boost::asio::awaitable<bool> child_running(AsyncLocked<std::optional<process::Child>>& slot) {
  auto held = co_await slot.lock();
  co_return held->has_value();
}

}  // namespace

boost::asio::awaitable<BridgeAvailability> broker_bridge_availability(AppState& state) {
  // Each lock is taken and released before the next.
  const bool tws_running = co_await child_running(state.tws_child);
  // The values are read one after another, not as one snapshot. A bridge whose child is recorded
  // before its ports shows as not usable until both ports are there.
  const auto tws_pub = co_await slot_value(state.tws_pub_port);
  const auto tws_cmd = co_await slot_value(state.tws_cmd_port);
  const bool futu_running = co_await child_running(state.futu_child);
  const auto futu_pub = co_await slot_value(state.futu_pub_port);
  const auto futu_cmd = co_await slot_value(state.futu_cmd_port);
  co_return BridgeAvailability{bridge_ports_usable(tws_running, tws_pub, tws_cmd),
                               bridge_ports_usable(futu_running, futu_pub, futu_cmd)};
}

}  // namespace quenlor::app
