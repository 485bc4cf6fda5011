#pragma once
// The data provider of a formula run the application executes itself
// (scans, backtests, portfolio charts, chart and exploration commands).
//
// build_runtime_data_provider, by the provider id as the request gives it:
//   exactly "futu" or "tws" in any ASCII case (no trimming): another handle
//     to the application state's bridge provider; an empty slot fails with
//     "Futu provider not available; start Futu OpenD first" or "TWS
//     provider not available" (each slot lock held only for the copy);
//   anything else (" futu", "yahoo", ""): a new client of the data service
//     over shared_zir_cache_dir(), signed in as require_context's user (its
//     text when that fails, nothing built), the tickers loaded as the
//     watchlist `watchlist_name` ("default_financial" when none) in order.
//
// parse_futu_market: absent is US; the text trimmed and upper-cased: HK,
// US, SH/CNSH/CN_SH, SZ/CNSZ/CN_SZ, SG, JP; else "Invalid Futu trade market:
// " + that text. symbol_list_has_hk_symbol: a symbol (trimmed, upper case)
// of 3 or more characters ending ".HK" or beginning "HK.".
//
// Errors: AppError with those texts; a provider that cannot be made, its
// own text ("Runtime error: Failed to create cache directory: ...").

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zir/market/market_enums.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {

struct AppState;

inline constexpr std::string_view kDefaultWatchlistName = "default_financial";

// ".quenlor/zir_data" under the home folder, else under the working
// folder, else under ".".
std::filesystem::path shared_zir_cache_dir();

boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> build_runtime_data_provider(
    AppState& state, std::string provider, std::vector<std::string> tickers,
    std::optional<std::string> watchlist_name);

zir::FutuMarket parse_futu_market(std::optional<std::string_view> text);
bool symbol_list_has_hk_symbol(const std::vector<std::string>& symbols) noexcept;

}  // namespace quenlor::app
