#pragma once
// The records the connection manager's parts share: one tool of one server
// (ToolInfo), a server's allow-list and deny-list of tool names
// (ToolFilter), what servers are told of the session's sandbox
// (SandboxState), one server's configuration with its sign-in state
// (McpAuthStatusEntry), and the qualified names under which the model sees
// the servers' tools.
//
// Qualified name: "mcp__" + server + "__" + tool; one over 64 bytes becomes
// its first 24 bytes followed by the 40 lowercase hex digits of the SHA-1 of
// the whole joined name (the cut never splits a UTF-8 character: a partial
// character at the cut is left out and the digits follow what is kept, so
// the name may be a few bytes shorter than 64).

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/codec/json_data.h"
#include "ordano/config/config_types.h"
#include "ordano/records/mcp_events.h"
#include "ordano/records/mcp_tools.h"
#include "ordano/records/policies.h"

namespace ordano {

inline constexpr std::size_t kMaxQualifiedToolNameBytes = 64;

struct ToolInfo {
  std::string server_name;
  std::string tool_name;  // as the server listed it
  mcp::Tool tool;
  bool operator==(const ToolInfo&) const = default;
};

// Built once from the server's configuration.
struct ToolFilter {
  std::optional<std::set<std::string>> enabled;  // absent: every tool allowed
  std::set<std::string> disabled;

  static ToolFilter from_config(const McpServerConfig& config);
  // Exact byte comparison; a name in both sets is refused.
  bool allows(const std::string& tool_name) const;
};

std::vector<ToolInfo> filter_tools(std::vector<ToolInfo> tools, const ToolFilter& filter);

struct SandboxState {
  SandboxPolicy sandbox_policy;
  std::optional<std::filesystem::path> ordano_linux_sandbox_exe;
  std::filesystem::path sandbox_cwd;

  // {"sandboxPolicy":..,"ordanoLinuxSandboxExe":path or null,"sandboxCwd":..}.
  // Throws McpError when a path is not valid UTF-8.
  quenlor::codec::JsonData to_json() const;
};

struct McpAuthStatusEntry {
  McpServerConfig config;
  McpAuthStatus auth_status = McpAuthStatus::Unsupported;
};

// The qualified name of `tool_name` on `server_name` (see the top).
std::string qualified_tool_name(const std::string& server_name, const std::string& tool_name);

// Qualified name to tool, in the given order; a name already taken is
// dropped with the warning "skipping duplicated tool NAME".
std::unordered_map<std::string, ToolInfo> qualify_tools(const std::vector<ToolInfo>& tools);

// Lowercase hex SHA-1 of `data`.
std::string sha1_hex(std::string_view data);

}  // namespace ordano
