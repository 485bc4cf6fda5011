#pragma once
// AgentConfig: the application's description of one agent (model,
// instructions, where it works, which tools and features it gets, its queue
// and retry settings) and its translation into the agent core's Config.
//
//   AgentConfig config = workspace_agent_profile("w", "p", "2025-03-05");
//   vesko::Result<ordano::Config, AgentError> core = config.try_to_ordano_config();
//
// The translation: the agent home (agent_home, else the core's home, else
// ~/.quenlor or ./.quenlor) is created, missing folders 0700 (existing ones
// keep their mode); the core's ConfigBuilder loads its config.toml layers
// with the overrides model, instructions, working directory, provider
// "quenlor", approval policy, the four legacy tool switches and no extra
// writable roots; then the application's settings are written over what
// the files said: context window (when set), sandbox policy, tool-call
// budget (shared, not copied; none clears it), use_kevro_sessions (true
// unless set), the external tools switched on (registered once per process,
// named in this order), the "quenlor" provider's base URL, retries and
// headers (its table entry, and the active provider when it is "quenlor"),
// the MCP servers (the files' are dropped), PATH for commands, and last the
// feature switches. Every failure is AgentError::Config:
// "Agent configuration error: " + the cause's text.
//
// Skills travel in the header "X-Quenlor-Skills", joined by ","; a
// non-empty list also turns the core's own "skills" feature off.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/config/config.h"
#include "vesko/agents/error.h"
#include "vesko/agents/retry.h"
#include "vesko/vesko.h"

namespace ordano {
class ToolCallBudget;
}

namespace vesko {

inline constexpr std::string_view kDefaultAgentModel = "zuz-5";
inline constexpr std::string_view kQuenlorProviderId = "quenlor";
inline constexpr std::string_view kSkillsHeader = "X-Quenlor-Skills";
inline constexpr std::string_view kWorkspaceAgentModelAlias = "workspace-agent";

struct AgentRole {
  enum class Kind : std::uint8_t { Coordinator, Worker, Custom };
  Kind kind = Kind::Worker;
  std::string name;  // Custom only

  static AgentRole coordinator() { return {Kind::Coordinator, {}}; }
  static AgentRole worker() { return {Kind::Worker, {}}; }
  static AgentRole custom(std::string name) { return {Kind::Custom, std::move(name)}; }
  bool operator==(const AgentRole&) const = default;
};

// Workspace-write without extra roots, network or temporary-folder exclusions.
ordano::SandboxPolicy default_agent_sandbox_policy();

struct AgentConfig {
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_retries;
  std::string model{kDefaultAgentModel};
  std::vector<std::string> skills;
  std::optional<std::string> instructions;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::filesystem::path> working_directory;
  std::optional<std::filesystem::path> agent_home;
  std::optional<std::string> base_url;
  AgentRole role;
  ordano::SandboxPolicy sandbox_policy = default_agent_sandbox_policy();
  std::map<std::string, ordano::McpServerConfig> mcp_servers;
  std::optional<std::map<std::string, std::string>> extra_headers;
  std::shared_ptr<ordano::ToolCallBudget> tool_call_budget;  // shared with every Config made from it
  std::size_t max_queued_messages = 10;
  std::uint64_t interrupt_grace_ms = 200;  // how long an interrupt waits for the turn to end
  std::uint64_t retry_base_delay_ms = 1000;
  std::uint64_t retry_max_delay_ms = 32000;
  std::uint64_t retry_jitter_ms = 250;
  std::uint32_t max_retry_attempts = 3;
  bool enable_shell_tool = false;
  bool enable_apply_patch = false;
  bool enable_web_search_request = false;
  bool enable_web_fetch = false;
  bool enable_web_search = false;
  bool enable_agentic_search = false;
  bool enable_align_tickers_tool = false;
  bool enable_shared_candidates_tool = false;
  bool enable_view_image = false;
  bool enable_unified_exec = false;
  bool enable_unified_exec_sessions = false;
  bool disable_skills = false;
  std::optional<bool> use_kevro_sessions;
  ordano::AskForApproval approval_policy = ordano::AskForApproval::OnRequest;

  // The defaults with `model`, `instructions` and the coordinator role.
  static AgentConfig coordinator(std::string model, std::string instructions);

  // Only the features of `config` (and its unified-exec switch); never fails.
  void apply_feature_overrides(ordano::Config& config) const;

  vesko::Result<ordano::Config, AgentError> try_to_ordano_config() const;

  RetryPolicy retry_policy() const;
};

// The workspace agent of the chat view: the workspace model, the system
// prompt reference of the workspace, the coordinator role, shell, web fetch,
// web search and agentic search on, and the workspace skills.
AgentConfig workspace_agent_profile(std::string workspace_id, std::string project_id, std::string today);

// Makes sure commands find the usual tool folders: unless the policy sets
// PATH already, the process's PATH entries (empty ones dropped) with each
// missing one of /usr/local/bin, /opt/homebrew/bin, /usr/bin, /bin,
// /usr/sbin, /sbin that exists appended; unchanged when none was appended.
void ensure_default_shell_path(ordano::ShellEnvironmentPolicy& policy);
// The same over a given PATH (none: unset) and a given test of existence.
void ensure_default_shell_path(ordano::ShellEnvironmentPolicy& policy, const std::optional<std::string>& process_path,
                               const std::function<bool(const std::filesystem::path&)>& exists);

// Trimmed, every trailing "/" removed, "/v1" appended unless it ends so;
// none when nothing is left.
std::optional<std::string> normalize_quenlor_base_url(std::string_view url);

// working_directory when set (unchanged); otherwise home/agents/<workspace
// or default-workspace>/<project or default-project>/agent-<nanoseconds
// since the epoch>, home being the core's home, else ~/.quenlor or
// ./.quenlor. Not created. Never fails.
vesko::Result<std::filesystem::path, AgentError> determine_agent_workspace_dir(const AgentConfig& config);

}  // namespace vesko
