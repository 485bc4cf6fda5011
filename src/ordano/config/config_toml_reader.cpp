// Reading the merged configuration tree into ConfigToml and its tables.
#include <cmath>
#include <utility>

#include "ordano/config/config_types.h"
#include "ordano/config/toml_reader.h"

namespace ordano {

namespace {

// Adapters that give the plain readers the one call shape, reader and value, that
// TableFields::read and required are handed throughout this code. As constants they can be passed
// by name where a field is read.
constexpr auto kString = [](TomlReader& r, const TomlValue& v) { return read_string(r, v); };
constexpr auto kBool = [](TomlReader& r, const TomlValue& v) { return read_bool(r, v); };
constexpr auto kI64 = [](TomlReader& r, const TomlValue& v) { return read_i64(r, v); };
// read_unsigned also needs the name of the type, which the common call shape has no room for, so
// the lambda fixes it. kU64 differs from this one in that name alone.
constexpr auto kUsize = [](TomlReader& r, const TomlValue& v) { return read_unsigned(r, v, "usize"); };
constexpr auto kU64 = [](TomlReader& r, const TomlValue& v) { return read_unsigned(r, v, "u64"); };
constexpr auto kStrings = [](TomlReader& r, const TomlValue& v) { return read_string_list(r, v); };
constexpr auto kStringMap = [](TomlReader& r, const TomlValue& v) { return read_string_map(r, v); };
constexpr auto kPath = [](TomlReader& r, const TomlValue& v) { return read_absolute_path(r, v); };

// The enum type cannot be deduced from a reader and a value, so it is named where the field is
// read, as in kEnum<SandboxMode>.
template <class E>
constexpr auto kEnum = [](TomlReader& r, const TomlValue& v) { return read_enum<E>(r, v); };

// The keys are feature names and not a fixed set of fields, so this walks the table itself and
// takes whatever names it finds. A name that no feature has is kept too; only the value is
// checked, and it must be a boolean.
FeaturesToml read_features(TomlReader& r, const TomlValue& v) {
  TableFields fields(r, v, "struct FeaturesToml");
  FeaturesToml out;
  for (const auto& entry : fields.table()) {
    const TomlValue& member = entry.second;
    // r.at ties the read to the entry's key, which is needed because the value is read directly
    // here and not through fields.read, which is given a key.
    out.emplace(entry.first, r.at(entry.first, [&] { return read_bool(r, member); }));
  }
  return out;
}

// Persistence is required once a history table exists, while max_bytes may be left out. It is read
// into a local optional so that a missing value can be told from a given one.
History read_history(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct History");
  History out;
  std::optional<HistoryPersistence> persistence;
  f.read("persistence", persistence, kEnum<HistoryPersistence>);
  f.read("max_bytes", out.max_bytes, kUsize);
  // Checked after max_bytes has been read, so a bad max_bytes is reported before a missing
  // persistence. The next line dereferences the optional and relies on fail not returning.
  if (!persistence) r.fail("missing field `persistence`");
  out.persistence = *persistence;
  return out;
}

Notice read_notice(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct Notice");
  Notice out;
  f.read("hide_full_access_warning", out.hide_full_access_warning, kBool);
  f.read("hide_world_writable_warning", out.hide_world_writable_warning, kBool);
  f.read("hide_rate_limit_model_nudge", out.hide_rate_limit_model_nudge, kBool);
  f.read("hide_zuz5_1_migration_prompt", out.hide_zuz5_1_migration_prompt, kBool);
  f.read("hide_zuz-5.1-ordano-max_migration_prompt", out.hide_zuz_5_1_ordano_max_migration_prompt, kBool);
  // The target field is a plain map, so the value goes through a local optional; without the key,
  // the map keeps the empty state it started with.
  std::optional<std::map<std::string, std::string>> migrations;
  f.read("model_migrations", migrations, kStringMap);
  if (migrations) out.model_migrations = std::move(*migrations);
  return out;
}

// Accepts a boolean or an array of strings. Anything else, including an array with one wrong
// element, ends at the single failure at the bottom, so the message names the whole setting and
// not the element.
Notifications read_notifications(TomlReader& r, const TomlValue& v) {
  if (v.kind() == TomlValue::Kind::Boolean) return Notifications{v.as_bool()};
  if (v.kind() == TomlValue::Kind::Array) {
    std::vector<std::string> selection;
    // Remembers a mismatch instead of failing on the spot, so that it reaches the shared message.
    // With ["a", 1] the loop stops at the 1 and the "a" already collected is dropped.
    bool all_strings = true;
    for (const TomlValue& element : v.as_array()) {
      if (element.kind() != TomlValue::Kind::String) {
        all_strings = false;
        break;
      }
      selection.push_back(element.as_string());
    }
    // An empty array passes as well and gives an empty selection, which is a different value from
    // false.
    if (all_strings) return Notifications{std::move(selection)};
  }
  r.fail("data did not match any variant of untagged enum Notifications");
}

Tui read_tui(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct Tui");
  Tui out;
  std::optional<Notifications> notifications;
  f.read("notifications", notifications, read_notifications);
  std::optional<bool> animations;
  std::optional<bool> show_tooltips;
  f.read("animations", animations, kBool);
  f.read("show_tooltips", show_tooltips, kBool);
  if (notifications) out.notifications = std::move(*notifications);
  // Animations and tooltips are on unless the table turns them off. These defaults apply when a
  // tui table is present; without the table this function has nothing to read and the caller's
  // field stays unset.
  out.animations = animations.value_or(true);
  out.show_tooltips = show_tooltips.value_or(true);
  return out;
}

// Two of the fields can be written under either of two keys, and both spellings fill the same
// field. An omitted tool stays empty and is not turned into false.
ToolsToml read_tools(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct ToolsToml");
  ToolsToml out;
  f.read("shell", out.shell, kBool);
  f.read_aliased("web_search", "web_search_request", out.web_search, kBool);
  f.read("web_fetch", out.web_fetch, kBool);
  f.read_aliased("web_search_tool", "web_search_function", out.web_search_tool, kBool);
  f.read("view_image", out.view_image, kBool);
  return out;
}

// Both limits are read as signed numbers, and no lower bound is applied here, so code that uses
// them has to decide what zero or a negative number means.
GhostSnapshotToml read_ghost_snapshot(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct GhostSnapshotToml");
  GhostSnapshotToml out;
  f.read_aliased("ignore_large_untracked_files", "ignore_untracked_files_over_bytes", out.ignore_large_untracked_files,
                 kI64);
  f.read_aliased("ignore_large_untracked_dirs", "large_untracked_dir_warning_threshold",
                 out.ignore_large_untracked_dirs, kI64);
  f.read("disable_warnings", out.disable_warnings, kBool);
  return out;
}

ProjectConfig read_project(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct ProjectConfig");
  ProjectConfig out;
  f.read("trust_level", out.trust_level, kEnum<TrustLevel>);
  return out;
}

// Fills in no defaults: a key left out leaves its field empty, so code that applies the profile
// can tell "not set" from "set to false". A default added here would hide that difference.
ConfigProfile read_profile(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct ConfigProfile");
  ConfigProfile p;
  f.read("model", p.model, kString);
  f.read("model_provider", p.model_provider, kString);
  f.read("approval_policy", p.approval_policy, kEnum<AskForApproval>);
  f.read("sandbox_mode", p.sandbox_mode, kEnum<SandboxMode>);
  f.read("model_reasoning_effort", p.model_reasoning_effort, kEnum<ReasoningEffort>);
  f.read("model_reasoning_summary", p.model_reasoning_summary, kEnum<ReasoningSummary>);
  f.read("model_verbosity", p.model_verbosity, kEnum<Verbosity>);
  f.read("zizezad_base_url", p.zizezad_base_url, kString);
  f.read("experimental_instructions_file", p.experimental_instructions_file, kPath);
  f.read("experimental_compact_prompt_file", p.experimental_compact_prompt_file, kPath);
  f.read("include_apply_patch_tool", p.include_apply_patch_tool, kBool);
  f.read("experimental_use_unified_exec_tool", p.experimental_use_unified_exec_tool, kBool);
  f.read("experimental_use_tarvik_client", p.experimental_use_tarvik_client, kBool);
  f.read("experimental_use_freeform_apply_patch", p.experimental_use_freeform_apply_patch, kBool);
  f.read("tools_web_search", p.tools_web_search, kBool);
  f.read("tools_web_fetch", p.tools_web_fetch, kBool);
  f.read("tools_web_search_tool", p.tools_web_search_tool, kBool);
  f.read("tools_view_image", p.tools_view_image, kBool);
  // Uses the same reader as the top-level features table, so both accept the same form.
  f.read("features", p.features, read_features);
  f.read("oss_provider", p.oss_provider, kString);
  return p;
}

// Records just what was written, with no defaults, so an omitted exclude list differs from an
// empty one. Choosing the effective values is left to the code that takes this table.
ShellEnvironmentPolicyToml read_shell_environment_policy(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct ShellEnvironmentPolicyToml");
  ShellEnvironmentPolicyToml out;
  f.read("inherit", out.inherit, kEnum<ShellEnvironmentPolicyInherit>);
  f.read("ignore_default_excludes", out.ignore_default_excludes, kBool);
  f.read("exclude", out.exclude, kStrings);
  f.read("set", out.set, kStringMap);
  f.read("include_only", out.include_only, kStrings);
  f.read("experimental_use_profile", out.experimental_use_profile, kBool);
  return out;
}

SandboxWorkspaceWrite read_sandbox_workspace_write(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct SandboxWorkspaceWrite");
  SandboxWorkspaceWrite out;
  std::optional<std::vector<AbsolutePathBuf>> roots;
  // Reads the list itself because read_absolute_path handles one value at a time. One bad element
  // fails the whole list, so no partial set of roots is returned. The kind has to be checked
  // before as_array is called.
  f.read("writable_roots", roots, [](TomlReader& rr, const TomlValue& list) {
    if (list.kind() != TomlValue::Kind::Array) rr.fail_invalid_type(list, "a sequence");
    std::vector<AbsolutePathBuf> paths;
    for (const TomlValue& element : list.as_array()) paths.push_back(read_absolute_path(rr, element));
    return paths;
  });
  if (roots) out.writable_roots = std::move(*roots);
  std::optional<bool> network_access;
  std::optional<bool> exclude_tmpdir_env_var;
  std::optional<bool> exclude_slash_tmp;
  f.read("network_access", network_access, kBool);
  f.read("exclude_tmpdir_env_var", exclude_tmpdir_env_var, kBool);
  f.read("exclude_slash_tmp", exclude_slash_tmp, kBool);
  // Unlike the shell policy above, the defaults are settled here and the result holds plain
  // booleans. Leaving out network_access means no network access, and leaving out the two
  // exclusions means that neither is in force.
  out.network_access = network_access.value_or(false);
  out.exclude_tmpdir_env_var = exclude_tmpdir_env_var.value_or(false);
  out.exclude_slash_tmp = exclude_slash_tmp.value_or(false);
  return out;
}

// Accepts seconds from 0 up to, but not including, 2^64 and rounds to the nearest nanosecond.
// Rounding matters because most decimal fractions are not exact in binary: 0.3 is stored slightly
// too low, and cutting off its product with 1e9 could give 299999999 where rounding gives
// 300000000.
std::chrono::nanoseconds seconds_to_duration(TomlReader& r, double seconds) {
  // NaN needs its own test, since it compares false with any bound and would otherwise reach the
  // integer conversion below. Infinity of either sign stops here, so minus infinity gets this
  // message and not the one about negative values.
  if (std::isnan(seconds) || std::isinf(seconds) || seconds >= 18446744073709551616.0) {
    r.fail("cannot convert float seconds to Duration: value is either too big or NaN");
  }
  if (seconds < 0) r.fail("cannot convert float seconds to Duration: value is negative");
  // Nanoseconds above what a signed 64-bit count holds (about 292 years)
  // are held at its limit: no time-out of that length is ever reached.
  const long double nanos = std::roundl(static_cast<long double>(seconds) * 1e9L);
  // Has to come before the cast, because converting a floating value outside the range of the
  // integer type is undefined. For example, 1e10 seconds passes the check above but makes 1e19
  // nanoseconds, so it returns the maximum.
  if (nanos >= 9.2233720368547758e18L) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

}  // namespace

// An entry is one flat table for both transports. The function reads the keys of both first, then
// settles the time-outs, and only then uses command or url to pick the transport and refuse keys
// of the other. A value of the wrong type is therefore reported before a key that does not fit the
// transport.
McpServerConfig read_mcp_server_config(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct RawMcpServerConfig");
  McpServerConfig out;
  // The tool time-out is converted while it is read, so its failures come
  // before every other check of the entry.
  f.read("tool_timeout_sec", out.tool_timeout_sec,
         [](TomlReader& rr, const TomlValue& value) { return seconds_to_duration(rr, read_f64(rr, value)); });
  // Held as optionals because the checks below ask whether a key was written, not what it holds:
  // args = [] next to a url is refused just like a filled list.
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::vector<std::string>> env_vars;
  std::optional<std::string> cwd;
  std::optional<std::map<std::string, std::string>> http_headers;
  std::optional<std::map<std::string, std::string>> env_http_headers;
  std::optional<std::string> url;
  std::optional<std::string> bearer_token;
  std::optional<std::string> bearer_token_env_var;
  std::optional<double> startup_timeout_sec;
  std::optional<std::uint64_t> startup_timeout_ms;
  std::optional<bool> enabled;
  f.read("command", command, kString);
  f.read("args", args, kStrings);
  f.read("env", env, kStringMap);
  f.read("env_vars", env_vars, kStrings);
  f.read("cwd", cwd, kString);
  f.read("http_headers", http_headers, kStringMap);
  f.read("env_http_headers", env_http_headers, kStringMap);
  f.read("url", url, kString);
  f.read("bearer_token", bearer_token, kString);
  f.read("bearer_token_env_var", bearer_token_env_var, kString);
  f.read("startup_timeout_sec", startup_timeout_sec,
         [](TomlReader& rr, const TomlValue& value) { return read_f64(rr, value); });
  f.read("startup_timeout_ms", startup_timeout_ms, kU64);
  f.read("enabled", enabled, kBool);
  f.read("enabled_tools", out.enabled_tools, kStrings);
  f.read("disabled_tools", out.disabled_tools, kStrings);

  // The value in seconds wins when both are given, and the one in milliseconds is then ignored.
  // With neither, the field stays empty, so no default is chosen here.
  if (startup_timeout_sec) {
    out.startup_timeout_sec = seconds_to_duration(r, *startup_timeout_sec);
  } else if (startup_timeout_ms) {
    // The value is capped at 9223372036854 ms, about 292 years, so that the factor of 1000000 to
    // nanoseconds cannot overflow a signed 64-bit count. An ordinary 10000 is unaffected and
    // becomes 10 seconds.
    out.startup_timeout_sec = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*startup_timeout_ms, INT64_MAX / 1000000))));
  }
  // A server counts as enabled unless its entry says otherwise.
  out.enabled = enabled.value_or(true);

  // Fails on the first key that is present, in the order of the list, so that order decides which
  // key is named when several are wrong.
  const auto refuse = [&](std::initializer_list<std::pair<std::string_view, bool>> keys, std::string_view transport) {
    for (const auto& [key, present] : keys) {
      if (present) r.fail(std::string(key) + " is not supported for " + std::string(transport));
    }
  };
  // Command is tested first, so an entry with both command and url is taken as stdio and fails
  // with "url is not supported for stdio". The values are moved out only after the refusals have
  // passed.
  if (command) {
    refuse({{"url", url.has_value()},
            {"bearer_token_env_var", bearer_token_env_var.has_value()},
            {"bearer_token", bearer_token.has_value()},
            {"http_headers", http_headers.has_value()},
            {"env_http_headers", env_http_headers.has_value()}},
           "stdio");
    McpStdioTransport stdio;
    stdio.command = std::move(*command);
    if (args) stdio.args = std::move(*args);
    // Env and cwd stay optional in the result, so "not given" survives and prints as null. Args
    // and env_vars are plain lists there, and leaving them out is the same as giving an empty
    // list.
    stdio.env = std::move(env);
    if (env_vars) stdio.env_vars = std::move(*env_vars);
    stdio.cwd = std::move(cwd);
    out.transport = std::move(stdio);
  } else if (url) {
    // bearer_token is refused for both transports; it is read just so that its presence can be
    // reported. The variable named by bearer_token_env_var is what this transport accepts instead.
    refuse({{"args", args.has_value()},
            {"env", env.has_value()},
            {"env_vars", env_vars.has_value()},
            {"cwd", cwd.has_value()},
            {"bearer_token", bearer_token.has_value()}},
           "streamable_http");
    McpStreamableHttpTransport http;
    http.url = std::move(*url);
    http.bearer_token_env_var = std::move(bearer_token_env_var);
    http.http_headers = std::move(http_headers);
    http.env_http_headers = std::move(env_http_headers);
    out.transport = std::move(http);
  } else {
    // Reached when neither command nor url is given, whatever other keys the entry has. An entry
    // must name one of them even if it is disabled.
    r.fail("invalid transport");
  }
  return out;
}

// Name is the one required key and is read first, so its absence is reported before a fault in the
// other fields.
ModelProviderInfo read_model_provider_info(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct ModelProviderInfo");
  ModelProviderInfo p;
  p.name = f.required("name", kString);
  f.read("base_url", p.base_url, kString);
  f.read("env_key", p.env_key, kString);
  f.read("env_key_instructions", p.env_key_instructions, kString);
  // Kept here as written; provider_info_json puts the mask in its place when the configuration is
  // printed.
  f.read("experimental_bearer_token", p.experimental_bearer_token, kString);
  std::optional<WireApi> wire;
  f.read("wire_api", wire, kEnum<WireApi>);
  // A provider that does not name its wire protocol gets Chat.
  p.wire_api = wire.value_or(WireApi::Chat);
  f.read("query_params", p.query_params, kStringMap);
  f.read("http_headers", p.http_headers, kStringMap);
  f.read("env_http_headers", p.env_http_headers, kStringMap);
  // The retry counts and the idle time-out stay empty when left out, so a given 0 can be told from
  // no setting at all.
  f.read("request_max_retries", p.request_max_retries, kU64);
  f.read("stream_max_retries", p.stream_max_retries, kU64);
  f.read("stream_idle_timeout_ms", p.stream_idle_timeout_ms, kU64);
  std::optional<bool> requires_auth;
  f.read("requires_zazero_auth", requires_auth, kBool);
  p.requires_zazero_auth = requires_auth.value_or(false);
  return p;
}

namespace {

// The keys are hyphenated, unlike those of most tables here, and tls_json prints them the same
// way. Each path is optional, and this function does not require a client certificate and its key
// to come together.
OtelTlsConfig read_tls(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct OtelTlsConfig");
  OtelTlsConfig out;
  f.read("ca-certificate", out.ca_certificate, kPath);
  f.read("client-certificate", out.client_certificate, kPath);
  f.read("client-private-key", out.client_private_key, kPath);
  return out;
}

// An exporter is written either as a bare string, which suits only "none", or as a table whose
// single key is the kind and whose value holds the settings, as in { otlp-grpc = { endpoint =
// "..." } }.
OtelExporterKind read_exporter(TomlReader& r, const TomlValue& v) {
  // The positions matter: the code below takes 0 as none, 1 as HTTP and 2 as gRPC. A new kind also
  // needs a change to the bound of 3 and to the unknown-variant message.
  static constexpr std::string_view names[] = {"none", "otlp-http", "otlp-grpc"};
  if (v.kind() == TomlValue::Kind::String) {
    const std::size_t index = read_enum_index(r, v, names);
    // The string names a known kind, but the other two need at least an endpoint, which a bare
    // string cannot carry.
    if (index != 0) {
      r.fail(std::string("invalid type: unit variant, expected struct variant OtelExporterKind::") +
             (index == 1 ? "OtlpHttp" : "OtlpGrpc"));
    }
    return OtelExporterKind{};
  }
  if (!v.is_table()) r.fail_invalid_type(v, "string or map");
  const TomlValue::Table& table = v.as_table();
  // Both size checks come before the first entry is taken: an empty table has no entry to
  // dereference, and with two keys the kind would be ambiguous.
  if (table.empty()) r.fail("wanted exactly 1 element, found 0 elements");
  if (table.size() > 1) r.fail("wanted exactly 1 element, more than 1 element");
  const std::string& key = table.begin()->first;
  const TomlValue& payload = table.begin()->second;
  // 3 is one past the last valid position and means "not found". It has to stay equal to the
  // number of names.
  std::size_t index = 3;
  for (std::size_t i = 0; i < 3; ++i)
    if (names[i] == key) index = i;
  if (index >= 3) r.fail("unknown variant `" + key + "`, expected one of `none`, `otlp-http`, `otlp-grpc`");
  // Reads the settings under the kind's key, so that key belongs to the context of a failure. The
  // lambda captures references into the table of v, which outlives the call.
  return r.at(key, [&]() -> OtelExporterKind {
    if (index == 0) {
      // A unit variant: its value must be empty, as for any enumeration.
      const TomlValue single(TomlValue::Table{{key, payload}});
      (void)read_enum_index(r, single, names);
      return OtelExporterKind{};
    }
    if (index == 1) {
      TableFields f(r, payload, "struct variant OtelExporterKind::OtlpHttp");
      OtelExporterKind::OtlpHttp http;
      // Endpoint and protocol are required for HTTP, while headers and tls may be left out.
      // Missing headers give an empty map and missing tls stays unset.
      http.endpoint = f.required("endpoint", kString);
      std::optional<std::map<std::string, std::string>> headers;
      f.read("headers", headers, kStringMap);
      if (headers) http.headers = std::move(*headers);
      http.protocol = f.required("protocol", kEnum<OtelHttpProtocol>);
      f.read("tls", http.tls, read_tls);
      return OtelExporterKind{std::move(http)};
    }
    // The gRPC form has no protocol field; otherwise its settings follow the same rules as the
    // HTTP ones.
    TableFields f(r, payload, "struct variant OtelExporterKind::OtlpGrpc");
    OtelExporterKind::OtlpGrpc grpc;
    grpc.endpoint = f.required("endpoint", kString);
    std::optional<std::map<std::string, std::string>> headers;
    f.read("headers", headers, kStringMap);
    if (headers) grpc.headers = std::move(*headers);
    f.read("tls", grpc.tls, read_tls);
    return OtelExporterKind{std::move(grpc)};
  });
}

// Leaves omitted settings empty on purpose, because OtelConfig::from_toml needs to know whether
// trace_exporter was given at all.
OtelConfigToml read_otel(TomlReader& r, const TomlValue& v) {
  TableFields f(r, v, "struct OtelConfigToml");
  OtelConfigToml out;
  f.read("log_user_prompt", out.log_user_prompt, kBool);
  f.read("environment", out.environment, kString);
  f.read("exporter", out.exporter, read_exporter);
  f.read("trace_exporter", out.trace_exporter, read_exporter);
  return out;
}

}  // namespace

OtelConfig OtelConfig::from_toml(const std::optional<OtelConfigToml>& toml) {
  OtelConfig out;
  // Without a table the initial values of OtelConfig itself are returned, not the fallbacks below.
  // The two have to agree if a missing table and an empty one are to mean the same.
  if (!toml) return out;
  out.log_user_prompt = toml->log_user_prompt.value_or(false);
  out.environment = toml->environment.value_or("dev");
  out.exporter = toml->exporter.value_or(OtelExporterKind{});
  // Must follow the assignment of out.exporter, which is its fallback: with exporter set to
  // otlp-http and no trace_exporter, traces use the same HTTP settings. Writing trace_exporter =
  // "none" prevents that and leaves the first exporter as it is.
  out.trace_exporter = toml->trace_exporter.value_or(out.exporter);
  return out;
}

// Reads the whole tree with one TomlReader, which the nested readers share. Fields are read in the
// order of the code, not of the configuration text, and reading ends at the first failure, so with
// several faults this order decides which one is reported. Omitted settings mostly stay empty
// here, and their defaults are chosen later.
ConfigToml read_config_toml(const TomlValue& root) {
  TomlReader r;
  TableFields f(r, root, "struct ConfigToml");
  ConfigToml c;
  f.read("model", c.model, kString);
  f.read("review_model", c.review_model, kString);
  f.read("model_provider", c.model_provider, kString);
  f.read("model_context_window", c.model_context_window, kI64);
  f.read("model_auto_compact_token_limit", c.model_auto_compact_token_limit, kI64);
  f.read("approval_policy", c.approval_policy, kEnum<AskForApproval>);
  // The target is a plain struct, so it is filled through a local optional and keeps its initial
  // state when the table is missing. The servers, providers and profiles below follow the same
  // pattern.
  std::optional<ShellEnvironmentPolicyToml> shell;
  f.read("shell_environment_policy", shell, read_shell_environment_policy);
  if (shell) c.shell_environment_policy = std::move(*shell);
  f.read("sandbox_mode", c.sandbox_mode, kEnum<SandboxMode>);
  f.read("sandbox_workspace_write", c.sandbox_workspace_write, read_sandbox_workspace_write);
  f.read("notify", c.notify, kStrings);
  f.read("instructions", c.instructions, kString);
  f.read("developer_instructions", c.developer_instructions, kString);
  f.read("compact_prompt", c.compact_prompt, kString);
  f.read("forced_zizezad_workspace_id", c.forced_zizezad_workspace_id, kString);
  f.read("forced_login_method", c.forced_login_method, kEnum<ForcedLoginMethod>);
  f.read("cli_auth_credentials_store", c.cli_auth_credentials_store, kEnum<AuthCredentialsStoreMode>);
  std::optional<std::map<std::string, McpServerConfig>> servers;
  // read_map applies the entry reader to each value and keys the result by the name in the table,
  // so a fault in one server fails the whole configuration, even if that server is disabled.
  f.read("mcp_servers", servers, [](TomlReader& rr, const TomlValue& value) {
    return read_map<McpServerConfig>(rr, value, read_mcp_server_config);
  });
  if (servers) c.mcp_servers = std::move(*servers);
  f.read("mcp_oauth_credentials_store", c.mcp_oauth_credentials_store, kEnum<OAuthCredentialsStoreMode>);
  std::optional<std::map<std::string, ModelProviderInfo>> providers;
  f.read("model_providers", providers, [](TomlReader& rr, const TomlValue& value) {
    return read_map<ModelProviderInfo>(rr, value, read_model_provider_info);
  });
  if (providers) c.model_providers = std::move(*providers);
  f.read("project_doc_max_bytes", c.project_doc_max_bytes, kUsize);
  f.read("project_doc_fallback_filenames", c.project_doc_fallback_filenames, kStrings);
  f.read("tool_output_token_limit", c.tool_output_token_limit, kUsize);
  f.read("profile", c.profile, kString);
  std::optional<std::map<std::string, ConfigProfile>> profiles;
  f.read("profiles", profiles,
         [](TomlReader& rr, const TomlValue& value) { return read_map<ConfigProfile>(rr, value, read_profile); });
  if (profiles) c.profiles = std::move(*profiles);
  f.read("history", c.history, read_history);
  f.read("file_opener", c.file_opener, kEnum<UriBasedFileOpener>);
  f.read("tui", c.tui, read_tui);
  f.read("hide_agent_reasoning", c.hide_agent_reasoning, kBool);
  f.read("show_raw_agent_reasoning", c.show_raw_agent_reasoning, kBool);
  f.read("model_reasoning_effort", c.model_reasoning_effort, kEnum<ReasoningEffort>);
  f.read("model_reasoning_summary", c.model_reasoning_summary, kEnum<ReasoningSummary>);
  f.read("model_verbosity", c.model_verbosity, kEnum<Verbosity>);
  f.read("model_supports_reasoning_summaries", c.model_supports_reasoning_summaries, kBool);
  f.read("model_reasoning_summary_format", c.model_reasoning_summary_format, kEnum<ReasoningSummaryFormat>);
  f.read("zizezad_base_url", c.zizezad_base_url, kString);
  // Read straight into the field, without the local optional used for profiles, so a missing
  // projects table stays distinct from an empty one.
  f.read("projects", c.projects,
         [](TomlReader& rr, const TomlValue& value) { return read_map<ProjectConfig>(rr, value, read_project); });
  f.read("tools", c.tools, read_tools);
  f.read("features", c.features, read_features);
  f.read("ghost_snapshot", c.ghost_snapshot, read_ghost_snapshot);
  f.read("check_for_update_on_startup", c.check_for_update_on_startup, kBool);
  f.read("disable_paste_burst", c.disable_paste_burst, kBool);
  // Stored as written; OtelConfig::from_toml later turns it into the form with defaults.
  f.read("otel", c.otel, read_otel);
  f.read("windows_wsl_setup_acknowledged", c.windows_wsl_setup_acknowledged, kBool);
  f.read("notice", c.notice, read_notice);
  f.read("experimental_instructions_file", c.experimental_instructions_file, kPath);
  f.read("experimental_compact_prompt_file", c.experimental_compact_prompt_file, kPath);
  f.read("experimental_use_unified_exec_tool", c.experimental_use_unified_exec_tool, kBool);
  f.read("experimental_use_freeform_apply_patch", c.experimental_use_freeform_apply_patch, kBool);
  f.read("oss_provider", c.oss_provider, kString);
  f.read("use_kevro_sessions", c.use_kevro_sessions, kBool);
  return c;
}

}  // namespace ordano
