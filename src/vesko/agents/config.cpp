/*
 * Translates an AgentConfig into the agent core's Config in layers. Model, instructions and tool
 * switches go in as overrides while the core loads its files; the remaining settings are then
 * written onto the loaded result, so a later step wins over an earlier one. Small helpers work out
 * the parts that need rules: the base URL, the command PATH, the provider entries and the feature
 * switches. The workspace profile and the default working folder are computed here too, without
 * touching the disk.
 */
#include "vesko/agents/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "common/file_io.h"
#include "ordano/common/white_space.h"
#include "ordano/rollout/rollout_error.h"
#include "vesko/agents/external_tools/tools.h"
#include "vesko/prompt_template_ref.h"

namespace vesko {

namespace {

// Copied in this order into the profile's skills, so the header value built from them starts
// "zir,zir-backtest,zir-scan".
constexpr const char* kWorkspaceSkills[] = {"zir",         "zir-backtest", "zir-scan",         "zir-explore",
                                            "zir-analyze", "zir-optimize", "zir-evolve",       "finance-screener",
                                            "day-trading-inplay"};

// The order counts: missing folders are appended in this sequence, and a command is looked up in
// the earlier ones first.
constexpr const char* kDefaultShellFolders[] = {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin",
                                                "/bin",           "/usr/sbin",         "/sbin"};

// The core's home, else ~/.quenlor, else ./.quenlor; the lookup's error is dropped.
std::filesystem::path agent_home_root() {
  try {
    return ordano::find_ordano_home();
  } catch (const std::exception&) {
    const auto home = quenlor::files::home_directory();
    return (home ? *home : std::filesystem::path(".")) / ".quenlor";
  }
}

// Switches off explicitly as well as on, so a feature enabled by the loaded configuration does not
// survive a false setting.
void set_feature(ordano::Features& features, ordano::Feature feature, bool on) {
  if (on) features.enable(feature);
  else features.disable(feature);
}

// The provider entries the application's settings go to: the "quenlor" entry
// of the table, and the active provider when its id is "quenlor".
template <class F>
void for_quenlor_providers(ordano::Config& config, F&& change) {
  // The table entry and config.model_provider are separate objects, so changing one would leave
  // the other with old values. `change` may run twice, once or not at all, and must therefore not
  // move from what it captures.
  if (const auto it = config.model_providers.find(std::string(kQuenlorProviderId)); it != config.model_providers.end()) {
    change(it->second);
  }
  if (config.model_provider_id == kQuenlorProviderId) change(config.model_provider);
}

}  // namespace

ordano::SandboxPolicy default_agent_sandbox_policy() {
  return ordano::SandboxPolicy{ordano::SandboxPolicy::WorkspaceWrite{}};
}

AgentConfig AgentConfig::coordinator(std::string model, std::string instructions) {
  AgentConfig config;
  config.model = std::move(model);
  config.instructions = std::move(instructions);
  config.role = AgentRole::coordinator();
  return config;
}

AgentConfig workspace_agent_profile(std::string workspace_id, std::string project_id, std::string today) {
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  // The ids are copied here because they are moved into the config below; `today` is used only
  // once and can be moved.
  vars["workspace_id"] = workspace_id;
  vars["project_id"] = project_id;
  vars["today"] = std::move(today);
  AgentConfig config;
  config.model = model_ref(kWorkspaceAgentModelAlias);
  config.instructions = prompt_template_ref(templates::kWorkspaceSystem, std::move(vars));
  config.workspace_id = std::move(workspace_id);
  config.project_id = std::move(project_id);
  config.role = AgentRole::coordinator();
  config.enable_shell_tool = true;
  config.enable_web_fetch = true;
  config.enable_web_search = true;
  config.enable_agentic_search = true;
  config.skills.assign(std::begin(kWorkspaceSkills), std::end(kWorkspaceSkills));
  return config;
}

void AgentConfig::apply_feature_overrides(ordano::Config& config) const {
  using ordano::Feature;
  auto& features = config.features;
  set_feature(features, Feature::ShellTool, enable_shell_tool);
  set_feature(features, Feature::ViewImageTool, enable_view_image);
  set_feature(features, Feature::WebFetchTool, enable_web_fetch);
  set_feature(features, Feature::WebSearchTool, enable_web_search);
  set_feature(features, Feature::AgenticSearchTool, enable_agentic_search);
  set_feature(features, Feature::UnifiedExec, enable_unified_exec || enable_unified_exec_sessions);
  // Read back from the features so that the flag and the feature agree, whichever of the two
  // unified-exec settings turned it on.
  config.use_experimental_unified_exec_tool = features.enabled(Feature::UnifiedExec);
  // This only ever disables. With no skill list and disable_skills false, the loaded
  // configuration's choice stands.
  if (disable_skills || !skills.empty()) features.disable(Feature::Skills);
}

RetryPolicy AgentConfig::retry_policy() const {
  // The values are matched by position: base delay, maximum delay, jitter, attempts. Keep them in
  // step with the member order of RetryPolicy.
  return {retry_base_delay_ms, retry_max_delay_ms, retry_jitter_ms, max_retry_attempts};
}

void ensure_default_shell_path(ordano::ShellEnvironmentPolicy& policy, const std::optional<std::string>& process_path,
                               const std::function<bool(const std::filesystem::path&)>& exists) {
  if (policy.set.contains("PATH")) return;
  std::vector<std::string> entries;
  if (process_path) {
    std::size_t at = 0;
    // With "/usr/bin::/opt/x" the parts are 0 to 8, the empty 9 to 9, which is skipped, and 10 to
    // 16. The last find returns npos, which is cut to the size 16, so `at` becomes 17 and the loop
    // ends.
    while (at <= process_path->size()) {
      const std::size_t end = std::min(process_path->find(':', at), process_path->size());
      if (end > at) entries.push_back(process_path->substr(at, end - at));
      at = end + 1;
    }
  }
  bool appended = false;
  for (const char* folder : kDefaultShellFolders) {
    // The comparison is by text, so "/usr/bin/" does not count as "/usr/bin". A folder already
    // listed is not tested for existence.
    if (std::find(entries.begin(), entries.end(), folder) != entries.end() || !exists(folder)) continue;
    entries.emplace_back(folder);
    appended = true;
  }
  // PATH is set only when it gains something. If the process has "/usr/bin" and of the defaults
  // only /bin exists besides, the result is "/usr/bin:/bin".
  if (!appended) return;
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined.push_back(':');
    joined += entry;
  }
  policy.set["PATH"] = std::move(joined);
}

void ensure_default_shell_path(ordano::ShellEnvironmentPolicy& policy) {
  const char* path = std::getenv("PATH");
  std::optional<std::string> given;
  // An empty PATH is treated like an unset one: the list then consists of the default folders that
  // exist.
  if (path != nullptr && *path != '\0') given = std::string(path);
  ensure_default_shell_path(policy, given, [](const std::filesystem::path& folder) {
    std::error_code error;
    // With the error_code overload a folder that cannot be examined counts as absent instead of
    // throwing.
    return std::filesystem::is_directory(folder, error);
  });
}

std::optional<std::string> normalize_quenlor_base_url(std::string_view url) {
  // Slashes go before the "/v1" test, so "host/v1/" becomes "host/v1" and not "host/v1/v1";
  // "host/api//" becomes "host/api/v1", and "///" gives none.
  std::string_view text = ordano::trim_white_space(url);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (text.ends_with("/v1")) return std::string(text);
  return std::string(text) + "/v1";
}

vesko::Result<std::filesystem::path, AgentError> determine_agent_workspace_dir(const AgentConfig& config) {
  if (config.working_directory) return *config.working_directory;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the epoch gives a negative count, which is written as 0. config.agent_home
  // plays no part in this path, unlike in try_to_ordano_config.
  return agent_home_root() / "agents" / config.workspace_id.value_or("default-workspace") /
         config.project_id.value_or("default-project") / ("agent-" + std::to_string(nanos < 0 ? 0 : nanos));
}

vesko::Result<ordano::Config, AgentError> AgentConfig::try_to_ordano_config() const {
  ordano::ConfigOverrides overrides;
  overrides.model = model;
  overrides.base_instructions = instructions;
  overrides.cwd = working_directory;
  overrides.model_provider = std::string(kQuenlorProviderId);
  overrides.approval_policy = approval_policy;
  overrides.include_apply_patch_tool = enable_apply_patch;
  overrides.tools_web_search_request = enable_web_search_request;
  overrides.tools_web_fetch = enable_web_fetch;
  overrides.tools_web_search_tool = enable_web_search;

  const std::filesystem::path home = agent_home ? *agent_home : agent_home_root();
  ordano::Config config;
  try {
    // Credentials and sessions live here: folders made for it are the user's alone.
    ordano::create_private_directories(home);
    // The core's own error types are caught ahead of std::exception so that their message() text
    // is what ends up in the AgentError.
    config = ordano::ConfigBuilder().ordano_home(home).harness_overrides(std::move(overrides)).build();
  } catch (const ordano::ConfigError& error) {
    return AgentError::config(error.message());
  } catch (const ordano::TomlReadError& error) {
    return AgentError::config(error.message());
  } catch (const std::exception& error) {
    return AgentError::config(error.what());
  }

  if (context_window) {
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Limits before the cast: a larger unsigned value becomes 9223372036854775807 instead of
    // turning negative. When unset, the loaded value stays.
    config.model_context_window = static_cast<std::int64_t>(std::min(*context_window, kLargest));
  }
  config.sandbox_policy = sandbox_policy;
  config.tool_call_budget = tool_call_budget;
  config.use_kevro_sessions = use_kevro_sessions.value_or(true);

  // Tool names are appended, so names the builder already put in the list are kept.
  if (enable_align_tickers_tool) {
    external_tools::register_zir_align_tickers_tool();
    config.external_tool_names.emplace_back(external_tools::kAlignTickersTool);
  }
  if (enable_shared_candidates_tool) {
    external_tools::register_shared_candidates_tool();
    config.external_tool_names.emplace_back(external_tools::kSharedCandidatesTool);
  }

  if (base_url) {
    // A blank URL, or one made of slashes only, normalizes to none and leaves the providers' own
    // URL in place.
    if (auto normalized = normalize_quenlor_base_url(*base_url)) {
      for_quenlor_providers(config, [&](ordano::ModelProviderInfo& provider) { provider.base_url = *normalized; });
    }
  }
  if (max_retries) {
    for_quenlor_providers(config, [&](ordano::ModelProviderInfo& provider) {
      provider.request_max_retries = *max_retries;
      provider.stream_max_retries = *max_retries;
    });
  }
  // Works on a copy, since this method is const and the skills entry must not end up in
  // extra_headers. That entry is added last and replaces one given under the same name.
  std::optional<std::map<std::string, std::string>> headers = extra_headers;
  if (!skills.empty()) {
    if (!headers) headers.emplace();
    std::string joined;
    for (const auto& skill : skills) {
      if (!joined.empty()) joined.push_back(',');
      joined += skill;
    }
    (*headers)[std::string(kSkillsHeader)] = std::move(joined);
  }
  if (headers) {
    for_quenlor_providers(config, [&](ordano::ModelProviderInfo& provider) {
      if (!provider.http_headers) provider.http_headers.emplace();
      // Merges by name: a header from the loaded configuration is replaced when the name matches
      // and kept otherwise.
      for (const auto& [name, value] : *headers) (*provider.http_headers)[name] = value;
    });
  }

  config.mcp_servers = mcp_servers;
  // Has to come after the build, because a PATH set by the loaded configuration must be seen here
  // and left alone.
  ensure_default_shell_path(config.shell_environment_policy);
  apply_feature_overrides(config);
  return config;
}

}  // namespace vesko
