#pragma once
// The agent core's effective Config as one JSON object, the form `ordano
// config show` prints and `vesko agent config` shows a translated agent
// configuration in: every field under its own name, enumerations by their
// wire texts, durations in milliseconds, a tool-call budget as
// {"admitted_tools": [..] | null, "call_limit": N}. Secrets never appear:
// bearer tokens, header and query values, environment values and `set`
// values under names that name a secret print as "***".
//
// With the layer stack it was built from, the object also gives "layers"
// and "allowed_approval_policies".

#include <nlohmann/json.hpp>

#include "ordano/config/config.h"
#include "ordano/config/layer_stack.h"

namespace ordano {

nlohmann::ordered_json config_json(const Config& config);
// A tool-call budget as {"admitted_tools": [..] | null, "call_limit": N};
// null for none.
nlohmann::ordered_json tool_call_budget_json(const ToolCallBudget* budget);
// One MCP server as config_json shows it ({"transport": {"type", ...}, ...}).
nlohmann::ordered_json mcp_server_json(const McpServerConfig& server);
// A name-to-value map with the values of secret names as "***" (null for none).
nlohmann::ordered_json masked_map_json(const std::map<std::string, std::string>& values);
nlohmann::ordered_json masked_map_json(const std::optional<std::map<std::string, std::string>>& values);
nlohmann::ordered_json config_json(const Config& config, const ConfigLayerStack& stack);

}  // namespace ordano
