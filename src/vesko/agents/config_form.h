#pragma once
// The JSON form of an AgentConfig (vesko agent config, defaults, profile):
// one object whose keys are the field names; a missing key keeps the
// default, an unknown key is refused ("unknown field `x`"), null clears an
// optional field. Values:
//
//   role              "coordinator" | "worker" | {"custom": NAME}
//   sandbox_policy    the core's form ({"type": "workspace-write", ...})
//   approval_policy   "untrusted" | "on-failure" | "on-request" | "never"
//   mcp_servers       {name: a config.toml server table as JSON}; written
//                     back as `ordano config show` shows servers
//   tool_call_budget  {"admitted_tools": [..] | null, "call_limit": N} | null
//   paths, texts, counts and switches as themselves
//
// A failure names the field: "field `max_retries`: expected an unsigned
// number".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vesko/agents/config.h"
#include "vesko/vesko.h"

namespace vesko {

vesko::Result<AgentConfig, std::string> read_agent_config(std::string_view json_text);
nlohmann::ordered_json agent_config_json(const AgentConfig& config);

}  // namespace vesko
