// ordano config show | home, ordano provider show [ID]: the effective
// configuration of a home folder and the request settings of a provider, as
// one JSON object each. Secrets never reach the output: bearer tokens,
// header values, query parameters, environment values and `set` values under
// names that name a secret print as "***".
//
// Exit codes: 0 done, 1 the configuration did not load (its text on
// standard error), 2 usage.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "common/log/redact.h"
#include "error_line.h"
#include "ordano/config/config.h"

namespace ordano_tool {

namespace {

using Json = nlohmann::ordered_json;
using ordano::Config;

constexpr const char* kMasked = "***";

void print_json(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

template <class T, class F>
Json optional_json(const std::optional<T>& value, F&& convert) {
  return value ? Json(convert(*value)) : Json(nullptr);
}

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

template <class E>
Json enum_json(const std::optional<E>& value) {
  return value ? Json(std::string(ordano::enum_wire_text(*value))) : Json(nullptr);
}

Json masked_map(const std::map<std::string, std::string>& values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) out[key] = quenlor::log::names_secret(key) ? kMasked : value;
  return out;
}

Json masked_map(const std::optional<std::map<std::string, std::string>>& values) {
  return values ? masked_map(*values) : Json(nullptr);
}

Json plain_map(const std::optional<std::map<std::string, std::string>>& values) {
  return values ? Json(*values) : Json(nullptr);
}

Json path_json(const std::filesystem::path& path) { return quenlor::codec::lossy_utf8(path.native()); }

// Milliseconds, whole when they are.
Json duration_ms(const std::optional<std::chrono::nanoseconds>& d) {
  if (!d) return nullptr;
  const std::int64_t ns = d->count();
  if (ns % 1000000 == 0) return ns / 1000000;
  return static_cast<double>(ns) / 1e6;
}

Json provider_info_json(const ordano::ModelProviderInfo& p) {
  Json out = Json::object();
  out["name"] = p.name;
  out["base_url"] = optional_json(p.base_url);
  out["env_key"] = optional_json(p.env_key);
  out["env_key_instructions"] = optional_json(p.env_key_instructions);
  out["experimental_bearer_token"] = p.experimental_bearer_token ? Json(kMasked) : Json(nullptr);
  out["wire_api"] = std::string(ordano::wire_api_text(p.wire_api));
  out["query_params"] = masked_map(p.query_params);
  out["http_headers"] = masked_map(p.http_headers);
  out["env_http_headers"] = plain_map(p.env_http_headers);
  out["request_max_retries"] = optional_json(p.request_max_retries);
  out["stream_max_retries"] = optional_json(p.stream_max_retries);
  out["stream_idle_timeout_ms"] = optional_json(p.stream_idle_timeout_ms);
  out["requires_zazero_auth"] = p.requires_zazero_auth;
  return out;
}

Json patterns_json(const std::vector<ordano::NamePattern>& patterns) {
  Json out = Json::array();
  for (const auto& p : patterns) out.push_back(p.text());
  return out;
}

Json mcp_server_json(const ordano::McpServerConfig& server) {
  Json out = Json::object();
  Json transport = Json::object();
  if (const auto* stdio = std::get_if<ordano::McpStdioTransport>(&server.transport)) {
    transport["type"] = "stdio";
    transport["command"] = stdio->command;
    transport["args"] = stdio->args;
    transport["env"] = masked_map(stdio->env);
    transport["env_vars"] = stdio->env_vars;
    transport["cwd"] = optional_json(stdio->cwd);
  } else {
    const auto& http = std::get<ordano::McpStreamableHttpTransport>(server.transport);
    transport["type"] = "streamable_http";
    transport["url"] = http.url;
    transport["bearer_token_env_var"] = optional_json(http.bearer_token_env_var);
    transport["http_headers"] = masked_map(http.http_headers);
    transport["env_http_headers"] = plain_map(http.env_http_headers);
  }
  out["transport"] = std::move(transport);
  out["enabled"] = server.enabled;
  out["startup_timeout_sec"] = duration_ms(server.startup_timeout_sec);
  out["tool_timeout_sec"] = duration_ms(server.tool_timeout_sec);
  out["enabled_tools"] = optional_json(server.enabled_tools);
  out["disabled_tools"] = optional_json(server.disabled_tools);
  return out;
}

Json tls_json(const std::optional<ordano::OtelTlsConfig>& tls) {
  if (!tls) return nullptr;
  const auto path = [](const std::optional<ordano::AbsolutePathBuf>& p) {
    return p ? Json(p->to_string_lossy()) : Json(nullptr);
  };
  return Json{{"ca-certificate", path(tls->ca_certificate)},
              {"client-certificate", path(tls->client_certificate)},
              {"client-private-key", path(tls->client_private_key)}};
}

Json exporter_json(const ordano::OtelExporterKind& kind) {
  if (const auto* http = std::get_if<ordano::OtelExporterKind::OtlpHttp>(&kind.value)) {
    return Json{{"otlp-http",
                 {{"endpoint", http->endpoint},
                  {"headers", masked_map(http->headers)},
                  {"protocol", std::string(ordano::enum_wire_text(http->protocol))},
                  {"tls", tls_json(http->tls)}}}};
  }
  if (const auto* grpc = std::get_if<ordano::OtelExporterKind::OtlpGrpc>(&kind.value)) {
    return Json{{"otlp-grpc",
                 {{"endpoint", grpc->endpoint}, {"headers", masked_map(grpc->headers)}, {"tls", tls_json(grpc->tls)}}}};
  }
  return "none";
}

Json sandbox_policy_json(const ordano::SandboxPolicy& policy) {
  std::string text;
  quenlor::codec::write_json_text(text, policy);
  return Json::parse(text);
}

Json config_json(const Config& c, const ordano::ConfigLayerStack& stack) {
  Json out = Json::object();
  out["model"] = optional_json(c.model);
  out["review_model"] = c.review_model;
  out["model_context_window"] = optional_json(c.model_context_window);
  out["model_auto_compact_token_limit"] = optional_json(c.model_auto_compact_token_limit);
  out["model_provider_id"] = c.model_provider_id;
  out["model_provider"] = provider_info_json(c.model_provider);
  Json providers = Json::object();
  for (const auto& [id, info] : c.model_providers) providers[id] = provider_info_json(info);
  out["model_providers"] = std::move(providers);
  out["approval_policy"] = std::string(ordano::enum_wire_text(c.approval_policy.get()));
  out["sandbox_policy"] = sandbox_policy_json(c.sandbox_policy);
  out["did_user_set_custom_approval_policy_or_sandbox_mode"] = c.did_user_set_custom_approval_policy_or_sandbox_mode;
  const auto& env = c.shell_environment_policy;
  out["shell_environment_policy"] = {
      {"inherit", std::string(ordano::shell_environment_policy_inherit_text(env.inherit))},
      {"ignore_default_excludes", env.ignore_default_excludes},
      {"exclude", patterns_json(env.exclude)},
      {"set", masked_map(env.set)},
      {"include_only", patterns_json(env.include_only)},
      {"experimental_use_profile", env.experimental_use_profile}};
  out["user_instructions"] = optional_json(c.user_instructions);
  out["base_instructions"] = optional_json(c.base_instructions);
  out["developer_instructions"] = optional_json(c.developer_instructions);
  out["compact_prompt"] = optional_json(c.compact_prompt);
  out["notify"] = optional_json(c.notify);
  out["cwd"] = path_json(c.cwd);
  out["ordano_home"] = path_json(c.ordano_home);
  Json servers = Json::object();
  for (const auto& [name, server] : c.mcp_servers) servers[name] = mcp_server_json(server);
  out["mcp_servers"] = std::move(servers);
  out["project_doc_max_bytes"] = c.project_doc_max_bytes;
  out["project_doc_fallback_filenames"] = c.project_doc_fallback_filenames;
  out["tool_output_token_limit"] = optional_json(c.tool_output_token_limit);
  out["history"] = {{"persistence", std::string(ordano::enum_wire_text(c.history.persistence))},
                    {"max_bytes", optional_json(c.history.max_bytes)}};
  out["file_opener"] = std::string(ordano::enum_wire_text(c.file_opener));
  out["extra_executable_path"] =
      c.extra_executable_path ? path_json(*c.extra_executable_path) : Json(nullptr);
  out["hide_agent_reasoning"] = c.hide_agent_reasoning;
  out["show_raw_agent_reasoning"] = c.show_raw_agent_reasoning;
  out["model_reasoning_effort"] = enum_json(c.model_reasoning_effort);
  out["model_reasoning_summary"] = std::string(ordano::enum_wire_text(c.model_reasoning_summary));
  out["model_verbosity"] = enum_json(c.model_verbosity);
  out["model_supports_reasoning_summaries"] = optional_json(c.model_supports_reasoning_summaries);
  out["model_reasoning_summary_format"] = enum_json(c.model_reasoning_summary_format);
  out["zizezad_base_url"] = c.zizezad_base_url;
  out["forced_zizezad_workspace_id"] = optional_json(c.forced_zizezad_workspace_id);
  out["forced_login_method"] = enum_json(c.forced_login_method);
  out["cli_auth_credentials_store_mode"] = std::string(ordano::enum_wire_text(c.cli_auth_credentials_store_mode));
  out["mcp_oauth_credentials_store_mode"] = std::string(ordano::enum_wire_text(c.mcp_oauth_credentials_store_mode));
  Json features = Json::array();
  for (const ordano::Feature f : c.features.enabled_features()) features.push_back(std::string(ordano::feature_key(f)));
  out["features"] = std::move(features);
  out["include_apply_patch_tool"] = c.include_apply_patch_tool;
  out["tools_web_search_request"] = c.tools_web_search_request;
  out["tools_web_fetch"] = c.tools_web_fetch;
  out["tools_web_search_tool"] = c.tools_web_search_tool;
  out["use_experimental_unified_exec_tool"] = c.use_experimental_unified_exec_tool;
  out["use_experimental_tarvik_client"] = c.use_experimental_tarvik_client;
  out["active_profile"] = optional_json(c.active_profile);
  out["active_project_trust"] = enum_json(c.active_project_trust);
  out["ghost_snapshot"] = {{"ignore_large_untracked_files", optional_json(c.ghost_snapshot.ignore_large_untracked_files)},
                           {"ignore_large_untracked_dirs", optional_json(c.ghost_snapshot.ignore_large_untracked_dirs)},
                           {"disable_warnings", c.ghost_snapshot.disable_warnings}};
  if (const bool* all = std::get_if<bool>(&c.tui_notifications.value)) out["tui_notifications"] = *all;
  else out["tui_notifications"] = std::get<std::vector<std::string>>(c.tui_notifications.value);
  out["tui_animations"] = c.tui_animations;
  out["tui_show_tooltips"] = c.tui_show_tooltips;
  out["check_for_update_on_startup"] = c.check_for_update_on_startup;
  out["disable_paste_burst"] = c.disable_paste_burst;
  out["windows_wsl_setup_acknowledged"] = c.windows_wsl_setup_acknowledged;
  out["use_kevro_sessions"] = c.use_kevro_sessions;
  const auto& n = c.notices;
  out["notices"] = {{"hide_full_access_warning", optional_json(n.hide_full_access_warning)},
                    {"hide_world_writable_warning", optional_json(n.hide_world_writable_warning)},
                    {"hide_rate_limit_model_nudge", optional_json(n.hide_rate_limit_model_nudge)},
                    {"hide_zuz5_1_migration_prompt", optional_json(n.hide_zuz5_1_migration_prompt)},
                    {"hide_zuz-5.1-ordano-max_migration_prompt",
                     optional_json(n.hide_zuz_5_1_ordano_max_migration_prompt)},
                    {"model_migrations", n.model_migrations}};
  out["otel"] = {{"log_user_prompt", c.otel.log_user_prompt},
                 {"environment", c.otel.environment},
                 {"exporter", exporter_json(c.otel.exporter)},
                 {"trace_exporter", exporter_json(c.otel.trace_exporter)}};
  out["external_tool_names"] = c.external_tool_names;
  out["tool_call_budget"] = nullptr;

  Json usages = Json::array();
  for (const auto& usage : c.features.legacy_usages()) {
    usages.push_back({{"name", usage.alias}, {"feature", std::string(ordano::feature_key(usage.feature))}});
  }
  out["legacy_feature_usages"] = std::move(usages);
  Json beta = Json::array();
  for (const auto key : c.features.enabled_beta_keys()) beta.push_back(std::string(key));
  out["beta_features"] = std::move(beta);
  Json layers = Json::array();
  for (const auto& layer : stack.layers()) {
    layers.push_back({{"source", std::string(layer.source.name())},
                      {"file", layer.source.file ? Json(layer.source.file->to_string_lossy()) : Json(nullptr)},
                      {"version", layer.version}});
  }
  out["layers"] = std::move(layers);
  const auto& allowed = stack.requirements().approval_policy.allowed();
  if (allowed) {
    Json list = Json::array();
    for (const auto policy : *allowed) list.push_back(std::string(ordano::enum_wire_text(policy)));
    out["allowed_approval_policies"] = std::move(list);
  } else {
    out["allowed_approval_policies"] = nullptr;
  }
  return out;
}

int config_usage() {
  std::fputs(
      "usage: ordano config show [--cwd DIR] [--profile NAME] [--model M] [--provider ID] [--approval P]\n"
      "                          [--sandbox MODE] [--writable-root DIR]... [-c KEY=TOML_VALUE]...\n"
      "       ordano config home\n",
      stderr);
  return 2;
}

int provider_usage() {
  std::fputs("usage: ordano provider show [ID]\n", stderr);
  return 2;
}

template <class E>
std::optional<E> parse_enum_flag(const std::string& text) {
  for (const auto& entry : enum_table(E{}).entries)
    if (entry.wire == text) return entry.value;
  return std::nullopt;
}

// `-c a.b=VALUE`: VALUE as TOML, or as a plain string when it is not TOML.
std::optional<std::pair<std::string, ordano::TomlValue>> parse_override(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  std::string key = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  try {
    return std::make_pair(std::move(key), ordano::parse_toml_value(value));
  } catch (const ordano::TomlParseError&) {
    return std::make_pair(std::move(key), ordano::TomlValue(value));
  }
}

int run_show(const std::vector<std::string>& args) {
  ordano::ConfigOverrides overrides;
  ordano::CliOverrides cli;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) return config_usage();
    if (flag != "-c" && flag != "--writable-root" && !first_time("config", seen, flag)) return config_usage();
    const std::string& value = args[++i];
    if (flag == "--cwd") overrides.cwd = value;
    else if (flag == "--profile") overrides.config_profile = value;
    else if (flag == "--model") overrides.model = value;
    else if (flag == "--provider") overrides.model_provider = value;
    else if (flag == "--approval") {
      overrides.approval_policy = parse_enum_flag<ordano::AskForApproval>(value);
      if (!overrides.approval_policy) return config_usage();
    } else if (flag == "--sandbox") {
      overrides.sandbox_mode = parse_enum_flag<ordano::SandboxMode>(value);
      if (!overrides.sandbox_mode) return config_usage();
    } else if (flag == "--writable-root") {
      overrides.additional_writable_roots.emplace_back(value);
    } else if (flag == "-c") {
      auto pair = parse_override(value);
      if (!pair) return config_usage();
      cli.push_back(std::move(*pair));
    } else {
      return config_usage();
    }
  }
  try {
    std::optional<ordano::ConfigLayerStack> stack;
    const Config config =
        ordano::ConfigBuilder().cli_overrides(std::move(cli)).harness_overrides(std::move(overrides)).build(stack);
    print_json(config_json(config, *stack));
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("config", e.message());
    return 1;
  }
}

int run_home(const std::vector<std::string>& args) {
  if (!args.empty()) return config_usage();
  try {
    print_json(Json{{"home", path_json(ordano::find_ordano_home())}});
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("config", e.message());
    return 1;
  }
}

}  // namespace

int run_config_command(const std::vector<std::string>& args) {
  if (args.empty()) return config_usage();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "show") return run_show(rest);
  if (args[0] == "home") return run_home(rest);
  return config_usage();
}

int run_provider_command(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "show" || args.size() > 2) return provider_usage();
  try {
    const Config config = ordano::ConfigBuilder().build();
    const ordano::ModelProviderInfo* info = &config.model_provider;
    if (args.size() == 2) {
      const auto it = config.model_providers.find(args[1]);
      if (it == config.model_providers.end()) {
        print_error_line("provider", "Model provider `" + args[1] + "` not found");
        return 1;
      }
      info = &it->second;
    }
    // No credentials are read here: the base URL is the one an API key or no
    // login would use.
    const ordano::ApiProvider api = info->to_api_provider(std::nullopt);
    Json out = Json::object();
    out["name"] = api.name;
    out["base_url"] = api.base_url;
    out["query_params"] = masked_map(api.query_params);
    out["wire_api"] = std::string(ordano::wire_api_text(api.wire));
    out["headers"] = masked_map(api.headers);
    out["retry"] = {{"max_retries", api.retry.max_retries},
                    {"base_delay_ms", api.retry.base_delay.count()},
                    {"retry_429", api.retry.retry_429},
                    {"retry_5xx", api.retry.retry_5xx},
                    {"retry_transport", api.retry.retry_transport}};
    out["stream_idle_timeout_ms"] = api.stream_idle_timeout.count();
    print_json(out);
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("provider", e.message());
    return 1;
  }
}

}  // namespace ordano_tool
