#pragma once
// Keeping a live chart current: the event "grafyn:series"
//   {"sessionId","symbol","provider","timeframe","live","price"}
// ("live": the chart's provider is exactly "tws" or "futu" for rendered and
// forming-bar payloads, false for cached ones; preparation failures carry
// "preparationError" instead of "price", preparation_failure.h).
//
// Every request takes the next generation of the chart (the first is 1);
// a payload is emitted only when its generation is above every one emitted
// before, so an older render never replaces a newer one.
//
// spawn_chart_refresh: the newest snapshot waits in the chart's pending
// slot (a waiting one is dropped); at most one refresh task per chart runs
// and takes the slot until it finds it empty, so bursts collapse and the
// newest snapshot is always rendered. A refresh renders only the symbol the
// view shows.
// spawn_chart_rebuild: always a task of its own: the shown symbol, then
// every other symbol into the cached payloads (no event for those).
// refresh_and_emit_chart: the shown symbol's payload from the snapshot
// (build_active_chart_payload on the blocking pool), dropped when the view
// switched symbols meanwhile or a newer generation went out; true when it
// emitted.
// emit_cached_active_chart: the shown symbol's cached payload, if any.
// emit_forming_daily_chart: the forming daily bar over the cached rows of
// the shown symbol, when that changed them (series_cache.h).
// initial_chart_payload: the first payload after warm-up: the computed one
// when it is the shown symbol's, else the shown symbol's cached one.
//
// The requests return at once; the tasks hold their own chart reference.
// A failed emission is ignored. Nothing here throws but std::bad_alloc.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/live/monitor/grafyn_chart.h"
#include "app/live/supervisor/session_chart.h"
#include "common/codec/json_value_codec.h"

namespace zir {
class LiveRunner;
}

namespace quenlor::app {

class App;
struct SwingLiveRuntime;

inline constexpr std::string_view kGrafynSeriesEvent = "grafyn:series";

// The event's payload with "price".
codec::JsonValue grafyn_series_payload(std::string_view session_id, std::string_view symbol, const GrafynChart& chart,
                                       bool live, codec::JsonValue price);

void spawn_chart_refresh(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart, BarSnapshot snapshot);
void spawn_chart_refresh(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart,
                         const zir::LiveRunner& runner);
void spawn_chart_rebuild(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart, BarSnapshot snapshot);
void spawn_chart_rebuild(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart,
                         const zir::LiveRunner& runner);

boost::asio::awaitable<bool> refresh_and_emit_chart(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart,
                                                    std::shared_ptr<const BarSnapshot> snapshot,
                                                    std::uint64_t generation);

void emit_cached_active_chart(App& app, std::string_view session_id, const GrafynChart& chart);
void emit_forming_daily_chart(App& app, std::string_view session_id, GrafynChart& chart,
                              const SwingLiveRuntime& runtime);

using LabelledPayload = std::pair<std::string, codec::JsonValue>;
std::optional<LabelledPayload> initial_chart_payload(std::optional<LabelledPayload> computed, std::string active,
                                                     const std::map<std::string, codec::JsonValue>& cache);

// The chart as a supervised loop sees it (session_chart.h).
std::shared_ptr<SessionChart> session_chart(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart);

}  // namespace quenlor::app
