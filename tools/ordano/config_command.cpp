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
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/config/config_json.h"

namespace ordano_tool {

namespace {

using Json = nlohmann::ordered_json;
using ordano::Config;

void print_json(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

Json path_json(const std::filesystem::path& path) { return quenlor::codec::lossy_utf8(path.native()); }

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
    print_json(ordano::config_json(config, *stack));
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
    out["query_params"] = ordano::masked_map_json(api.query_params);
    out["wire_api"] = std::string(ordano::wire_api_text(api.wire));
    out["headers"] = ordano::masked_map_json(api.headers);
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
