#pragma once
// Tool calls: the parameters of a call, its result (content blocks, an
// error flag, structured content) and the outcome an agent event carries,
// {"Ok": result} or {"Err": "why the call failed"}.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "ordano/records/mcp_content.h"
#include "ordano/records/record_rules.h"

namespace ordano::mcp {

using quenlor::codec::JsonData;

struct CallToolRequestParams {
  // Present and JSON null is written as "arguments": null.
  std::optional<JsonData> arguments;
  std::string name;  // the tool's name on its server

  QUENLOR_RECORD(CallToolRequestParams, QUENLOR_FIELD(arguments, "arguments"), QUENLOR_FIELD(name, "name"))
  bool operator==(const CallToolRequestParams&) const = default;
};

struct CallToolResult {
  std::vector<ContentBlock> content;  // required; the client puts [] in when a server sends none
  std::optional<bool> is_error;       // absent stays absent, never false
  // Any JSON value other than null (null reads as absent), not checked
  // against the tool's output schema.
  std::optional<JsonData> structured_content;

  QUENLOR_RECORD(CallToolResult,
                 QUENLOR_FIELD(content, "content"),
                 QUENLOR_FIELD(is_error, "isError"),
                 QUENLOR_FIELD(structured_content, "structuredContent"))
  bool operator==(const CallToolResult&) const = default;
};

struct CallToolOutcome {
  std::variant<CallToolResult, std::string> value;
  static constexpr auto union_table = quenlor::codec::externally_tagged("CallToolOutcome", {"Ok", "Err"});
  bool operator==(const CallToolOutcome&) const = default;
};

}  // namespace ordano::mcp
