#pragma once
// The trade alerts in the application:
//   set_trade_alert_preferences {systemNotifications, audio}  (main thread) -> null
//   test_trade_alert_audio                                   -> null, after the sample
//                                                               sentence was synthesised and played
// and the services: the fill observer installed at start-up (each
// recording of new fills starts one announcing task) and the settle task of
// a broker status change (emit_status of "tws" and "futu").
//
// Developer forms: the `quenlor ipc` line {"type":"dev","op":"fills_recorded",
// "runId","fills","newFills","currency"} hands a recording to the observer
// as the run store does; `quenlor dev trade-alerts` answers
//   {"op":"fill_events","fills","newFills","currency"} -> {"events"}
//   {"op":"fill_alert","event","name","broker"}        -> the alert
//   {"op":"stale","time","now"}                        -> {"stale"}
//   {"op":"settle","track","broker","status","detail"} -> {"track","alert"}
//   {"op":"workers_base","value"}                      -> {"base"}

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppServices;

void install_trade_alerts(AppServices& services, CommandRegistry& commands);

// One operation of `quenlor dev trade-alerts`.
codec::JsonValue trade_alerts_dev_op(const codec::JsonValue& line);

}  // namespace quenlor::app
