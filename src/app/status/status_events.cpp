/*
 * Turns reports about outside connections into events for the web view. A status of the two broker
 * components goes through the process-wide broker table first, and only a change there starts the
 * settle task with the new generation; the event is emitted either way. Activity events skip the
 * table: a begin goes out at once, and its end comes from the caller, from a timer task or from a
 * guard's destructor.
 */
#include "app/status/status_events.h"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/status/broker_table.h"

namespace quenlor::app {

// A component's first report counts as a change, since its new track holds no status. From there,
// "connected" gives 1, the same again nothing, "degraded" 2 and "connected" once more 3.
std::optional<std::uint64_t> BrokerTable::record(const std::string& component, const std::string& status,
                                                 const std::optional<std::string>& detail) {
  std::lock_guard held(mutex_);
  BrokerTrack& track = tracks_[component];
  if (track.status && *track.status == status && track.detail == detail) return std::nullopt;
  track.status = status;
  track.detail = detail;
  return ++track.generation;
}

BrokerTable& broker_table() {
  static BrokerTable table;
  return table;
}

namespace status_events_detail {

void emit_activity(App& app, std::string_view component, std::string_view stage, std::string_view kind) {
  codec::JsonValue payload = codec::JsonValue::object();
  payload["stage"] = std::string(stage);
  payload["kind"] = std::string(kind);
  app.emit("app-status:" + std::string(component) + ":activity", payload);
}

// The strings are taken by value because the task outlives the call that spawned it; app is a
// reference and must live until the timer has ended.
boost::asio::awaitable<void> pulse_end(App& app, std::string component, std::string kind, std::uint64_t ms) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(boost::asio::use_awaitable);
  emit_activity(app, component, "end", kind);
}

}  // namespace status_events_detail

void emit_status(App& app, std::string_view component, std::string_view status, std::optional<std::string> detail) {
  if (component == "tws" || component == "futu") {
    const std::string name(component);
    // Has to run before detail is moved into the payload below. The table's lock is released again
    // before the settle task is spawned.
    const auto generation = broker_table().record(name, std::string(status), detail);
    const auto& settle = app.services().observe_broker_status;
    if (generation && settle) app.runtime().spawn("broker status settle", settle(app, name, *generation));
  }
  codec::JsonValue payload = codec::JsonValue::object();
  payload["status"] = std::string(status);
  if (detail) payload["detail"] = std::move(*detail);
  app.emit("app-status:" + std::string(component), payload);
}

void emit_activity_begin(App& app, std::string_view component, std::string_view kind) {
  status_events_detail::emit_activity(app, component, "begin", kind);
}

void emit_activity_end(App& app, std::string_view component, std::string_view kind) {
  status_events_detail::emit_activity(app, component, "end", kind);
}

void emit_activity_pulse(App& app, std::string component, std::string kind, std::uint64_t duration_ms) {
  // Comes first because the spawn below moves both strings away.
  emit_activity_begin(app, component, kind);
  app.runtime().spawn("activity pulse",
                      status_events_detail::pulse_end(app, std::move(component), std::move(kind), duration_ms));
}

ActivityGuard::ActivityGuard(App& app, std::string component, std::string kind)
    : app_(app), component_(std::move(component)), kind_(std::move(kind)) {
  emit_activity_begin(app_, component_, kind_);
}

ActivityGuard::~ActivityGuard() { emit_activity_end(app_, component_, kind_); }

}  // namespace quenlor::app
