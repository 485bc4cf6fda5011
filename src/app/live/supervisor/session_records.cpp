/*
 * Turns the status, kind and replay metadata of live sessions into the words and JSON objects that
 * the views and the agent's brief read. The enum functions supply the fixed words, the to_json
 * overloads and payload builders put them into objects, and the two emit functions send those
 * payloads on one shared event. Nothing here keeps state or takes a lock, so callers pass in
 * values they have already read.
 */
#include "app/live/supervisor/session_records.h"

#include "app/shell/app.h"

namespace quenlor::app {

using codec::JsonValue;

std::string_view status_json(LiveSessionStatus status) noexcept {
  switch (status) {
    case LiveSessionStatus::Starting: return "starting";
    case LiveSessionStatus::Running: return "running";
    case LiveSessionStatus::Paused: return "paused";
    case LiveSessionStatus::Halting: return "halting";
    case LiveSessionStatus::Halted: return "halted";
    case LiveSessionStatus::Completed: return "completed";
    case LiveSessionStatus::Error: return "error";
  }
  // Reached only by a value outside the enum, since each enumerator returns above; such a value
  // reads as a failed session.
  return "error";
}

std::string_view status_display(LiveSessionStatus status) noexcept {
  switch (status) {
    case LiveSessionStatus::Starting: return "Starting";
    case LiveSessionStatus::Running: return "Running";
    case LiveSessionStatus::Paused: return "Paused";
    case LiveSessionStatus::Halting: return "Halting";
    case LiveSessionStatus::Halted: return "Halted";
    case LiveSessionStatus::Completed: return "Completed";
    case LiveSessionStatus::Error: return "Error";
  }
  return "Error";
}

// The exit path uses this to choose which sessions still get a stop: a Paused one does, a Halted
// one is skipped.
bool is_active(LiveSessionStatus status) noexcept {
  return status == LiveSessionStatus::Starting || status == LiveSessionStatus::Running ||
         status == LiveSessionStatus::Paused || status == LiveSessionStatus::Halting;
}

std::string_view kind_json(LiveSessionKind kind) noexcept {
  switch (kind) {
    case LiveSessionKind::Monitor: return "monitor";
    case LiveSessionKind::Trading: return "trading";
    case LiveSessionKind::ReplayChild: return "replay_child";
  }
  // An out-of-range kind reads as trading, the same kind a default-built descriptor carries.
  return "trading";
}

JsonValue to_json(const ReplaySessionDescriptor& replay) {
  JsonValue out = JsonValue::object();
  out["parentRunId"] = replay.parent_run_id;
  out["datasetId"] = replay.dataset_id;
  out["provider"] = replay.provider;
  out["broker"] = replay.broker ? JsonValue(*replay.broker) : JsonValue();
  out["source"] = replay.source;
  out["fidelity"] = replay.fidelity;
  JsonValue range = JsonValue::object();
  range["startSession"] = replay.start_session;
  range["endSession"] = replay.end_session;
  out["range"] = std::move(range);
  out["speed"] = replay.speed;
  return out;
}

namespace {

// Keeps the key present with a null when the value is empty, so a reader can tell "not known yet"
// from a real 0, as with trust or pnl before the first frontier.
template <class T>
JsonValue or_null(const std::optional<T>& value) {
  return value ? JsonValue(*value) : JsonValue();
}

}  // namespace

JsonValue to_json(const LiveSessionInfo& info) {
  JsonValue out = JsonValue::object();
  // Left out entirely when empty, as replay is below; the other optional fields go through or_null
  // and stay as null.
  if (info.preparation) out["preparation"] = *info.preparation;
  out["run_id"] = info.run_id;
  out["workspace"] = info.workspace;
  out["project"] = info.project;
  out["label"] = info.label;
  out["provider"] = info.provider;
  out["data_provider"] = info.data_provider;
  out["account"] = or_null(info.account);
  out["script_ref"] = info.script_ref;
  out["allocated_capital"] = info.allocated_capital;
  out["capital_currency"] = info.capital_currency;
  out["execution_mode"] = zir::execution_mode_name(info.execution_mode);
  out["max_loss"] = info.max_loss;
  out["status"] = status_json(info.status);
  out["session_kind"] = kind_json(info.session_kind);
  if (info.replay) out["replay"] = to_json(*info.replay);
  out["started_at"] = info.started_at;
  out["last_frontier_at"] = or_null(info.last_frontier_at);
  out["trust"] = or_null(info.trust);
  out["pnl"] = or_null(info.pnl);
  out["live_state_path"] = or_null(info.live_state_path);
  // build_info leaves this false for a session with a replay descriptor, even when its provider is
  // marked offline.
  out["connector_offline"] = info.connector_offline;
  return out;
}

JsonValue session_status_payload(std::string_view run_id, LiveSessionStatus status,
                                 const LiveSessionDescriptor& descriptor, std::optional<std::string_view> error) {
  JsonValue out = JsonValue::object();
  out["run_id"] = run_id;
  out["status"] = status_json(status);
  // Camel case here, while the session record spells the same value session_kind; a reader of both
  // must use each spelling.
  out["sessionKind"] = kind_json(descriptor.session_kind);
  // Unlike in the session record, replay stays present as null when there is none.
  out["replay"] = descriptor.replay ? to_json(*descriptor.replay) : JsonValue();
  out["error"] = error ? JsonValue(*error) : JsonValue();
  return out;
}

JsonValue session_removed_payload(std::string_view run_id) {
  JsonValue out = JsonValue::object();
  out["run_id"] = run_id;
  // Not a word status_json can return, so listeners on the shared event can tell a removal from a
  // status change by this field alone.
  out["status"] = "removed";
  return out;
}

void emit_session_status(App& app, std::string_view run_id, LiveSessionStatus status,
                         const LiveSessionDescriptor& descriptor, std::optional<std::string_view> error) {
  (void)app.emit(kLiveSessionStatusEvent, session_status_payload(run_id, status, descriptor, error));
}

void emit_session_removed(App& app, std::string_view run_id) {
  (void)app.emit(kLiveSessionStatusEvent, session_removed_payload(run_id));
}

}  // namespace quenlor::app
