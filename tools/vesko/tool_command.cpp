// vesko tool specs: the application's agent tools as registered,
// [{"name","description","parameters","supports_parallel_tool_calls"}].
// vesko tool call NAME [ARGS] [--header NAME=VALUE]...: one call of a tool
// with the arguments ARGS (JSON text, {} when not given), {"output": TEXT};
// a failure is the tool's text (kind ToolError, exit 1). The headers become
// the process-wide request auth delegate that the tools send to the maker's
// services (their values are never printed); without one there is none.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common/async/run_blocking.h"
#include "edge.h"
#include "ordano/model/providers.h"
#include "vesko/agents/external_tools/tools.h"

namespace vesko_tool {

namespace {

constexpr const char* kToolUsage =
    "vesko tool specs | tool call NAME [ARGS] [--header NAME=VALUE]...    (NAME: zir_align_tickers or "
    "day_trading_shared_candidates; ARGS: JSON text)";

std::vector<ordano::ExternalToolDefinition> definitions() {
  return {vesko::external_tools::align_tickers_definition(), vesko::external_tools::shared_candidates_definition()};
}

int run_specs(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_error("tool specs", "tool specs takes no arguments", kToolUsage);
  JsonValue out = JsonValue::array();
  for (const auto& definition : definitions()) {
    JsonValue row = JsonValue::object();
    row["name"] = definition.name;
    row["description"] = definition.description;
    row["parameters"] = definition.parameters;
    row["supports_parallel_tool_calls"] = definition.supports_parallel_tool_calls;
    out.push_back(std::move(row));
  }
  print_json_line(out);
  return 0;
}

int run_call(const std::vector<std::string>& args) {
  Flags flags;
  if (auto problem = parse_flags(args, {}, "--header", flags)) return usage_error("tool call", *problem, kToolUsage);
  if (flags.positional.empty() || flags.positional.size() > 2) {
    return usage_error("tool call", "tool call NAME [ARGS]", kToolUsage);
  }
  std::map<std::string, std::string> headers;
  for (const std::string& header : flags.repeated) {
    const std::size_t eq = header.find('=');
    if (eq == std::string::npos || eq == 0) return usage_error("tool call", "--header takes NAME=VALUE", kToolUsage);
    headers[header.substr(0, eq)] = header.substr(eq + 1);
  }
  if (!flags.repeated.empty()) {
    ordano::register_global_request_auth_delegate(std::make_shared<ordano::StaticAuthHeaders>(std::move(headers)));
  }
  std::shared_ptr<ordano::ExternalToolHandler> handler;
  for (auto& definition : definitions()) {
    if (definition.name == flags.positional[0]) handler = definition.handler;
  }
  if (!handler) return usage_error("tool call", "unknown tool '" + flags.positional[0] + "'", kToolUsage);
  std::string arguments = flags.positional.size() > 1 ? flags.positional[1] : "{}";
  const ordano::ExternalToolAnswer answer =
      quenlor::async::run_blocking(handler->call(std::move(arguments), std::nullopt));
  if (const auto* failure = std::get_if<ordano::ExternalToolFailure>(&answer)) {
    return fail("tool call", "ToolError", failure->message);
  }
  print_json_line(one_member("output", std::get<std::string>(answer)));
  return 0;
}

}  // namespace

int run_tool_command(const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("tool", "tool specs | tool call NAME", kToolUsage);
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "specs") return run_specs(rest);
  if (args[0] == "call") return run_call(rest);
  return usage_error("tool", "unknown subcommand '" + args[0] + "'", kToolUsage);
}

}  // namespace vesko_tool
