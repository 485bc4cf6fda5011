#pragma once
// Tool servers as the agent reports them: a call's begin, progress and end
// ("mcp_tool_call_begin", "mcp_tool_call_progress", "mcp_tool_call_end"),
// the listing of what the servers offer ("mcp_list_tools_response") and the
// servers' start-up ("mcp_startup_update", "mcp_startup_complete").
//
// Every member is always written, an absent optional one as null, and the
// positional forms hold every member (null for none). A call's "arguments"
// are any JSON value (null reads as none); "duration" is {"secs","nanos"};
// "result" is {"Ok": CallToolResult} or {"Err": "text"}, exactly one key.
// The listing's maps are written in name order; a sign-in state is
// "unsupported", "not_logged_in", "bearer_token" or "o_auth".
//
// McpStartupStatus is tagged by "state", not "type": "starting", "ready",
// "cancelled", or "failed" with "error"; a JSON integer 0..3 names it by
// position, and it is always an object of its own under "status".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/duration_codec.h"
#include "common/codec/json_data.h"
#include "ordano/records/mcp_calls.h"
#include "ordano/records/mcp_resources.h"
#include "ordano/records/mcp_tools.h"
#include "ordano/records/record_rules.h"

namespace ordano {

using quenlor::codec::Duration;
using quenlor::codec::JsonData;

struct McpInvocation {
  std::string server;  // as the configuration names it
  std::string tool;
  std::optional<JsonData> arguments;  // absent when the model's argument text was blank

  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(McpInvocation,
                 QUENLOR_FIELD(server, "server"),
                 QUENLOR_FIELD(tool, "tool"),
                 QUENLOR_FIELD(arguments, "arguments").null_when_absent())
  bool operator==(const McpInvocation&) const = default;
};

struct McpToolCallBeginEvent {
  static constexpr std::string_view event_tag = "mcp_tool_call_begin";

  std::string call_id;
  McpInvocation invocation;
  QUENLOR_RECORD(McpToolCallBeginEvent, QUENLOR_FIELD(call_id, "call_id"), QUENLOR_FIELD(invocation, "invocation"))
  bool operator==(const McpToolCallBeginEvent&) const = default;
};

struct McpToolCallProgressEvent {
  static constexpr std::string_view event_tag = "mcp_tool_call_progress";

  std::string call_id;  // the progress token as text
  std::string message;  // "" when the notification has none
  double progress = 0;
  std::optional<double> total;

  static constexpr std::size_t positional_minimum = 4;
  QUENLOR_RECORD(McpToolCallProgressEvent,
                 QUENLOR_FIELD(call_id, "call_id"),
                 QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(progress, "progress"),
                 QUENLOR_FIELD(total, "total").null_when_absent())
  bool operator==(const McpToolCallProgressEvent&) const = default;
};

struct McpToolCallEndEvent {
  static constexpr std::string_view event_tag = "mcp_tool_call_end";

  std::string call_id;
  McpInvocation invocation;
  Duration duration;  // from just after the begin event to the answer or failure
  mcp::CallToolOutcome result;
  QUENLOR_RECORD(McpToolCallEndEvent,
                 QUENLOR_FIELD(call_id, "call_id"),
                 QUENLOR_FIELD(invocation, "invocation"),
                 QUENLOR_FIELD(duration, "duration"),
                 QUENLOR_FIELD(result, "result"))
  bool operator==(const McpToolCallEndEvent&) const = default;
};

enum class McpAuthStatus { Unsupported, NotLoggedIn, BearerToken, OAuth };

constexpr auto enum_table(McpAuthStatus) {
  using S = McpAuthStatus;
  return quenlor::codec::enumeration<S>("McpAuthStatus", {{S::Unsupported, "Unsupported", "unsupported"},
                                                         {S::NotLoggedIn, "NotLoggedIn", "not_logged_in"},
                                                         {S::BearerToken, "BearerToken", "bearer_token"},
                                                         {S::OAuth, "OAuth", "o_auth"}})
      .with_empty_map_as_unit();
}

struct McpListToolsResponseEvent {
  static constexpr std::string_view event_tag = "mcp_list_tools_response";

  std::map<std::string, mcp::Tool> tools;  // by the qualified name the agent calls it by
  std::map<std::string, std::vector<mcp::Resource>> resources;                   // by server
  std::map<std::string, std::vector<mcp::ResourceTemplate>> resource_templates;  // by server
  std::map<std::string, McpAuthStatus> auth_statuses;                            // by server
  QUENLOR_RECORD(McpListToolsResponseEvent,
                 QUENLOR_FIELD(tools, "tools"),
                 QUENLOR_FIELD(resources, "resources"),
                 QUENLOR_FIELD(resource_templates, "resource_templates"),
                 QUENLOR_FIELD(auth_statuses, "auth_statuses"))
  bool operator==(const McpListToolsResponseEvent&) const = default;
};

struct McpStartupStatus {
  struct Starting {
    QUENLOR_RECORD(Starting)
    bool operator==(const Starting&) const = default;
  };
  struct Ready {
    QUENLOR_RECORD(Ready)
    bool operator==(const Ready&) const = default;
  };
  struct Failed {
    std::string error;  // worded for the user
    QUENLOR_RECORD(Failed, QUENLOR_FIELD(error, "error"))
    bool operator==(const Failed&) const = default;
  };
  struct Cancelled {
    QUENLOR_RECORD(Cancelled)
    bool operator==(const Cancelled&) const = default;
  };

  std::variant<Starting, Ready, Failed, Cancelled> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("McpStartupStatus", "state", {"starting", "ready", "failed", "cancelled"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const McpStartupStatus&) const = default;
};

struct McpStartupUpdateEvent {
  static constexpr std::string_view event_tag = "mcp_startup_update";

  std::string server;
  McpStartupStatus status;
  QUENLOR_RECORD(McpStartupUpdateEvent, QUENLOR_FIELD(server, "server"), QUENLOR_FIELD(status, "status"))
  bool operator==(const McpStartupUpdateEvent&) const = default;
};

struct McpStartupFailure {
  std::string server;
  std::string error;  // the start-up error's own message
  QUENLOR_RECORD(McpStartupFailure, QUENLOR_FIELD(server, "server"), QUENLOR_FIELD(error, "error"))
  bool operator==(const McpStartupFailure&) const = default;
};

struct McpStartupCompleteEvent {
  static constexpr std::string_view event_tag = "mcp_startup_complete";

  std::vector<std::string> ready;
  std::vector<McpStartupFailure> failed;
  std::vector<std::string> cancelled;
  QUENLOR_RECORD(McpStartupCompleteEvent,
                 QUENLOR_FIELD(ready, "ready"),
                 QUENLOR_FIELD(failed, "failed"),
                 QUENLOR_FIELD(cancelled, "cancelled"))
  bool operator==(const McpStartupCompleteEvent&) const = default;
};

}  // namespace ordano
