/*
 * Turns an effective Config into one ordered JSON object, whose keys come out in the order the
 * code assigns them. Small helpers convert one kind of value each (optionals, enums, paths,
 * durations, name-to-value maps), the builders for providers, servers, exporters and policies
 * combine them, and config_json puts the results together. An absent optional becomes null and
 * keeps its key, so the shape of the object stays the same whatever is configured. Masking happens
 * while values are copied in, so the finished object no longer holds the masked text. The overload
 * with a layer stack calls the plain one first and then adds its two keys.
 */
#include "ordano/config/config_json.h"

#include <string>
#include <vector>

#include "common/codec/record.h"
#include "common/log/redact.h"
#include "ordano/tools/tools_config.h"

namespace ordano {

namespace {

using Json = nlohmann::ordered_json;

// Stands in for the value while the key stays, so a reader can still see that an entry is set. The
// text is fixed and gives no hint of the length of what it replaces.
constexpr const char* kMasked = "***";

template <class T, class F>
Json optional_json(const std::optional<T>& value, F&& convert) {
  return value ? Json(convert(*value)) : Json(nullptr);
}

// T must be a type the JSON library converts by itself, such as a string, number, bool or list of
// strings. A present but empty string prints as "" and an absent one as null, so the two can be
// told apart.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Goes through the wire text because the library would by default write an enum as its underlying
// number, which would change if the enumerators were reordered.
template <class E>
Json enum_json(const std::optional<E>& value) {
  return value ? Json(std::string(enum_wire_text(*value))) : Json(nullptr);
}

// The key alone decides whether a value is masked; the value itself is not looked at. Out starts
// as an object because a default Json is null: an empty map has to print as {} and not as null.
Json masked_map(const std::map<std::string, std::string>& values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) out[key] = quenlor::log::names_secret(key) ? kMasked : value;
  return out;
}

// Keeps "not set" and "set but empty" apart: an absent map gives null, an empty one gives {}.
Json masked_map(const std::optional<std::map<std::string, std::string>>& values) {
  return values ? masked_map(*values) : Json(nullptr);
}

// Copies the values unmasked, so pass only maps whose values may be shown. Both callers use it for
// env_http_headers; the neighbouring http_headers go through masked_map.
Json plain_map(const std::optional<std::map<std::string, std::string>>& values) {
  return values ? Json(*values) : Json(nullptr);
}

// A native path may hold bytes that are not valid UTF-8, and the JSON library throws by default
// when it has to print such a string, so the path is passed through lossy_utf8 first.
Json path_json(const std::filesystem::path& path) { return quenlor::codec::lossy_utf8(path.native()); }

// Milliseconds, whole when they are.
Json duration_ms(const std::optional<std::chrono::nanoseconds>& d) {
  if (!d) return nullptr;
  const std::int64_t ns = d->count();
  // Whole milliseconds are written as an integer: 1500000000 ns prints as 1500, without a decimal
  // point. 1500000 ns leaves a remainder of 500000 and goes on to the division below, which gives
  // 1.5.
  if (ns % 1000000 == 0) return ns / 1000000;
  return static_cast<double>(ns) / 1e6;
}

Json provider_info_json(const ModelProviderInfo& p) {
  Json out = Json::object();
  out["name"] = p.name;
  out["base_url"] = optional_json(p.base_url);
  out["env_key"] = optional_json(p.env_key);
  out["env_key_instructions"] = optional_json(p.env_key_instructions);
  // Tests only whether a token is present, so an empty one prints as masked too, and null reliably
  // means that none was configured.
  out["experimental_bearer_token"] = p.experimental_bearer_token ? Json(kMasked) : Json(nullptr);
  out["wire_api"] = std::string(wire_api_text(p.wire_api));
  out["query_params"] = masked_map(p.query_params);
  out["http_headers"] = masked_map(p.http_headers);
  out["env_http_headers"] = plain_map(p.env_http_headers);
  out["request_max_retries"] = optional_json(p.request_max_retries);
  out["stream_max_retries"] = optional_json(p.stream_max_retries);
  out["stream_idle_timeout_ms"] = optional_json(p.stream_idle_timeout_ms);
  out["requires_zazero_auth"] = p.requires_zazero_auth;
  return out;
}

// Starts from an array so that an empty pattern list prints as [] and not as null. Each pattern is
// given by its text, not by its compiled form.
Json patterns_json(const std::vector<NamePattern>& patterns) {
  Json out = Json::array();
  for (const auto& p : patterns) out.push_back(p.text());
  return out;
}

// The active alternative of the transport variant picks the "type" tag and the set of keys that go
// with it, so a reader should look at "type" before expecting "command" or "url".
Json mcp_server_object(const McpServerConfig& server) {
  Json out = Json::object();
  Json transport = Json::object();
  if (const auto* stdio = std::get_if<McpStdioTransport>(&server.transport)) {
    transport["type"] = "stdio";
    transport["command"] = stdio->command;
    transport["args"] = stdio->args;
    transport["env"] = masked_map(stdio->env);
    transport["env_vars"] = stdio->env_vars;
    transport["cwd"] = optional_json(stdio->cwd);
  } else {
    // Assumes that whatever is not stdio is streamable HTTP. If a third transport joined the
    // variant, std::get would throw std::bad_variant_access here until that transport had its own
    // branch.
    const auto& http = std::get<McpStreamableHttpTransport>(server.transport);
    transport["type"] = "streamable_http";
    transport["url"] = http.url;
    transport["bearer_token_env_var"] = optional_json(http.bearer_token_env_var);
    transport["http_headers"] = masked_map(http.http_headers);
    transport["env_http_headers"] = plain_map(http.env_http_headers);
  }
  out["transport"] = std::move(transport);
  out["enabled"] = server.enabled;
  // The key keeps the field's name, but the number is in milliseconds: a time-out of 10 seconds
  // prints as 10000.
  out["startup_timeout_sec"] = duration_ms(server.startup_timeout_sec);
  out["tool_timeout_sec"] = duration_ms(server.tool_timeout_sec);
  out["enabled_tools"] = optional_json(server.enabled_tools);
  out["disabled_tools"] = optional_json(server.disabled_tools);
  return out;
}

// Uses the hyphenated keys that read_tls accepts. Only the paths of the certificate and key files
// are printed; the files are not opened.
Json tls_json(const std::optional<OtelTlsConfig>& tls) {
  if (!tls) return nullptr;
  const auto path = [](const std::optional<AbsolutePathBuf>& p) {
    return p ? Json(p->to_string_lossy()) : Json(nullptr);
  };
  // The library reads a brace list as an object when each element is a pair that starts with a
  // string; otherwise it builds an array. Keep that form when adding entries here and in the
  // similar lists below.
  return Json{{"ca-certificate", path(tls->ca_certificate)},
              {"client-certificate", path(tls->client_certificate)},
              {"client-private-key", path(tls->client_private_key)}};
}

// Mirrors what read_exporter accepts: an exporter with settings is an object with one key, its
// kind, and the settings beneath it, while the kind without settings is the bare string "none".
Json exporter_json(const OtelExporterKind& kind) {
  if (const auto* http = std::get_if<OtelExporterKind::OtlpHttp>(&kind.value)) {
    return Json{{"otlp-http",
                 {{"endpoint", http->endpoint},
                  {"headers", masked_map(http->headers)},
                  {"protocol", std::string(enum_wire_text(http->protocol))},
                  {"tls", tls_json(http->tls)}}}};
  }
  if (const auto* grpc = std::get_if<OtelExporterKind::OtlpGrpc>(&kind.value)) {
    return Json{{"otlp-grpc",
                 {{"endpoint", grpc->endpoint}, {"headers", masked_map(grpc->headers)}, {"tls", tls_json(grpc->tls)}}}};
  }
  return "none";
}

// Writes the policy with its own codec and parses that text back, so its JSON form is defined in
// one place. Parsing into an ordered object keeps the codec's key order; text that is not valid
// JSON would make parse throw.
Json sandbox_policy_json(const SandboxPolicy& policy) {
  std::string text;
  quenlor::codec::write_json_text(text, policy);
  return Json::parse(text);
}

}  // namespace

Json tool_call_budget_json(const ToolCallBudget* budget) {
  if (budget == nullptr) return nullptr;
  const auto& admitted = budget->admitted_tools();
  Json out = Json::object();
  // A missing admission list gives null and a list that admits no tool gives [], so the two must
  // not be merged. The names are copied in the container's own order.
  out["admitted_tools"] = admitted ? Json(std::vector<std::string>(admitted->begin(), admitted->end())) : Json(nullptr);
  out["call_limit"] = budget->call_limit();
  return out;
}

// Gives other source files access to the builder, which has internal linkage in the unnamed
// namespace. The two functions below do the same for masked_map.
Json mcp_server_json(const McpServerConfig& server) { return mcp_server_object(server); }
Json masked_map_json(const std::map<std::string, std::string>& values) { return masked_map(values); }
Json masked_map_json(const std::optional<std::map<std::string, std::string>>& values) { return masked_map(values); }

Json config_json(const Config& c) {
  Json out = Json::object();
  out["model"] = optional_json(c.model);
  out["review_model"] = c.review_model;
  out["model_context_window"] = optional_json(c.model_context_window);
  out["model_auto_compact_token_limit"] = optional_json(c.model_auto_compact_token_limit);
  out["model_provider_id"] = c.model_provider_id;
  out["model_provider"] = provider_info_json(c.model_provider);
  Json providers = Json::object();
  // The table holds each configured provider under its id, while "model_provider" above holds the
  // selected one in full, so a reader need not look it up by model_provider_id.
  for (const auto& [id, info] : c.model_providers) providers[id] = provider_info_json(info);
  out["model_providers"] = std::move(providers);
  out["approval_policy"] = std::string(enum_wire_text(c.approval_policy.get()));
  out["sandbox_policy"] = sandbox_policy_json(c.sandbox_policy);
  out["did_user_set_custom_approval_policy_or_sandbox_mode"] = c.did_user_set_custom_approval_policy_or_sandbox_mode;
  const auto& env = c.shell_environment_policy;
  out["shell_environment_policy"] = {
      {"inherit", std::string(shell_environment_policy_inherit_text(env.inherit))},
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
  for (const auto& [name, server] : c.mcp_servers) servers[name] = mcp_server_object(server);
  out["mcp_servers"] = std::move(servers);
  out["project_doc_max_bytes"] = c.project_doc_max_bytes;
  out["project_doc_fallback_filenames"] = c.project_doc_fallback_filenames;
  out["tool_output_token_limit"] = optional_json(c.tool_output_token_limit);
  out["history"] = {{"persistence", std::string(enum_wire_text(c.history.persistence))},
                    {"max_bytes", optional_json(c.history.max_bytes)}};
  out["file_opener"] = std::string(enum_wire_text(c.file_opener));
  out["extra_executable_path"] =
      c.extra_executable_path ? path_json(*c.extra_executable_path) : Json(nullptr);
  out["hide_agent_reasoning"] = c.hide_agent_reasoning;
  out["show_raw_agent_reasoning"] = c.show_raw_agent_reasoning;
  out["model_reasoning_effort"] = enum_json(c.model_reasoning_effort);
  out["model_reasoning_summary"] = std::string(enum_wire_text(c.model_reasoning_summary));
  out["model_verbosity"] = enum_json(c.model_verbosity);
  out["model_supports_reasoning_summaries"] = optional_json(c.model_supports_reasoning_summaries);
  out["model_reasoning_summary_format"] = enum_json(c.model_reasoning_summary_format);
  out["zizezad_base_url"] = c.zizezad_base_url;
  out["forced_zizezad_workspace_id"] = optional_json(c.forced_zizezad_workspace_id);
  out["forced_login_method"] = enum_json(c.forced_login_method);
  out["cli_auth_credentials_store_mode"] = std::string(enum_wire_text(c.cli_auth_credentials_store_mode));
  out["mcp_oauth_credentials_store_mode"] = std::string(enum_wire_text(c.mcp_oauth_credentials_store_mode));
  // Lists the keys of the enabled features only; a feature that does not appear here is off.
  Json features = Json::array();
  for (const Feature f : c.features.enabled_features()) features.push_back(std::string(feature_key(f)));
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
  // The setting is either one switch for all notifications or a list of names, the same two forms
  // read_notifications accepts. It prints in whichever form it holds: true or false, or an array
  // of strings.
  if (const bool* all = std::get_if<bool>(&c.tui_notifications.value)) out["tui_notifications"] = *all;
  else out["tui_notifications"] = std::get<std::vector<std::string>>(c.tui_notifications.value);
  out["tui_animations"] = c.tui_animations;
  out["tui_show_tooltips"] = c.tui_show_tooltips;
  out["check_for_update_on_startup"] = c.check_for_update_on_startup;
  out["disable_paste_burst"] = c.disable_paste_burst;
  out["windows_wsl_setup_acknowledged"] = c.windows_wsl_setup_acknowledged;
  out["use_kevro_sessions"] = c.use_kevro_sessions;
  const auto& n = c.notices;
  // One key below contains a hyphen and dots, which a C++ name cannot, so it differs from its
  // field name. It has to match the spelling in read_notice.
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
  // The budget is only borrowed for the call; a Config without one holds a null pointer, which
  // prints as null.
  out["tool_call_budget"] = tool_call_budget_json(c.tool_call_budget.get());

  Json usages = Json::array();
  // Pairs the spelling that was used with the key of the feature it stands for, so a reader can
  // tell what to write in its place.
  for (const auto& usage : c.features.legacy_usages()) {
    usages.push_back({{"name", usage.alias}, {"feature", std::string(feature_key(usage.feature))}});
  }
  out["legacy_feature_usages"] = std::move(usages);
  Json beta = Json::array();
  for (const auto key : c.features.enabled_beta_keys()) beta.push_back(std::string(key));
  out["beta_features"] = std::move(beta);
  return out;
}

// Builds on the plain overload, so a field added there shows up here too. The two extra keys come
// last in the output.
Json config_json(const Config& c, const ConfigLayerStack& stack) {
  Json out = config_json(c);
  Json layers = Json::array();
  for (const auto& layer : stack.layers()) {
    // Layers keep the order the stack gives them. A layer whose source has no file shows null for
    // "file".
    layers.push_back({{"source", std::string(layer.source.name())},
                      {"file", layer.source.file ? Json(layer.source.file->to_string_lossy()) : Json(nullptr)},
                      {"version", layer.version}});
  }
  out["layers"] = std::move(layers);
  // Null says that the requirements carry no list of allowed policies; an array, even an empty
  // one, says that they do.
  const auto& allowed = stack.requirements().approval_policy.allowed();
  if (allowed) {
    Json list = Json::array();
    for (const auto policy : *allowed) list.push_back(std::string(enum_wire_text(policy)));
    out["allowed_approval_policies"] = std::move(list);
  } else {
    out["allowed_approval_policies"] = nullptr;
  }
  return out;
}

}  // namespace ordano
