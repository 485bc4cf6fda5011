#include "vesko/agents/turn_events.h"

#include <array>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/log/log.h"

namespace vesko {
namespace {

namespace codec = quenlor::codec;
using Action = TurnEventMapping::Action;

constexpr TurnEventMapping emit(std::string_view name) { return {Action::Emit, name}; }
constexpr TurnEventMapping kLogged{Action::Logged, {}};
constexpr TurnEventMapping kSilent{Action::Silent, {}};

// In the core's kind order (ordano::kEventTags).
constexpr std::array<TurnEventMapping, ordano::kEventKindCount> kMapping = {
    emit("ordano_error"),                          // error
    kLogged,                                       // warning
    kLogged,                                       // context_compacted
    emit("ordano_task_started"),                   // task_started
    emit("ordano_task_complete"),                  // task_complete
    emit("ordano_token_count"),                    // token_count
    kSilent,                                       // agent_message
    emit("ordano_user_message"),                   // user_message (when its metadata says so)
    kSilent,                                       // agent_message_delta
    emit("ordano_agent_reasoning"),                // agent_reasoning
    kSilent,                                       // agent_reasoning_delta
    emit("ordano_agent_reasoning_raw"),            // agent_reasoning_raw_content
    kSilent,                                       // agent_reasoning_raw_content_delta
    emit("ordano_agent_reasoning_section"),        // agent_reasoning_section_break
    emit("ordano_session_configured"),             // session_configured
    kLogged,                                       // mcp_startup_update
    kLogged,                                       // mcp_startup_complete
    emit("ordano_mcp_tool_call_begin"),            // mcp_tool_call_begin
    emit("ordano_mcp_tool_call_progress"),         // mcp_tool_call_progress
    emit("ordano_mcp_tool_call_end"),              // mcp_tool_call_end
    kLogged,                                       // web_search_begin
    kLogged,                                       // web_search_end
    emit("ordano_exec_command_begin"),             // exec_command_begin
    emit("ordano_exec_output_delta"),              // exec_command_output_delta
    kLogged,                                       // terminal_interaction
    emit("ordano_exec_command_end"),               // exec_command_end
    kLogged,                                       // view_image_tool_call
    emit("ordano_exec_approval_request"),          // exec_approval_request
    kLogged,                                       // elicitation_request
    emit("ordano_apply_patch_approval_request"),   // apply_patch_approval_request
    kLogged,                                       // deprecation_notice
    emit("ordano_background_event"),               // background_event
    kLogged,                                       // undo_started
    kLogged,                                       // undo_completed
    emit("ordano_stream_error"),                   // stream_error
    emit("ordano_patch_apply_begin"),              // patch_apply_begin
    emit("ordano_patch_apply_end"),                // patch_apply_end
    emit("ordano_turn_diff"),                      // turn_diff
    kLogged,                                       // get_history_entry_response
    kLogged,                                       // mcp_list_tools_response
    kLogged,                                       // list_custom_prompts_response
    kLogged,                                       // list_skills_response
    kLogged,                                       // skills_update_available
    emit("ordano_plan_update"),                    // plan_update
    emit("ordano_task_complete"),                  // turn_aborted: the view ends the turn alike
    kLogged,                                       // shutdown_complete
    kLogged,                                       // entered_review_mode
    kLogged,                                       // exited_review_mode
    kLogged,                                       // raw_response_item
    kLogged,                                       // item_started
    kSilent,                                       // item_completed
    emit("ordano_agent_message_delta"),            // agent_message_content_delta
    emit("ordano_agent_reasoning_delta"),          // reasoning_content_delta
    emit("ordano_agent_reasoning_raw_delta"),      // reasoning_raw_content_delta (and a second event)
};

// The delta form the view reads for streamed text: {"id","item_id","delta"}.
codec::JsonValue delta_object(const std::string& item_id, const std::string& delta) {
  codec::JsonValue out = codec::JsonValue::object();
  out["id"] = item_id;
  out["item_id"] = item_id;
  out["delta"] = delta;
  return out;
}

std::optional<ZirRunKind> zir_run_kind(std::string_view tool) {
  if (tool == "zir_backtest") return ZirRunKind::Backtest;
  if (tool == "zir_scan") return ZirRunKind::Scan;
  if (tool == "zir_explore") return ZirRunKind::Explore;
  if (tool == "zir_analyze") return ZirRunKind::Analyze;
  return std::nullopt;
}

void tool_call_end(const ordano::Event& event, const ordano::McpToolCallEndEvent& end, TurnEventBridge& bridge) {
  const auto* result = std::get_if<ordano::mcp::CallToolResult>(&end.result.value);
  const bool success = result != nullptr && result->is_error != true;
  quenlor::log::info("MCP tool call completed: " + end.invocation.tool + " via " + end.invocation.server +
                     " (success: " + (success ? "true" : "false") + ")");
  if (success && end.invocation.server == "zir") {
    if (auto kind = zir_run_kind(end.invocation.tool)) {
      ZirRunRecord run;
      run.call_id = end.call_id;
      run.tool = end.invocation.tool;
      run.kind = *kind;
      run.arguments = end.invocation.arguments.value_or(codec::JsonData(codec::JsonValue::object()));
      if (run.arguments.value().is_object()) {
        const auto script = run.arguments.value().find("script");
        if (script != run.arguments.value().end() && script->is_string()) run.script_ref = script->get<std::string>();
      }
      run.result = parse_tool_result_json(codec::to_json_value(*result));
      run.at = std::chrono::system_clock::now();
      bridge.record_zir_run(std::move(run));
    }
  }
  bridge.record_created_document(end);
  bridge.emit("ordano_mcp_tool_call_end", codec::to_json_value(end));
  (void)event;
}

}  // namespace

std::string_view agent_session_status_name(AgentSessionStatus status) noexcept {
  switch (status) {
    case AgentSessionStatus::Idle: return "idle";
    case AgentSessionStatus::Working: return "working";
    case AgentSessionStatus::WaitingApproval: return "waiting_approval";
    case AgentSessionStatus::Error: return "error";
  }
  return "idle";
}

std::string_view zir_run_kind_name(ZirRunKind kind) noexcept {
  switch (kind) {
    case ZirRunKind::Backtest: return "backtest";
    case ZirRunKind::Scan: return "scan";
    case ZirRunKind::Explore: return "explore";
    case ZirRunKind::Analyze: return "analyze";
  }
  return "backtest";
}

TurnEventMapping turn_event_mapping(std::size_t kind_index) noexcept {
  return kind_index < kMapping.size() ? kMapping[kind_index] : kLogged;
}

std::optional<codec::JsonData> parse_tool_result_json(const codec::JsonValue& result) {
  if (!result.is_object()) return std::nullopt;
  const auto structured = result.find("structuredContent");
  if (structured != result.end() && !structured->is_null()) return codec::JsonData(*structured);
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return std::nullopt;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    const auto text = block.find("text");
    if (text == block.end() || !text->is_string()) continue;
    try {
      return codec::JsonData::parse(text->get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void handle_turn_event(const ordano::Event& event, TurnEventBridge& bridge) {
  const auto mapping = turn_event_mapping(event.msg.value.index());
  if (mapping.action == Action::Silent) return;
  if (mapping.action == Action::Logged) {
    if (quenlor::log::enabled(quenlor::log::Level::info)) {
      quenlor::log::info("Unhandled Ordano event: " + codec::debug_text(event.msg));
    }
    return;
  }
  std::visit(
      [&](const auto& msg) {
        using T = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<T, ordano::AgentMessageContentDeltaEvent>) {
          bridge.emit(mapping.name, delta_object(msg.item_id, msg.delta));
        } else if constexpr (std::is_same_v<T, ordano::ReasoningRawContentDeltaEvent>) {
          bridge.emit(mapping.name, codec::to_json_value(msg));
          bridge.emit("ordano_agent_reasoning_delta", delta_object(msg.item_id, msg.delta));
        } else if constexpr (std::is_same_v<T, ordano::UserMessageEvent>) {
          if (!msg.metadata) return;
          if (msg.metadata->uri_annotations) {
            for (const auto& a : *msg.metadata->uri_annotations) {
              if (a.uri_type == "ticker" && !a.display_name.empty()) bridge.track_symbol(a.display_name);
            }
          }
          if (msg.metadata->raw_prompt_length) bridge.emit(mapping.name, codec::to_json_value(msg));
        } else if constexpr (std::is_same_v<T, ordano::McpToolCallEndEvent>) {
          tool_call_end(event, msg, bridge);
        } else if constexpr (std::is_same_v<T, ordano::McpToolCallBeginEvent>) {
          quenlor::log::info("MCP tool call started: " + msg.invocation.tool + " via " + msg.invocation.server);
          bridge.emit(mapping.name, codec::to_json_value(msg));
        } else if constexpr (std::is_same_v<T, ordano::ExecApprovalRequestEvent> ||
                             std::is_same_v<T, ordano::ApplyPatchApprovalRequestEvent>) {
          bridge.track_approval(event.id, msg.call_id);
          bridge.emit(mapping.name, codec::to_json_value(msg));
          bridge.set_status(AgentSessionStatus::WaitingApproval);
        } else {
          bridge.emit(mapping.name, codec::to_json_value(msg));
          if constexpr (std::is_same_v<T, ordano::ErrorEvent>) {
            bridge.set_status(AgentSessionStatus::Error);
          } else if constexpr (std::is_same_v<T, ordano::TaskStartedEvent>) {
            bridge.set_status(AgentSessionStatus::Working);
            bridge.activity(true);
          } else if constexpr (std::is_same_v<T, ordano::TaskCompleteEvent> ||
                               std::is_same_v<T, ordano::TurnAbortedEvent>) {
            bridge.activity(false);
          }
        }
      },
      event.msg.value);
}

}  // namespace vesko
