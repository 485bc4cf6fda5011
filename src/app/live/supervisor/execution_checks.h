#pragma once
// The checks a start or arm makes on the session's universe and account
// before committing it, and the resolution of a live run's script and its
// shared broker provider.
//
// An execution target is a provider (ASCII case ignored) and an optional
// account (trimmed, ASCII case ignored, blank = none). One connector serves
// one account at a time, so an armed, active session on another account of
// the same provider refuses the start:
//   "provider '{p}' is already executing through account '{a|default}'; the shared connector supports one active account at a time"
// and two sessions on one target may not own a ticker both:
//   "ticker-universe conflict: {overlap} already owned by running strategy '{label}' (run_id={id}). Disarm/flatten that strategy first, or re-scope this one to non-overlapping tickers. Execution target: {p} / {a|default}."
//
// resolve_live_script: "script:NAME" (NAME trimmed) from the library, any
// other text as the script itself:
//   "script reference is empty (expected script:<name>)", "ZIR scripts not initialized", "ZIR script not found: {name}"
// resolve_live_provider: "tws" or "futu" in any ASCII case, untrimmed; the
// trade account is set on the one shared provider, so a resolution that
// would move it away from an account an armed session executes through is
// refused with the connector text above and changes nothing:
//   "Provider '{p}' does not support live mode (use tws or futu)"
//   "TWS provider not available; start the twslink first"
//   "Futu provider not available; start the Futu service first"
// A slot whose provider has no bridge attached (no command socket: neither
// the client settings at start-up nor the bridge control gave it one)
// counts as empty: every broker command through it could only fail.
//
// Errors: AppError with those texts. This header brings in Boost.Asio.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "zir/market/market_enums.h"

namespace zir {
class DataProvider;
class FutuDataProvider;
class TWSDataProvider;
}

namespace quenlor::app {

class App;
struct AppState;

bool same_execution_target(std::string_view provider_a, const std::optional<std::string>& account_a,
                           std::string_view provider_b, const std::optional<std::string>& account_b);

struct UniverseSessionView {
  std::string run_id;
  std::string label;
  std::string provider;
  std::optional<std::string> account;
  std::vector<std::string> tickers;
};

std::optional<std::string> scoped_universe_conflict_error(std::string_view provider,
                                                          const std::optional<std::string>& account,
                                                          const std::vector<std::string>& symbols,
                                                          const std::vector<UniverseSessionView>& sessions);

// The watchlist's symbols when a non-blank "watchlistId" is given (its
// symbols passed in), else the explicit tickers.
std::vector<std::string> declared_candidate_symbols_from_ds_cfg(const codec::JsonValue& cfg,
                                                                const std::optional<std::vector<std::string>>& watchlist);

// The declared universe as the execution provider's ticker texts: the
// watchlist's symbols (a non-blank "watchlistId"), else the explicit
// tickers; the candidates' texts above, or the symbol resolution's.
// Blocking (the watchlist store, the symbol index).
std::vector<std::string> resolve_declared_ticker_universe(const App& app, std::string_view provider,
                                                          const codec::JsonValue& cfg);

void validate_execution_account(std::string_view provider, zir::ExecutionMode mode,
                                const std::optional<std::string>& account);
void validate_live_accounting_provider(std::string_view provider, zir::ExecutionMode mode);

// Against the armed, active sessions of the registry other than `run_id`.
boost::asio::awaitable<void> check_provider_account_compatibility(std::string run_id, std::string provider,
                                                                  std::optional<std::string> account);
boost::asio::awaitable<void> check_ticker_universe_exclusivity(std::string run_id, std::string provider,
                                                               std::optional<std::string> account,
                                                               std::vector<std::string> symbols);

boost::asio::awaitable<std::string> resolve_live_script(AppState& state, std::string source);
boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> resolve_live_provider(
    AppState& state, std::string provider, codec::JsonValue settings, std::optional<std::string> trade_account);

// The provider of a bridge slot when a bridge is attached to it, else none
// (each slot's lock held only for the copy).
boost::asio::awaitable<std::shared_ptr<zir::TWSDataProvider>> attached_tws_provider(AppState& state);
boost::asio::awaitable<std::shared_ptr<zir::FutuDataProvider>> attached_futu_provider(AppState& state);

struct BridgeAvailability {
  bool tws = false;
  bool futu = false;
};
// A bridge is usable when its process runs and its two ports are recorded,
// not 0 and different.
boost::asio::awaitable<BridgeAvailability> broker_bridge_availability(AppState& state);
bool bridge_ports_usable(bool running, std::optional<std::uint16_t> pub, std::optional<std::uint16_t> cmd) noexcept;

// "+123" -> 123; "12a", "", overflow -> none.
std::optional<std::uint64_t> parse_account_id(std::string_view text) noexcept;

}  // namespace quenlor::app
