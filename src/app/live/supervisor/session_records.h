#pragma once
// What the rest of the application reads about a live session: its
// status, its kind, the replay metadata of a replay child, the record sent
// to the views (LiveSessionInfo), the "live-session-status" payloads and the
// one-line brief of the live book shown to the agent.
//
//   LiveSessionStatus  "starting" "running" "paused" "halting" "halted" "completed" "error"
//                      (display: "Starting", "Running", ...)
//   LiveSessionKind    "monitor" "trading" "replay_child"
//   ReplaySessionDescriptor  {"parentRunId","datasetId","provider","broker","source",
//                             "fidelity","range":{"startSession","endSession"},"speed"}
//   LiveSessionInfo    {"preparation"?,"run_id","workspace","project","label","provider",
//                       "data_provider","account","script_ref","allocated_capital",
//                       "capital_currency","execution_mode","max_loss","status",
//                       "session_kind","replay"?,"started_at","last_frontier_at","trust",
//                       "pnl","live_state_path","connector_offline"}
//   status event       {"run_id","status","sessionKind","replay","error"}
//   removal event      {"run_id","status":"removed"}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/live/script_runs/live_frontier_event.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/market_enums.h"

namespace quenlor::app {

class App;

inline constexpr std::string_view kLiveSessionStatusEvent = "live-session-status";

enum class LiveSessionStatus : std::uint8_t { Starting, Running, Paused, Halting, Halted, Completed, Error };
std::string_view status_json(LiveSessionStatus status) noexcept;
std::string_view status_display(LiveSessionStatus status) noexcept;
// Starting, Running, Paused or Halting: the session may still act.
bool is_active(LiveSessionStatus status) noexcept;

enum class LiveSessionKind : std::uint8_t { Monitor, Trading, ReplayChild };
std::string_view kind_json(LiveSessionKind kind) noexcept;

struct ReplaySessionDescriptor {
  std::string parent_run_id;
  std::string dataset_id;
  std::string provider;
  std::optional<std::string> broker;
  std::string source;
  std::string fidelity;
  std::string start_session;  // YYYY-MM-DD
  std::string end_session;
  std::string speed;
  bool operator==(const ReplaySessionDescriptor&) const = default;
};
codec::JsonValue to_json(const ReplaySessionDescriptor& replay);

struct LiveSessionDescriptor {
  std::optional<ReplaySessionDescriptor> replay;
  LiveSessionKind session_kind = LiveSessionKind::Trading;
};

struct LiveSessionInfo {
  std::optional<codec::JsonValue> preparation;
  std::string run_id;
  std::string workspace;
  std::string project;
  std::string label;
  std::string provider;
  std::string data_provider;
  std::optional<std::string> account;
  std::string script_ref;
  double allocated_capital = 0;
  std::string capital_currency;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  double max_loss = 0;
  LiveSessionStatus status = LiveSessionStatus::Starting;
  LiveSessionKind session_kind = LiveSessionKind::Trading;
  std::optional<ReplaySessionDescriptor> replay;
  std::string started_at;
  std::optional<std::string> last_frontier_at;
  std::optional<double> trust;
  std::optional<double> pnl;
  std::optional<std::string> live_state_path;
  bool connector_offline = false;
};
codec::JsonValue to_json(const LiveSessionInfo& info);

// One line of the live book for the agent; equal field by field.
struct LiveSessionBrief {
  std::string run_id;
  std::string label;
  std::string execution_mode;  // "Backtest", "PaperLive", "Live"
  std::string status;          // display form
  std::string currency;
  std::optional<ReplaySessionDescriptor> replay;
  double allocated_capital = 0;
  LiveSessionKind session_kind = LiveSessionKind::Trading;
  std::optional<double> trust;
  std::optional<double> pnl;
  bool operator==(const LiveSessionBrief&) const = default;
};

codec::JsonValue session_status_payload(std::string_view run_id, LiveSessionStatus status,
                                        const LiveSessionDescriptor& descriptor,
                                        std::optional<std::string_view> error);
codec::JsonValue session_removed_payload(std::string_view run_id);
// Emits the status change; a refused emission is ignored.
void emit_session_status(App& app, std::string_view run_id, LiveSessionStatus status,
                         const LiveSessionDescriptor& descriptor, std::optional<std::string_view> error);
void emit_session_removed(App& app, std::string_view run_id);

}  // namespace quenlor::app
