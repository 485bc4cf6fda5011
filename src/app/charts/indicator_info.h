#pragma once
// The indicators of the script library, as the chart views offer them:
// get_indicator_info (state) answers the compact JSON text of
// {"groups","params","param_values"}: one group per sub-group of
// "indicators/" (its title the sub-group's name with every "_" a blank,
// its scripts' names), then each script's declared parameters and their
// defaults by script name. A script whose parameters cannot be read (it
// does not parse) stays in its group and is left out of both maps.
// Sub-groups and their names come in byte order.
//
// The library's lock is held only to copy the scripts' texts; they are
// parsed on the blocking pool, so concurrent calls do not wait for each
// other. The answer is logged at debug level after "indicator info: ".
//
// Errors: AppError "ZIR scripts not initialized" while the library is not
// loaded. This header brings in Boost.Asio.

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quenlor::app {

class App;
struct AppState;
struct IndicatorInfo;

// One sub-group's scripts as copied from the library: (name, text).
struct IndicatorSources {
  std::string sub_group;
  std::vector<std::pair<std::string, std::string>> scripts;
};

IndicatorInfo indicator_info_of(const std::vector<IndicatorSources>& sources);

boost::asio::awaitable<std::string> get_indicator_info(App& app, AppState& state);

}  // namespace quenlor::app
