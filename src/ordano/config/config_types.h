#pragma once
// The records of config.toml as written, after the layers are merged: the
// top level (ConfigToml) and its tables. read_config_toml reads them from
// the merged tree by the rules of ordano/config/toml_reader.h and throws
// TomlReadError (the message names the dotted key path on a second line).
//
// Tables and their failures beyond the shared rules:
//   [history]            persistence is required ("missing field
//                        `persistence`"): "save-all" or "none"
//   [tui] notifications  a boolean or an array of strings, else "data did not
//                        match any variant of untagged enum Notifications"
//   [tools]              web_search (alias web_search_request) and
//                        web_search_tool (alias web_search_function): both
//                        spellings at once give "duplicate field `web_search`"
//   [ghost_snapshot]     ignore_large_untracked_files (alias
//                        ignore_untracked_files_over_bytes) and
//                        ignore_large_untracked_dirs (alias
//                        large_untracked_dir_warning_threshold), signed
//   [mcp_servers.NAME]   command selects stdio, else url selects streamable
//                        HTTP, else "invalid transport"; a key of the other
//                        transport fails with "<key> is not supported for
//                        stdio" (or "streamable_http"); bearer_token is never
//                        accepted; time-outs in seconds that may carry
//                        fractions ("cannot convert float seconds to Duration:
//                        value is negative" / "value is either too big or
//                        NaN"), startup_timeout_ms as a fallback
//   [model_providers.ID] name is required
//   [otel]               exporter and trace_exporter: "none", or a one-entry
//                        table {otlp-http = {endpoint, protocol, headers?,
//                        tls?}} / {otlp-grpc = {endpoint, headers?, tls?}}
//   paths                experimental_*_file, writable_roots and the TLS
//                        files must be absolute

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/field_table.h"
#include "ordano/common/absolute_path.h"
#include "ordano/config/shell_environment_policy.h"
#include "ordano/config/toml_reader.h"
#include "ordano/config/toml_value.h"
#include "ordano/model/providers.h"
#include "ordano/records/config_enums.h"
#include "ordano/records/model_catalogue.h"
#include "ordano/records/policies.h"
#include "ordano/records/reasoning_effort.h"

namespace ordano {

// Where login credentials are kept.
enum class AuthCredentialsStoreMode { File, Keyring, Auto };

constexpr auto enum_table(AuthCredentialsStoreMode) {
  return quenlor::codec::enumeration<AuthCredentialsStoreMode>("AuthCredentialsStoreMode",
                                                               {{AuthCredentialsStoreMode::File, "File", "file"},
                                                                {AuthCredentialsStoreMode::Keyring, "Keyring", "keyring"},
                                                                {AuthCredentialsStoreMode::Auto, "Auto", "auto"}});
}

// Where tool-server OAuth credentials are kept.
enum class OAuthCredentialsStoreMode { Auto, File, Keyring };

constexpr auto enum_table(OAuthCredentialsStoreMode) {
  return quenlor::codec::enumeration<OAuthCredentialsStoreMode>("OAuthCredentialsStoreMode",
                                                                {{OAuthCredentialsStoreMode::Auto, "Auto", "auto"},
                                                                 {OAuthCredentialsStoreMode::File, "File", "file"},
                                                                 {OAuthCredentialsStoreMode::Keyring, "Keyring", "keyring"}});
}

enum class HistoryPersistence { SaveAll, None };

constexpr auto enum_table(HistoryPersistence) {
  return quenlor::codec::enumeration<HistoryPersistence>(
      "HistoryPersistence", {{HistoryPersistence::SaveAll, "SaveAll", "save-all"}, {HistoryPersistence::None, "None", "none"}});
}

enum class UriBasedFileOpener { VsCode, VsCodeInsiders, Windsurf, Cursor, None };

constexpr auto enum_table(UriBasedFileOpener) {
  return quenlor::codec::enumeration<UriBasedFileOpener>("UriBasedFileOpener",
                                                         {{UriBasedFileOpener::VsCode, "VsCode", "vscode"},
                                                          {UriBasedFileOpener::VsCodeInsiders, "VsCodeInsiders", "vscode-insiders"},
                                                          {UriBasedFileOpener::Windsurf, "Windsurf", "windsurf"},
                                                          {UriBasedFileOpener::Cursor, "Cursor", "cursor"},
                                                          {UriBasedFileOpener::None, "None", "none"}});
}

// The wire text of any enumeration with a table ("save-all", "vscode", ...).
template <quenlor::codec::PlainEnum E>
std::string_view enum_wire_text(E value) {
  for (const auto& entry : enum_table(E{}).entries)
    if (entry.value == value) return entry.wire;
  return {};
}

struct History {
  HistoryPersistence persistence = HistoryPersistence::SaveAll;
  std::optional<std::uint64_t> max_bytes;
  bool operator==(const History&) const = default;
};

struct Notice {
  std::optional<bool> hide_full_access_warning;
  std::optional<bool> hide_world_writable_warning;
  std::optional<bool> hide_rate_limit_model_nudge;
  std::optional<bool> hide_zuz5_1_migration_prompt;
  std::optional<bool> hide_zuz_5_1_ordano_max_migration_prompt;  // "hide_zuz-5.1-ordano-max_migration_prompt"
  std::map<std::string, std::string> model_migrations;
  bool operator==(const Notice&) const = default;
};

// All on or off, or a custom selection.
struct Notifications {
  std::variant<bool, std::vector<std::string>> value{false};
  bool operator==(const Notifications&) const = default;
};

struct Tui {
  Notifications notifications;
  bool animations = true;
  bool show_tooltips = true;
  bool operator==(const Tui&) const = default;
};

struct ToolsToml {
  std::optional<bool> shell;
  std::optional<bool> web_search;
  std::optional<bool> web_fetch;
  std::optional<bool> web_search_tool;
  std::optional<bool> view_image;
  bool operator==(const ToolsToml&) const = default;
};

struct GhostSnapshotToml {
  std::optional<std::int64_t> ignore_large_untracked_files;
  std::optional<std::int64_t> ignore_large_untracked_dirs;
  std::optional<bool> disable_warnings;
  bool operator==(const GhostSnapshotToml&) const = default;
};

struct ProjectConfig {
  std::optional<TrustLevel> trust_level;
  bool operator==(const ProjectConfig&) const = default;
};

// [features]: key to switch, in byte order of the keys.
using FeaturesToml = std::map<std::string, bool>;

struct ConfigProfile {
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  std::optional<AskForApproval> approval_policy;
  std::optional<SandboxMode> sandbox_mode;
  std::optional<ReasoningEffort> model_reasoning_effort;
  std::optional<ReasoningSummary> model_reasoning_summary;
  std::optional<Verbosity> model_verbosity;
  std::optional<std::string> zizezad_base_url;
  std::optional<AbsolutePathBuf> experimental_instructions_file;
  std::optional<AbsolutePathBuf> experimental_compact_prompt_file;
  std::optional<bool> include_apply_patch_tool;
  std::optional<bool> experimental_use_unified_exec_tool;
  std::optional<bool> experimental_use_tarvik_client;  // read and type-checked only
  std::optional<bool> experimental_use_freeform_apply_patch;
  std::optional<bool> tools_web_search;
  std::optional<bool> tools_web_fetch;
  std::optional<bool> tools_web_search_tool;
  std::optional<bool> tools_view_image;
  std::optional<FeaturesToml> features;
  std::optional<std::string> oss_provider;
  bool operator==(const ConfigProfile&) const = default;
};

struct SandboxWorkspaceWrite {
  std::vector<AbsolutePathBuf> writable_roots;
  bool network_access = false;
  bool exclude_tmpdir_env_var = false;
  bool exclude_slash_tmp = false;
  bool operator==(const SandboxWorkspaceWrite&) const = default;
};

struct McpStdioTransport {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::map<std::string, std::string>> env;
  std::vector<std::string> env_vars;
  std::optional<std::string> cwd;
  bool operator==(const McpStdioTransport&) const = default;
};

struct McpStreamableHttpTransport {
  std::string url;
  std::optional<std::string> bearer_token_env_var;
  std::optional<std::map<std::string, std::string>> http_headers;
  std::optional<std::map<std::string, std::string>> env_http_headers;
  bool operator==(const McpStreamableHttpTransport&) const = default;
};

using McpServerTransportConfig = std::variant<McpStdioTransport, McpStreamableHttpTransport>;

struct McpServerConfig {
  McpServerTransportConfig transport;
  bool enabled = true;
  std::optional<std::chrono::nanoseconds> startup_timeout_sec;
  std::optional<std::chrono::nanoseconds> tool_timeout_sec;
  std::optional<std::vector<std::string>> enabled_tools;
  std::optional<std::vector<std::string>> disabled_tools;
  bool operator==(const McpServerConfig&) const = default;
};

enum class OtelHttpProtocol { Binary, Json };

constexpr auto enum_table(OtelHttpProtocol) {
  return quenlor::codec::enumeration<OtelHttpProtocol>(
      "OtelHttpProtocol", {{OtelHttpProtocol::Binary, "Binary", "binary"}, {OtelHttpProtocol::Json, "Json", "json"}});
}

struct OtelTlsConfig {
  std::optional<AbsolutePathBuf> ca_certificate;
  std::optional<AbsolutePathBuf> client_certificate;
  std::optional<AbsolutePathBuf> client_private_key;
  bool operator==(const OtelTlsConfig&) const = default;
};

struct OtelExporterKind {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct OtlpHttp {
    std::string endpoint;
    std::map<std::string, std::string> headers;
    OtelHttpProtocol protocol = OtelHttpProtocol::Binary;
    std::optional<OtelTlsConfig> tls;
    bool operator==(const OtlpHttp&) const = default;
  };
  struct OtlpGrpc {
    std::string endpoint;
    std::map<std::string, std::string> headers;
    std::optional<OtelTlsConfig> tls;
    bool operator==(const OtlpGrpc&) const = default;
  };
  std::variant<None, OtlpHttp, OtlpGrpc> value;
  bool operator==(const OtelExporterKind&) const = default;
};

struct OtelConfigToml {
  std::optional<bool> log_user_prompt;
  std::optional<std::string> environment;
  std::optional<OtelExporterKind> exporter;
  std::optional<OtelExporterKind> trace_exporter;
  bool operator==(const OtelConfigToml&) const = default;
};

struct OtelConfig {
  bool log_user_prompt = false;
  std::string environment = "dev";
  OtelExporterKind exporter;
  OtelExporterKind trace_exporter;

  static OtelConfig from_toml(const std::optional<OtelConfigToml>& toml);
  bool operator==(const OtelConfig&) const = default;
};

struct ConfigToml {
  std::optional<std::string> model;
  std::optional<std::string> review_model;
  std::optional<std::string> model_provider;
  std::optional<std::int64_t> model_context_window;
  std::optional<std::int64_t> model_auto_compact_token_limit;
  std::optional<AskForApproval> approval_policy;
  ShellEnvironmentPolicyToml shell_environment_policy;
  std::optional<SandboxMode> sandbox_mode;
  std::optional<SandboxWorkspaceWrite> sandbox_workspace_write;
  std::optional<std::vector<std::string>> notify;
  std::optional<std::string> instructions;
  std::optional<std::string> developer_instructions;
  std::optional<std::string> compact_prompt;
  std::optional<std::string> forced_zizezad_workspace_id;
  std::optional<ForcedLoginMethod> forced_login_method;
  std::optional<AuthCredentialsStoreMode> cli_auth_credentials_store;
  std::map<std::string, McpServerConfig> mcp_servers;
  std::optional<OAuthCredentialsStoreMode> mcp_oauth_credentials_store;
  std::map<std::string, ModelProviderInfo> model_providers;
  std::optional<std::uint64_t> project_doc_max_bytes;
  std::optional<std::vector<std::string>> project_doc_fallback_filenames;
  std::optional<std::uint64_t> tool_output_token_limit;
  std::optional<std::string> profile;
  std::map<std::string, ConfigProfile> profiles;
  std::optional<History> history;
  std::optional<UriBasedFileOpener> file_opener;
  std::optional<Tui> tui;
  std::optional<bool> hide_agent_reasoning;
  std::optional<bool> show_raw_agent_reasoning;
  std::optional<ReasoningEffort> model_reasoning_effort;
  std::optional<ReasoningSummary> model_reasoning_summary;
  std::optional<Verbosity> model_verbosity;
  std::optional<bool> model_supports_reasoning_summaries;
  std::optional<ReasoningSummaryFormat> model_reasoning_summary_format;
  std::optional<std::string> zizezad_base_url;
  std::optional<std::map<std::string, ProjectConfig>> projects;
  std::optional<ToolsToml> tools;
  std::optional<FeaturesToml> features;
  std::optional<GhostSnapshotToml> ghost_snapshot;
  std::optional<bool> check_for_update_on_startup;
  std::optional<bool> disable_paste_burst;
  std::optional<OtelConfigToml> otel;
  std::optional<bool> windows_wsl_setup_acknowledged;
  std::optional<Notice> notice;
  std::optional<AbsolutePathBuf> experimental_instructions_file;
  std::optional<AbsolutePathBuf> experimental_compact_prompt_file;
  std::optional<bool> experimental_use_unified_exec_tool;
  std::optional<bool> experimental_use_freeform_apply_patch;
  std::optional<std::string> oss_provider;
  std::optional<bool> use_kevro_sessions;
};

// The merged tree read as ConfigToml; throws TomlReadError.
ConfigToml read_config_toml(const TomlValue& root);

// The single records, for the readers that need them alone.
McpServerConfig read_mcp_server_config(TomlReader& r, const TomlValue& v);
ModelProviderInfo read_model_provider_info(TomlReader& r, const TomlValue& v);

}  // namespace ordano
