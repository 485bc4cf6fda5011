#pragma once
// How the application tells the web view how its outside connections are
// doing: the one way to report a component's status and activity.
//
// Components: "tws" (the TWS bridge), "futu" (the Futu bridge), "server"
// (the maker's hosted services). Events, to every window:
//   "app-status:<component>"           {"status": S} or {"status": S, "detail": D}
//       S one of "connected", "connecting", "degraded", "disconnected";
//       the key "detail" is left out when there is none (never null)
//   "app-status:<component>:activity"  {"stage": "begin"|"end", "kind": K}
//
// emit_status of "tws" and "futu" also records the status in the broker
// table (broker_table.h): a status or detail that differs from the one
// recorded starts a new generation and the settle task of the trade alerts
// (AppServices::observe_broker_status), which runs on the runtime; the
// same status again changes nothing there, but is still emitted.
//
// emit_activity_pulse emits "begin" at once and "end" after the given
// milliseconds, from a task on the runtime; overlapping pulses interleave.
// An ActivityGuard emits "begin" when made and "end" when it goes, however
// its scope is left.
//
// None of these reports a failure: an event the views refuse is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlor::app {

class App;

void emit_status(App& app, std::string_view component, std::string_view status,
                 std::optional<std::string> detail = std::nullopt);
void emit_activity_begin(App& app, std::string_view component, std::string_view kind);
void emit_activity_end(App& app, std::string_view component, std::string_view kind);
void emit_activity_pulse(App& app, std::string component, std::string kind, std::uint64_t duration_ms);

// The bridges' publish pulses last this long.
inline constexpr std::uint64_t kPublishPulseMs = 650;

class ActivityGuard {
 public:
  ActivityGuard(App& app, std::string component, std::string kind);
  ~ActivityGuard();
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;

 private:
  App& app_;
  std::string component_;
  std::string kind_;
};

}  // namespace quenlor::app
