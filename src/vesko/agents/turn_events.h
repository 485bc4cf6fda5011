#pragma once
// handle_turn_event: what the chat view is told of one event of an agent
// turn. Each of the core's 54 event kinds is emitted under its "ordano_*"
// name with its payload's JSON form, logged ("Unhandled Ordano event: ...",
// info) or passed over silently, with the side effects the view relies on
// (status, activity, approvals, tickers, formula runs, created documents) in
// a fixed order around the emit; see turn_event_name for the table.
//
// TurnEventBridge is the conversation the events go to (the chat bridge's
// conversation state, the session command's printer, a test's recorder).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_data.h"
#include "ordano/records/event_msg.h"

namespace vesko {

enum class AgentSessionStatus : std::uint8_t { Idle, Working, WaitingApproval, Error };
std::string_view agent_session_status_name(AgentSessionStatus status) noexcept;

enum class ZirRunKind : std::uint8_t { Backtest, Scan, Explore, Analyze };
std::string_view zir_run_kind_name(ZirRunKind kind) noexcept;

// A formula run an agent made through the "zir" tool server.
struct ZirRunRecord {
  std::string call_id;
  std::string tool;
  ZirRunKind kind = ZirRunKind::Backtest;
  std::string script_ref;              // "" when the call named none
  quenlor::codec::JsonData arguments;  // {} when the call had none
  std::optional<quenlor::codec::JsonData> result;  // the parsed tool result
  std::chrono::system_clock::time_point at;
};

class TurnEventBridge {
 public:
  virtual ~TurnEventBridge() = default;
  virtual void emit(std::string_view name, quenlor::codec::JsonValue payload) = 0;
  virtual void set_status(AgentSessionStatus status) = 0;
  // The "llm" activity of the "server" component.
  virtual void activity(bool begin) = 0;
  virtual void track_approval(const std::string& submission_id, const std::string& call_id) = 0;
  virtual void track_symbol(const std::string& symbol) = 0;
  // The bridge resolves the script reference against its workspace.
  virtual void record_zir_run(ZirRunRecord run) = 0;
  // Asked of every tool call end: the bridge knows which tools make documents.
  virtual void record_created_document(const ordano::McpToolCallEndEvent& event) = 0;
};

// What a kind becomes in the view: emitted under `name`, logged, or silent.
struct TurnEventMapping {
  enum class Action : std::uint8_t { Emit, Logged, Silent };
  Action action;
  std::string_view name;  // for Emit
};
TurnEventMapping turn_event_mapping(std::size_t kind_index) noexcept;

void handle_turn_event(const ordano::Event& event, TurnEventBridge& bridge);

// The JSON of a tool result: its structured content, else the JSON its first
// text part holds; none when neither is there.
std::optional<quenlor::codec::JsonData> parse_tool_result_json(const quenlor::codec::JsonValue& result);

}  // namespace vesko
