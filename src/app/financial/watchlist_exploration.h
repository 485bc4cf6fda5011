#pragma once
// The watchlist table's figures: the built-in script "systems/WatchlistData"
// run as an exploration over daily bars of the requested symbols from the
// maker's data service (at most 4 workers), one record per symbol from its
// last row, with the names of the local symbol index.
//
// The command fails (AppError) before the run: "Symbol list cannot be
// empty", "Invalid date format '{text}': {reason}", "Failed to initialize
// ZIR interpreter: {error}" (with "Failed to create Vesko data provider: "
// before the provider's text, the sign-in's included), "Failed to load
// WatchlistData script: {error}". A failed run answers success false with
// "ZIR exploration failed: {error}" as the one entry of the errors.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/financial/chart_data.h"  // DateRange
#include "common/codec/field_table.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {
class App;
struct AppState;
}  // namespace quenlor::app

namespace quenlor::app::financial {

struct WatchlistExplorationRequest {
  std::vector<std::string> symbols;
  std::optional<std::vector<std::string>> columns;
  std::optional<DateRange> date_range;
  std::optional<std::string> refresh_mode;
  QUENLOR_RECORD(WatchlistExplorationRequest, QUENLOR_FIELD(symbols, "symbols"), QUENLOR_FIELD(columns, "columns"),
                 QUENLOR_FIELD(date_range, "date_range"), QUENLOR_FIELD(refresh_mode, "refresh_mode"))
};

struct WatchlistItemData {
  std::string symbol;
  std::optional<std::string> name;
  std::optional<double> price, change_1d, change_5d, change_20d;
  std::optional<std::vector<double>> trend_60d, volume_60d;
  std::optional<double> relative_strength_5d, cs, sm, ml, rsi;
  std::string last_updated;
  QUENLOR_RECORD(WatchlistItemData, QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(name, "name").null_when_absent(),
                 QUENLOR_FIELD(price, "price").null_when_absent(),
                 QUENLOR_FIELD(change_1d, "change1D").null_when_absent(),
                 QUENLOR_FIELD(change_5d, "change5D").null_when_absent(),
                 QUENLOR_FIELD(change_20d, "change20D").null_when_absent(),
                 QUENLOR_FIELD(trend_60d, "trend60D").null_when_absent(),
                 QUENLOR_FIELD(volume_60d, "volume60D").null_when_absent(),
                 QUENLOR_FIELD(relative_strength_5d, "relativeStrength5D").null_when_absent(),
                 QUENLOR_FIELD(cs, "cs").null_when_absent(), QUENLOR_FIELD(sm, "sm").null_when_absent(),
                 QUENLOR_FIELD(ml, "ml").null_when_absent(), QUENLOR_FIELD(rsi, "rsi").null_when_absent(),
                 QUENLOR_FIELD(last_updated, "last_updated"))
};

struct ExplorationMetadata {
  std::string request_id;
  std::string timestamp;
  std::uint64_t execution_time_ms = 0;
  std::uint64_t symbols_requested = 0;
  std::uint64_t symbols_processed = 0;
  std::string data_source = "computed";
  std::vector<std::string> errors;
  QUENLOR_RECORD(ExplorationMetadata, QUENLOR_FIELD(request_id, "request_id"), QUENLOR_FIELD(timestamp, "timestamp"),
                 QUENLOR_FIELD(execution_time_ms, "execution_time_ms"),
                 QUENLOR_FIELD(symbols_requested, "symbols_requested"),
                 QUENLOR_FIELD(symbols_processed, "symbols_processed"), QUENLOR_FIELD(data_source, "data_source"),
                 QUENLOR_FIELD(errors, "errors"))
};

struct WatchlistExplorationResponse {
  bool success = true;
  std::map<std::string, WatchlistItemData> data;
  std::optional<std::string> error;
  ExplorationMetadata metadata;
  QUENLOR_RECORD(WatchlistExplorationResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(data, "data"),
                 QUENLOR_FIELD(error, "error").null_when_absent(), QUENLOR_FIELD(metadata, "metadata"))
};

// One record per requested symbol with rows, from its group's last row;
// never fails (a value that does not read is null).
std::map<std::string, WatchlistItemData> parse_zir_exploration_result(const codec::JsonValue& result,
                                                                      const std::vector<std::string>& symbols);

struct ExplorationSources {
  // The data service's provider over the cache folder; throws its text.
  std::function<std::shared_ptr<zir::DataProvider>(const std::filesystem::path&)> vesko;
  // The base of ".quenlor/zir_data": the home, else the data folder; none
  // when neither is known.
  std::optional<std::filesystem::path> cache_base;
  std::filesystem::path index_file;  // empty: the application's
};

WatchlistExplorationResponse watchlist_exploration(const WatchlistExplorationRequest& request,
                                                   const ExplorationSources& sources);

boost::asio::awaitable<WatchlistExplorationResponse> run_watchlist_exploration(App& app,
                                                                               std::shared_ptr<AppState> state,
                                                                               WatchlistExplorationRequest request);

}  // namespace quenlor::app::financial
