#pragma once
// The records the web view exchanges with the UI action commands, and the
// quick-access suggestions beside the agent chat.
//
// build_suggested_actions looks at the newest created document and the
// newest formula run of the context only:
//   a document  {"label":"Open Doc","toolName":"open_document",
//                "params":{"document_id":id,"title":title or null}}
//   Backtest    "Portfolio" {"view_type":"portfolio"}, then
//               "Performance" {"view_type":"dashboard","title":T}
//   Scan        "Scan Results" {"view_type":"dashboard","dashboard_type":"scanner","title":T}
//   Explore     "Explore Results" {"view_type":"dashboard","dashboard_type":"explorer","title":T}
//   Analyze     "Chart" {"view_type":"chart","symbol":S or null,"title":U or null}
// each with "toolName" "visualize_results"; T is quick_access_dashboard_title
// (payload_helpers.h), S the run's "ticker" trimmed and stripped of dollars
// (null when not a text or blank), U its "title" trimmed (null likewise).
// Pure; it reads the context under the caller's lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "app/agent/agent_context.h"

namespace quenlor::app::ui_actions {

struct UiActionSuggestion {
  std::string label;
  std::string tool_name;
  codec::JsonValue params = codec::JsonValue::object();
  QUENLOR_RECORD(UiActionSuggestion, QUENLOR_FIELD(label, "label"), QUENLOR_FIELD(tool_name, "toolName"),
                 QUENLOR_FIELD(params, "params"))
};

struct UiActionAvailability {
  bool has_zir_context = false;
  bool has_suggested_actions = false;
  std::optional<std::string> zir_run_type;
  std::vector<UiActionSuggestion> suggested_actions;
  QUENLOR_RECORD(UiActionAvailability, QUENLOR_FIELD(has_zir_context, "hasZirContext"),
                 QUENLOR_FIELD(has_suggested_actions, "hasSuggestedActions"),
                 QUENLOR_FIELD(zir_run_type, "zirRunType").null_when_absent(),
                 QUENLOR_FIELD(suggested_actions, "suggestedActions"))
};

struct UiActionCall {
  std::string name;
  codec::JsonValue parameters = codec::JsonValue::object();
  QUENLOR_RECORD(UiActionCall, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(parameters, "parameters"))
};

struct EnrichedUiAction {
  std::vector<UiActionCall> calls;
  QUENLOR_RECORD(EnrichedUiAction, QUENLOR_FIELD(calls, "calls"))
};

std::vector<UiActionSuggestion> build_suggested_actions(const AgentContext& context);

// "backtest", "scan", "explore", "analyze".
std::string run_type_text(ZirRunType type);

// The availability of a context: runs, the newest run's type, suggestions.
UiActionAvailability availability_of(const AgentContext& context);

}  // namespace quenlor::app::ui_actions
