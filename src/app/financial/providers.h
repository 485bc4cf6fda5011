#pragma once
// The data providers and credentials of the financial data commands.
//
//   current_vesko_auth_headers   the signed-in user's (access token, e-mail)
//                                pair, from require_context; its text when
//                                nobody is signed in or the refresh fails
//   build_vesko_data_provider    the data service's provider over a cache
//                                folder, with that pair; nothing is created
//                                when the pair cannot be had
//   wrap_continuous_futures_provider
//                                a broker provider ("tws" or "futu") behind
//                                the continuous-futures stitcher; any other
//                                provider comes back as it is. A pair given
//                                is first published for the economic
//                                calendar. A roll-calendar folder that cannot
//                                be made leaves the provider unwrapped, with
//                                the warning "continuous futures stitching
//                                disabled (...); `=C0` tracks the front-month
//                                mirror".
//
// The data service is the one QUENLOR_DATA_BASE_URL names; credentials go
// only to https or loopback addresses (the HTTP client refuses others).
//
// Errors: AppError with the sign-in manager's or the provider's text.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zir/instruments/data_service.h"

namespace zir {
class DataProvider;
class VeskoDataProvider;
}  // namespace zir

namespace quenlor::app {
class AuthManager;
}

namespace quenlor::app::financial {

using Credentials = zir::DataServiceCredentials;

boost::asio::awaitable<Credentials> current_vesko_auth_headers(AuthManager& auth);

boost::asio::awaitable<std::shared_ptr<zir::VeskoDataProvider>> build_vesko_data_provider(
    AuthManager& auth, std::filesystem::path cache_dir);

// {home}/.quenlor/zir_data/futures/roll-calendar; the current folder, else
// ".", stands in for an unknown home.
std::filesystem::path roll_calendar_cache_dir(const std::optional<std::filesystem::path>& home);

// `provider_id` as the request names it: "tws", "futu", or another.
// `home`: the user's when empty.
std::shared_ptr<zir::DataProvider> wrap_continuous_futures_provider(
    std::shared_ptr<zir::DataProvider> provider, std::string_view provider_id,
    const std::optional<Credentials>& credentials, const std::optional<std::filesystem::path>& home = std::nullopt);

}  // namespace quenlor::app::financial
