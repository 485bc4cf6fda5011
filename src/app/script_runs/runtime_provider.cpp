/*
 * Picks the market data source of a run from its provider id. The futu and tws ids yield another
 * shared handle to a bridge the application state already holds, and any other id builds a new
 * Vesko client for this one call. The bridge path asks for no sign-in, while the Vesko path awaits
 * the user's context first and then hands its token and email to the client. The two parsers at
 * the end work on text alone and touch no state.
 */
#include "app/script_runs/runtime_provider.h"

#include <system_error>

#include "app/account/auth_manager.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/history/vesko_data_provider.h"

namespace quenlor::app {

std::filesystem::path shared_zir_cache_dir() {
  if (const auto home = files::home_directory()) return *home / ".quenlor" / "zir_data";
  std::error_code ec;
  const auto here = std::filesystem::current_path(ec);
  // A working folder that has been removed or cannot be read sets ec instead of throwing, and the
  // relative "." stands in for it.
  return (ec ? std::filesystem::path(".") : here) / ".quenlor" / "zir_data";
}

namespace {

// Another handle to a bridge's provider; the slot held only for the copy.
template <class Provider>
boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> bridge_provider(AsyncLocked<std::shared_ptr<Provider>>& slot,
                                                                           const char* missing) {
  std::shared_ptr<Provider> provider;
  {
    // The inner block ends the lock before the null check, so neither the throw nor the caller's
    // use of the provider happens while the slot is held.
    auto held = co_await slot.lock();
    provider = *held;
  }
  if (!provider) throw AppError(missing);
  co_return provider;
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> build_runtime_data_provider(
    AppState& state, std::string provider, std::vector<std::string> tickers,
    std::optional<std::string> watchlist_name) {
  if (provider.size() == 4 && ascii_iequals(provider, "futu")) {
    co_return co_await bridge_provider(state.futu_provider, "Futu provider not available; start Futu OpenD first");
  }
  if (provider.size() == 3 && ascii_iequals(provider, "tws")) {
    co_return co_await bridge_provider(state.tws_provider, "TWS provider not available");
  }
  const auto cache_dir = shared_zir_cache_dir();
  if (!state.auth) throw AppError("Unauthenticated: no access token");
  const AuthContext context = co_await state.auth->require_context();
  std::shared_ptr<zir::VeskoDataProvider> vesko;
  try {
    vesko = std::make_shared<zir::VeskoDataProvider>(cache_dir);
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  vesko->with_auth(context.access_token, context.email);
  // With no tickers nothing is loaded, even when a watchlist name was given.
  if (!tickers.empty()) vesko->load_watchlist(watchlist_name.value_or(std::string(kDefaultWatchlistName)), tickers);
  co_return vesko;
}

zir::FutuMarket parse_futu_market(std::optional<std::string_view> text) {
  if (!text) return zir::FutuMarket::US;
  // An empty text is not the same as an absent one: it matches no code and ends in the error,
  // while " cn_sh " becomes "CN_SH" and gives CNSH.
  const std::string code = ascii_upper(codec::trim_unicode_white_space(*text));
  if (code == "HK") return zir::FutuMarket::HK;
  if (code == "US") return zir::FutuMarket::US;
  if (code == "SH" || code == "CNSH" || code == "CN_SH") return zir::FutuMarket::CNSH;
  if (code == "SZ" || code == "CNSZ" || code == "CN_SZ") return zir::FutuMarket::CNSZ;
  if (code == "SG") return zir::FutuMarket::SG;
  if (code == "JP") return zir::FutuMarket::JP;
  throw AppError("Invalid Futu trade market: " + code);
}

bool symbol_list_has_hk_symbol(const std::vector<std::string>& symbols) noexcept {
  for (const auto& symbol : symbols) {
    const std::string_view s = codec::trim_unicode_white_space(symbol);
    // Keeps size() - 3 from wrapping below zero; a bare ".HK" is long enough and counts as a
    // match.
    if (s.size() < 3) continue;
    if (ascii_iequals(s.substr(s.size() - 3), ".HK") || ascii_iequals(s.substr(0, 3), "HK.")) return true;
  }
  return false;
}

}  // namespace quenlor::app
