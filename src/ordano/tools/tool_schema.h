#pragma once
// Argument schemas from outside the agent as the tool set offers them: a
// tool server's input schema (sanitised, then read) and an application's
// external-tool schema (read as it is). Both are refused, before anything
// recursive touches them, when they nest deeper than 64 levels.
//
// Errors are values: the reason a schema cannot be offered.

#include <cstddef>
#include <string>
#include <variant>

#include "ordano/model/tool_definitions.h"
#include "ordano/records/mcp_tools.h"

namespace ordano {

inline constexpr std::size_t kMaxToolSchemaDepth = 64;

// The nesting depth of a JSON value (a scalar 0, an empty object or array 1),
// measured without recursion; counting stops past `limit`.
std::size_t json_nesting_depth(const ToolJson& value, std::size_t limit);

// A tool server's tool as a function spec (not strict) under its qualified
// name: its input schema with an empty property map when it has none,
// sanitised and read; or the reason it cannot be offered.
std::variant<ToolSpec, std::string> mcp_tool_to_spec(const std::string& qualified_name, const mcp::Tool& tool);

// An external tool's parameters read as they are, or the reader's message.
std::variant<JsonSchema, std::string> read_external_parameters(const ToolJson& parameters);

}  // namespace ordano
