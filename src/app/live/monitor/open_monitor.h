#pragma once
// open_grafyn_monitor: a chart session registered under its id (kind
// "monitor", status starting, label and run id the id, PaperLive) with its
// monitor task started (monitor_task.h); the reply, always given:
//   {"sessionId","activeSymbol","symbols":[labels]}
// Re-opening an id that is not armed replaces the record and its task (the
// old one gets Stop and ends), keeping the symbol the view showed when the
// new chart has it, and the old workspace and project when the new ones are
// blank. Re-opening an armed session changes nothing ("open_grafyn_session:
// armed session exists; not replacing", session_id) and replies with that
// session's symbols. Under the arm guard, then the registry's write lock.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/live/monitor/grafyn_chart.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class App;

boost::asio::awaitable<codec::JsonValue> open_grafyn_monitor(App& app, std::string session_id, GrafynOpenArgs args);

}  // namespace quenlor::app
