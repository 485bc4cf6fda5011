#pragma once
// run_grafyn_monitor_task: the one task of a chart session, from its
// preparation to the end of its supervised loop.
//
// Preparation: the history/live mapping is checked, the runner made and
// seeded (split schedule, Foreign() series), a Daily chart on a provider
// with a live feed brings up its swing runtime and subscribes every ticker
// to the feed's native bars, the completed history of every symbol is
// loaded side by side and seeded (a swing session keeps the day being
// formed for its accumulators and bootstraps them), every symbol's first
// payload is built and the first series shown. Then:
//   no live feed: the session stays open without a loop ("running"),
//     serving chart refreshes, a Daily chart mirroring the forming daily bar
//     every 2 seconds; arms are refused with "cannot arm: {reason}" (reason
//     "session has no live feed", or for a Daily chart "swing live requires
//     a broker data provider; the connected twslink or futulink has not
//     attached to this Grafyn yet"); a Stop ends it ("live-session-status"
//     {"run_id","status":"halted"});
//   otherwise the intraday tickers are subscribed at the chart's bar size,
//     the task waits until every feed has delivered data (the chart's
//     market-wait flag set meanwhile; an Arm is answered "Grafyn is waiting
//     for its first verified market-data observation"; a Stop ends it
//     halted, without an event), marks the session running and hands it to
//     run_supervised_loop, whose end it records (an armed run is marked
//     completed, or interrupted after a loop error, in the live-run file).
// A subscription is retried once after 400 ms.
//
// Failures end the task with the session in status error (preparation
// failure reports, preparation_failure.h), its controls answered with the
// message until a Stop:
//   "Grafyn history/live ticker mapping mismatch: {n} history ticker(s) for {m} live ticker(s)"
//   the swing runtime's resolution error
//   "swing live requires a provider-native sub-daily subscription for every ticker (subscribed {k}/{m}): {ticker}: {error}; ..."
//   "Grafyn preparation failed ({history provider}): {label}: {error}; ..."
//   "Grafyn could not prepare chart data for {label}, ..."
//   "Grafyn live subscription failed ({k}/{m} ready): {ticker}: {error}; ..."
//   a feed's failure before its first data ("live feed ended before receiving its first data")
//   the supervised loop's error
// closing the subscriptions made ("daily Grafyn startup rollback",
// "Grafyn history failure rollback", "Grafyn chart preparation failure",
// "Grafyn partial subscription rollback", "Grafyn preparation ended").
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/monitor/grafyn_chart.h"
#include "app/live/supervisor/session_control.h"
#include "app/live/supervisor/session_records.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
class LiveRunner;
}  // namespace zir

namespace quenlor::app {

class App;
struct SessionShared;
class SessionWorker;

struct GrafynMonitorInputs {
  App* app = nullptr;
  std::string session_id;
  std::shared_ptr<GrafynChart> chart;
  std::shared_ptr<SessionShared> shared;  // status, last frontier, armed flag
  std::shared_ptr<SessionWorker> worker;  // the loop's, once handed over
  std::shared_ptr<zir::DataProvider> runtime_data_provider;
  std::shared_ptr<zir::DataProvider> history_data_provider;
  std::string provider;
  std::string history_provider;
  std::vector<zir::Ticker> history_tickers;
  zir::UtcDateTime history_start{};
  zir::UtcDateTime history_end{};
  bool use_rth = true;
  LiveSessionDescriptor descriptor;
  ControlReceiver controls;
  // Each call to a feed or a history provider is awaited at most this long.
  std::chrono::seconds call_limit{60};
};

boost::asio::awaitable<void> run_grafyn_monitor_task(GrafynMonitorInputs inputs);

// The controls of a chart session without a live feed: chart refreshes and
// rebuilds carried out, everything else as an inert session answers
// (inert_controls.h) until a Stop or the channel's end.
boost::asio::awaitable<void> drain_static_chart_controls(App& app, std::string session_id,
                                                         std::shared_ptr<GrafynChart> chart,
                                                         std::shared_ptr<zir::LiveRunner> runner,
                                                         ControlReceiver& controls, std::string reason);

// The same for a Daily chart: every 2 seconds (the first at once) the
// forming daily bar is laid over the cached rows and the shown symbol's
// series emitted ("live" false) when it changed.
boost::asio::awaitable<void> drain_inert_controls_mirroring_forming_bar(App& app, std::string session_id,
                                                                        std::shared_ptr<GrafynChart> chart,
                                                                        std::shared_ptr<zir::LiveRunner> runner,
                                                                        ControlReceiver& controls, std::string reason);

}  // namespace quenlor::app
