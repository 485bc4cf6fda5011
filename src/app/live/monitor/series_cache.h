#pragma once
// A live chart's cached series payloads, kept in step with its run:
//
// rebuild_grafyn_series: every symbol's payload (but the one left out, and
// those without bars in the snapshot) rendered side by side on the blocking
// pool over one in-memory provider of the whole snapshot, each from its
// first bar to its last bar plus a day; the results in symbol order (a
// build that failed gives none). Nothing when the provider cannot be built
// ("chart series rebuild provider build failed", error).
// refresh_grafyn_series_cache: the same from the runner's snapshot, stored
// in the cache (a symbol without a new payload keeps its old one); no event.
//
// mirror_forming_bar_into_cache: the forming daily bar of each symbol (of
// any live run, forming_bar.h) laid over its cached rows in place;
// update_forming_daily_chart_cache: the swing runtime's own forming bar of
// each symbol published under the run, then laid over the same way. Both
// give (label, copy of the payload) when the rows of the symbol the view
// shows changed. A cached payload without a "data" array is left as it is
// and logged ("mirrored forming bar overlay failed" / "forming Daily chart
// overlay failed", label, error "Grafyn payload has no data array").
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/monitor/grafyn_chart.h"
#include "common/codec/json_value_codec.h"

namespace zir {
class LiveRunner;
}
namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

struct SwingLiveRuntime;

using SeriesRebuild = std::vector<std::pair<std::string, std::optional<codec::JsonValue>>>;

boost::asio::awaitable<std::optional<SeriesRebuild>> rebuild_grafyn_series(async::BlockingPool& pool,
                                                                          std::shared_ptr<const GrafynChart> chart,
                                                                          std::shared_ptr<const BarSnapshot> snapshot,
                                                                          std::optional<std::string> leave_out);

// Stores each built payload under its label.
void store_rebuilt_series(GrafynChart& chart, SeriesRebuild rebuilt);

boost::asio::awaitable<void> refresh_grafyn_series_cache(async::BlockingPool& pool, std::shared_ptr<GrafynChart> chart,
                                                         BarSnapshot snapshot);
boost::asio::awaitable<void> refresh_grafyn_series_cache(async::BlockingPool& pool, std::shared_ptr<GrafynChart> chart,
                                                         const zir::LiveRunner& runner);

std::optional<std::pair<std::string, codec::JsonValue>> mirror_forming_bar_into_cache(GrafynChart& chart);
std::optional<std::pair<std::string, codec::JsonValue>> update_forming_daily_chart_cache(std::string_view run_id,
                                                                                         GrafynChart& chart,
                                                                                         const SwingLiveRuntime& runtime);

}  // namespace quenlor::app
