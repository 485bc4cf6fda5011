#pragma once
// The effective configuration of the agent core: Config, built once per
// conversation from the layered config.toml (ordano/config/layer_stack.h),
// the caller's ConfigOverrides, the agent home and the administrator
// requirements.
//
//   ConfigBuilder().ordano_home(home).harness_overrides(o).build()
//
// Precedence of a setting, unless the field says otherwise: override, then
// the active profile, then the merged file, then the default. Nothing is
// cached: every build reads every file again.
//
// The home (find_ordano_home): QUENLOR_HOME when set and not empty,
// canonicalised (it must exist), else ~/.quenlor (neither created nor
// checked).
//
// Project trust: the [projects] entry keyed by the working directory's text,
// else by the root of the git repository that holds it (asked of `git
// rev-parse --show-toplevel --git-common-dir`, bounded by 5 s and with
// optional locks off; a time-out counts as no repository). A folder whose
// ".git" file names a repository that has not registered it as a worktree
// gets no trust from that repository. Without any sandbox mode or approval
// policy set, an entry with a trust level gives workspace-write, and an
// untrusted one also the approval policy "untrusted".
//
// Errors: ConfigError, the first met in building order:
//   "Could not find home directory" (not found)
//   the system's error for a QUENLOR_HOME that cannot be canonicalised
//   the layer stack's failures; the merged file's reader failure (invalid data)
//   "config profile `{}` not found" (not found)
//   "Model provider `{}` not found" (not found)
//   "failed to read {context} {path}: {error}" / "{context} is empty: {path}"
//   the requirements' refusal of the approval policy (invalid input)

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ordano/common/absolute_path.h"
#include "ordano/config/config_error.h"
#include "ordano/config/config_types.h"
#include "ordano/config/features.h"
#include "ordano/config/layer_stack.h"
#include "ordano/config/requirements.h"
#include "ordano/config/shell_environment_policy.h"
#include "ordano/model/providers.h"
#include "ordano/records/policies.h"

namespace ordano {

inline constexpr std::string_view kDefaultReviewModel = "zuz-5.1-ordano-max";
inline constexpr std::uint64_t kDefaultProjectDocMaxBytes = 32768;
inline constexpr std::int64_t kDefaultGhostFilesLimit = 10485760;
inline constexpr std::int64_t kDefaultGhostDirsLimit = 200;

struct GhostSnapshotConfig {
  std::optional<std::int64_t> ignore_large_untracked_files;
  std::optional<std::int64_t> ignore_large_untracked_dirs;
  bool disable_warnings = false;
  bool operator==(const GhostSnapshotConfig&) const = default;
};

// The shared per-session budget of tool calls; set by the embedding
// application, never by the configuration.
class ToolCallBudget;

struct ConfigOverrides {
  std::optional<std::string> model;
  std::optional<std::string> review_model;
  std::optional<std::filesystem::path> cwd;
  std::optional<AskForApproval> approval_policy;
  std::optional<SandboxMode> sandbox_mode;
  std::optional<std::string> model_provider;
  std::optional<std::string> config_profile;
  std::optional<std::filesystem::path> extra_executable_path;
  std::optional<std::string> base_instructions;
  std::optional<std::string> developer_instructions;
  std::optional<std::string> compact_prompt;
  std::optional<bool> include_apply_patch_tool;
  std::optional<bool> show_raw_agent_reasoning;
  std::optional<bool> tools_web_search_request;
  std::optional<bool> tools_web_fetch;
  std::optional<bool> tools_web_search_tool;
  std::optional<bool> use_kevro_sessions;
  std::vector<std::filesystem::path> additional_writable_roots;
};

struct Config {
  std::optional<std::string> model;
  std::string review_model{kDefaultReviewModel};
  std::optional<std::int64_t> model_context_window;
  std::optional<std::int64_t> model_auto_compact_token_limit;
  std::string model_provider_id;
  ModelProviderInfo model_provider;
  ModelProviderTable model_providers;
  Constrained<AskForApproval> approval_policy = Constrained<AskForApproval>::allow_any(AskForApproval::OnRequest);
  SandboxPolicy sandbox_policy;
  bool did_user_set_custom_approval_policy_or_sandbox_mode = false;
  ShellEnvironmentPolicy shell_environment_policy;
  std::optional<std::string> user_instructions;
  std::optional<std::string> base_instructions;
  std::optional<std::string> developer_instructions;
  std::optional<std::string> compact_prompt;
  std::optional<std::vector<std::string>> notify;
  std::filesystem::path cwd;
  std::filesystem::path ordano_home;
  std::map<std::string, McpServerConfig> mcp_servers;
  std::uint64_t project_doc_max_bytes = kDefaultProjectDocMaxBytes;
  std::vector<std::string> project_doc_fallback_filenames;
  std::optional<std::uint64_t> tool_output_token_limit;
  History history;
  UriBasedFileOpener file_opener = UriBasedFileOpener::VsCode;
  std::optional<std::filesystem::path> extra_executable_path;
  bool hide_agent_reasoning = false;
  bool show_raw_agent_reasoning = false;
  std::optional<ReasoningEffort> model_reasoning_effort;
  ReasoningSummary model_reasoning_summary = ReasoningSummary::Auto;
  std::optional<Verbosity> model_verbosity;
  std::optional<bool> model_supports_reasoning_summaries;
  std::optional<ReasoningSummaryFormat> model_reasoning_summary_format;
  std::string zizezad_base_url{kZizezadBackendBase};
  std::optional<std::string> forced_zizezad_workspace_id;
  std::optional<ForcedLoginMethod> forced_login_method;
  AuthCredentialsStoreMode cli_auth_credentials_store_mode = AuthCredentialsStoreMode::File;
  OAuthCredentialsStoreMode mcp_oauth_credentials_store_mode = OAuthCredentialsStoreMode::Auto;
  Features features = Features::with_defaults();
  bool include_apply_patch_tool = false;
  bool tools_web_search_request = false;
  bool tools_web_fetch = false;
  bool tools_web_search_tool = false;
  bool use_experimental_unified_exec_tool = false;
  bool use_experimental_tarvik_client = false;
  std::optional<std::string> active_profile;
  std::optional<TrustLevel> active_project_trust;
  GhostSnapshotConfig ghost_snapshot;
  Notifications tui_notifications;
  bool tui_animations = true;
  bool tui_show_tooltips = true;
  bool check_for_update_on_startup = true;
  bool disable_paste_burst = false;
  bool windows_wsl_setup_acknowledged = false;
  bool use_kevro_sessions = false;
  Notice notices;
  OtelConfig otel;
  std::vector<std::string> external_tool_names;
  std::shared_ptr<ToolCallBudget> tool_call_budget;
};

// ORDANO_RS_SSE_FIXTURE, read once for the life of the process: absent when
// unset or not UTF-8, else kept as it is (the empty text included). The model
// client streams a recorded response from the file it names.
const std::optional<std::string>& ordano_rs_sse_fixture();

// The agent home; throws ConfigError.
std::filesystem::path find_ordano_home();

// Builds Config from the merged file model; reads the home's instruction
// files, the experimental files and the current directory. Throws
// ConfigError.
Config load_config_with_requirements(ConfigToml file, ConfigOverrides overrides, std::filesystem::path ordano_home,
                                     ConfigRequirements requirements);

// The file read whole and trimmed; none for no path. Throws ConfigError.
std::optional<std::string> try_read_non_empty_file(const std::optional<AbsolutePathBuf>& path,
                                                   std::string_view context);

// The [projects] entry of the working directory, else of its repository's
// root.
std::optional<ProjectConfig> get_active_project(const ConfigToml& file, const std::filesystem::path& cwd);

// The main repository's root of the repository holding `path` (linked
// worktrees lead to their main repository), or none. A folder counts only
// as the main worktree or as a worktree the repository has registered.
std::optional<std::filesystem::path> resolve_root_git_project_for_trust(const std::filesystem::path& path);

class ConfigBuilder {
 public:
  ConfigBuilder& ordano_home(std::filesystem::path home) {
    home_ = std::move(home);
    return *this;
  }
  ConfigBuilder& cli_overrides(CliOverrides overrides) {
    cli_ = std::move(overrides);
    return *this;
  }
  ConfigBuilder& harness_overrides(ConfigOverrides overrides) {
    harness_ = std::move(overrides);
    return *this;
  }
  ConfigBuilder& loader_overrides(ManagedSourceOverrides overrides) {
    loader_ = std::move(overrides);
    return *this;
  }

  Config build() const;
  // The same build, keeping the layer stack it read.
  Config build(std::optional<ConfigLayerStack>& stack) const;

 private:
  std::optional<std::filesystem::path> home_;
  CliOverrides cli_;
  ConfigOverrides harness_;
  ManagedSourceOverrides loader_;
};

}  // namespace ordano
