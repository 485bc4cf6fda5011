/*
 * Supplies credentials and builds the providers that depend on them. Both coroutines start from
 * the sign-in manager's context, so a sign-in failure ends them before a provider exists. The
 * wrapping function layers a roll-calendar loader and a symbol resolver over a broker's provider,
 * and falls back to the bare provider when the loader cannot be built.
 */
#include "app/financial/providers.h"

#include <exception>
#include <string>
#include <system_error>

#include "app/account/auth_manager.h"
#include "app/shell/app_error.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/history/econ_calendar.h"
#include "zir/history/vesko_data_provider.h"
#include "zir/instruments/continuous_futures.h"
#include "zir/instruments/roll_calendar.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app::financial {

boost::asio::awaitable<Credentials> current_vesko_auth_headers(AuthManager& auth) {
  const AuthContext context = co_await auth.require_context();
  co_return Credentials{context.access_token, context.email};
}

boost::asio::awaitable<std::shared_ptr<zir::VeskoDataProvider>> build_vesko_data_provider(
    AuthManager& auth, std::filesystem::path cache_dir) {
  Credentials credentials = co_await current_vesko_auth_headers(auth);
  std::shared_ptr<zir::VeskoDataProvider> provider;
  // Whatever the provider's construction or set-up throws leaves here as an AppError with the same
  // text.
  try {
    provider = std::make_shared<zir::VeskoDataProvider>(cache_dir);
    provider->with_auth(std::move(credentials.access_token), std::move(credentials.email));
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  co_return provider;
}

std::filesystem::path roll_calendar_cache_dir(const std::optional<std::filesystem::path>& home) {
  std::filesystem::path base;
  if (home) {
    base = *home;
  } else if (auto user_home = files::home_directory()) {
    base = *user_home;
  } else {
    // The error_code overload reports a deleted or unreadable working folder without throwing, so
    // a path is still returned.
    std::error_code failed;
    base = std::filesystem::current_path(failed);
    if (failed) base = ".";
  }
  return base / ".quenlor" / "zir_data" / "futures" / "roll-calendar";
}

std::shared_ptr<zir::DataProvider> wrap_continuous_futures_provider(
    std::shared_ptr<zir::DataProvider> provider, std::string_view provider_id,
    const std::optional<Credentials>& credentials, const std::optional<std::filesystem::path>& home) {
  // Comes before the id test, so the calendar gets its credentials even when the provider is
  // returned unwrapped.
  if (credentials) zir::set_econ_calendar_auth(credentials->access_token, credentials->email);
  if (provider_id != "tws" && provider_id != "futu") return provider;
  // The resolver below outlives this call, while provider_id only views the caller's text, so the
  // closure needs its own copy.
  const std::string source(provider_id);
  std::shared_ptr<zir::RollCalendarLoader> loader;
  try {
    loader = std::make_shared<zir::RollCalendarLoader>(roll_calendar_cache_dir(home));
  } catch (const std::exception& e) {
    log::warn(std::string("continuous futures stitching disabled (") + e.what() +
              "); `=C0` tracks the front-month mirror");
    return provider;
  }
  // Must precede the next step, after which the loader is held only as a pointer to const.
  if (credentials) loader->with_auth(credentials->access_token, credentials->email);
  zir::ContinuousFuturesProvider::LoaderOrFailure held = std::shared_ptr<const zir::RollCalendarLoader>(std::move(loader));
  return std::make_shared<zir::ContinuousFuturesProvider>(
      std::move(held), std::move(provider), zir::ContractResolver([source](const std::string& symbol) {
        return zir::toolserver::resolve_ticker_for_provider(source, symbol);
      }));
}

}  // namespace quenlor::app::financial
