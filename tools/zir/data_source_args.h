#pragma once
// --source and --data of the commands that read bars:
//   --source csv    (default) the local CSV files below --data DIR
//   --source vesko  the data service (QUENLOR_DATA_BASE_URL, QUENLOR_ACCESS_TOKEN,
//                   QUENLOR_EMAIL); --data DIR is its cache folder, else
//                   VESKO_CACHE_DIR or ~/.quenlor/zir_data
//   --source yahoo  Yahoo Finance (QUENLOR_YAHOO_BASE_URL); no --data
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
};

// What is wrong with the combination (a usage error), or nothing.
std::optional<std::string> data_source_usage_error(const DataSourceArgs& args);

// The window of a service source without --from and --to: from 1970-01-01
// to `now` (whole seconds).
DateWindow remote_history(std::chrono::system_clock::time_point now);

// The provider of the source; throws InterpreterError when it cannot be made.
std::shared_ptr<zir::DataProvider> make_tool_provider(const DataSourceArgs& args);

}  // namespace zir_tool
