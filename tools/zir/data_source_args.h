#pragma once
// --source and --data of the commands that read bars:
//   --source csv    (default) the local CSV files below --data DIR
//   --source vesko  the data service (QUENLOR_DATA_BASE_URL, QUENLOR_ACCESS_TOKEN,
//                   QUENLOR_EMAIL); --data DIR is its cache folder, else
//                   VESKO_CACHE_DIR or ~/.quenlor/zir_data
//   --source yahoo  Yahoo Finance (QUENLOR_YAHOO_BASE_URL); no --data
//   --source tws    Interactive Brokers through the TWS bridge (tws_source.h):
//                   --endpoint HOST:PUB:CMD, --data DIR its cache folder;
//                   tickers as JSON tickers or symbols of the symbol index
//   --source futu   Futu OpenD through the Futu bridge (futu_source.h):
//                   --endpoint HOST:PUB:CMD, --data DIR its cache folder;
//                   tickers as MARKET.CODE or symbols of the symbol index
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "date_window.h"
#include "zir/market/data_provider.h"

namespace zir_tool {

struct DataSourceArgs {
  std::string source = "csv";
  std::optional<std::string> data_dir;
  std::optional<std::string> endpoint;  // tws and futu only
};

// What is wrong with the combination (a usage error), or nothing.
std::optional<std::string> data_source_usage_error(const DataSourceArgs& args);

// The window of a service source without --from and --to: from 1970-01-01
// to `now` (whole seconds).
DateWindow remote_history(std::chrono::system_clock::time_point now);

// The provider of the source; throws InterpreterError when it cannot be made.
std::shared_ptr<zir::DataProvider> make_tool_provider(const DataSourceArgs& args);

// A ticker as the source names it: a plain symbol, or for tws a JSON ticker
// or a symbol of the symbol index, for futu MARKET.CODE or a symbol of the
// index (throws the lookup's error).
zir::Ticker tool_ticker(const DataSourceArgs& args, const std::string& name);

}  // namespace zir_tool
