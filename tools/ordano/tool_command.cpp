// ordano tool call: one tool call through the standalone tool session, as
// the agent's turn would run it, with the agent home's configuration: the
// tool set of the configured model (and its truncation), the router and the
// handlers of the command, file, image, plan, test and web tools.
//
//   ordano tool call NAME [ARGS] [--custom | --local-shell] [--cwd D] [--approval P] [--sandbox S]
//                    [--decide approved|approved_for_session|denied|abort] [--feature F]...
//                    [--no-feature F]... [--experimental TOOL]... [--call-id ID]
//
// ARGS is the call's JSON argument text ("{}" when left out); with --custom
// it is the free text of a custom call, with --local-shell the JSON of a
// local shell call's action (command, workdir, timeout_ms, ...). Events are
// printed as they happen as driver lines {"id":"tool","msg":{...}}; approval
// questions are answered with --decide (denied by default); then one line
// {"output": the answer item}; a name the tool set lacks answers
// "unsupported call: NAME". Terminal sessions still running at the end
// are terminated (their end events printed). A fatal error of the call goes
// to stderr with exit code 1.
#include <chrono>
#include <cstdio>
#include <future>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "commands.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/config/config.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/exec/exec_env.h"
#include "ordano/exec/shell.h"
#include "ordano/execpolicy/rules_reader.h"
#include "ordano/image/image_loading.h"
#include "ordano/patch/turn_diff_tracker.h"
#include "ordano/records/response_input.h"
#include "ordano/tools/handlers/command_handlers.h"
#include "ordano/tools/handlers/mcp_handler.h"
#include "ordano/tools/handlers/file_handlers.h"
#include "ordano/tools/handlers/unified_exec_handler.h"
#include "ordano/tools/handlers/web_handler.h"
#include "ordano/tools/standalone_session.h"
#include "ordano/tools/tool_router.h"
#include "mcp_servers.h"
#include "policy_flags.h"
#include "working_folder.h"

namespace ordano_tool {
namespace {

namespace asio = boost::asio;

constexpr const char* kToolSubId = "tool";

int tool_usage() {
  std::fputs("usage: ordano tool specs [--feature F]... [--no-feature F]... [--model SLUG]\n"
             "       ordano tool call NAME [ARGS] [--custom | --local-shell] [--cwd D] [--approval P] [--sandbox S]\n"
             "                        [--decide approved|approved_for_session|denied|abort] [--feature F]...\n"
             "                        [--no-feature F]... [--experimental TOOL]... [--call-id ID]\n",
             stderr);
  return 2;
}

void tool_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::optional<ordano::ReviewDecision> decision_of(std::string_view text) {
  if (text == "approved") return ordano::ReviewDecision{ordano::ReviewDecision::Approved{}};
  if (text == "approved_for_session") return ordano::ReviewDecision{ordano::ReviewDecision::ApprovedForSession{}};
  if (text == "denied") return ordano::ReviewDecision{ordano::ReviewDecision::Denied{}};
  if (text == "abort") return ordano::ReviewDecision{ordano::ReviewDecision::Abort{}};
  return std::nullopt;
}

struct CallOptions {
  std::string name;
  std::optional<std::string> arguments;
  enum class Form { Function, Custom, LocalShell } form = Form::Function;
  std::filesystem::path cwd;
  std::optional<ordano::AskForApproval> approval;
  std::optional<ordano::SandboxMode> sandbox;
  ordano::ReviewDecision decide{ordano::ReviewDecision::Denied{}};
  std::vector<std::string> enable, disable, experimental;
  std::string call_id = "call-1";
};

int tool_call(const CallOptions& options) {
  ordano::ConfigOverrides overrides;
  overrides.cwd = options.cwd;
  overrides.approval_policy = options.approval;
  overrides.sandbox_mode = options.sandbox;
  std::optional<ordano::Config> config;
  try {
    config = ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build();
  } catch (const ordano::ConfigError& e) {
    print_error_line("tool", e.what());
    return 1;
  }
  ordano::Features features = config->features;
  for (const auto& key : options.enable) {
    const auto feature = ordano::feature_for_key(key);
    if (!feature) return print_error_line("tool", "unknown feature: " + key), 2;
    features.enable(*feature);
  }
  for (const auto& key : options.disable) {
    const auto feature = ordano::feature_for_key(key);
    if (!feature) return print_error_line("tool", "unknown feature: " + key), 2;
    features.disable(*feature);
  }
  auto policy = ordano::load_exec_policy(features.enabled(ordano::Feature::ExecPolicy), config->ordano_home);
  if (const auto* failure = std::get_if<std::string>(&policy)) {
    print_error_line("tool", "failed to load execpolicy: " + *failure);
    return 1;
  }

  ordano::ToolPayload payload = ordano::ToolPayload{ordano::ToolPayload::Function{options.arguments.value_or("{}")}};
  if (options.form == CallOptions::Form::Custom) {
    payload = ordano::ToolPayload{ordano::ToolPayload::Custom{options.arguments.value_or("")}};
  } else if (options.form == CallOptions::Form::LocalShell) {
    try {
      payload = ordano::ToolPayload{ordano::ToolPayload::LocalShell{
          quenlor::codec::read_json_text<ordano::ShellToolCallParams>(options.arguments.value_or("{}"))}};
    } catch (const std::exception& e) {
      print_error_line("tool", std::string("local shell call: ") + e.what());
      return 1;
    }
  }

  asio::io_context io;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  ordano::StandaloneToolSessionOptions session_options;
  session_options.executor = io.get_executor();
  session_options.features = features;
  session_options.user_shell = ordano::default_user_shell();
  session_options.ordano_home = config->ordano_home;
  session_options.exec_policy = std::get<ordano::Policy>(std::move(policy));
  session_options.on_event = [](const ordano::Event& event) { tool_line(quenlor::codec::to_json_text(event)); };
  session_options.decide = [decision = options.decide](const ordano::EventMsg&) { return decision; };
  session_options.terminal_opener = std::make_shared<ordano::OrchestratedSessionOpener>();
  session_options.image_loader = std::make_shared<ordano::DecodingImageLoader>();
  // The configured tool servers start first, as a session's do: their
  // start-up events are printed, and their tools join the tool set. With
  // none configured nothing is printed for them.
  std::optional<StartedMcpServers> servers(std::in_place);
  if (!config->mcp_servers.empty()) {
    auto starting = asio::co_spawn(
        io, start_mcp_servers(io.get_executor(), *config, [](ordano::Event event) { tool_line(quenlor::codec::to_json_text(event)); }),
        asio::use_future);
    servers = run_until_ready(io, starting);
  }
  session_options.mcp_connections = servers->connections;
  session_options.mcp_tools = servers->listing;
  if (options.form == CallOptions::Form::Function) {
    if (const auto it = servers->listing.find(options.name); it != servers->listing.end()) {
      payload = ordano::ToolPayload{
          ordano::ToolPayload::Mcp{it->second.server_name, it->second.tool_name, options.arguments.value_or("")}};
    }
  }
  auto session = std::make_shared<ordano::StandaloneToolSession>(std::move(session_options));

  auto turn = std::make_shared<ordano::ToolTurn>();
  turn->sub_id = kToolSubId;
  turn->cwd = options.cwd;
  turn->approval_policy = config->approval_policy.get();
  turn->sandbox_policy = config->sandbox_policy;
  turn->shell_environment_policy = config->shell_environment_policy;
  turn->credential_variables = ordano::configured_credential_variables(*config);
  turn->agent_home = config->ordano_home;
  if (!error) {
    turn->linux_sandbox_exe = self;
    turn->ordano_exe = self;
  }
  // The tool set a turn of the configured model offers, with the tools
  // --experimental names whatever the model's family lists.
  try {
    ordano::Config family_config = *config;
    family_config.features = features;
    ordano::ModelsManager models(
        ordano::AuthManager::shared(config->ordano_home, true, ordano::AuthCredentialsStoreMode::Auto));
    const ordano::ModelFamily family =
        models.construct_model_family(models.get_model(family_config.model, family_config), family_config);
    turn->tools_config = ordano::ToolsConfig({family, features});
    const auto& cut = family.truncation_policy;
    const auto limit = static_cast<std::uint64_t>(cut.limit < 0 ? 0 : cut.limit);
    turn->truncation_policy = cut.mode == ordano::TruncationMode::Tokens ? ordano::TruncationPolicy::tokens(limit)
                                                                          : ordano::TruncationPolicy::bytes(limit);
  } catch (const ordano::ConfigError& e) {
    print_error_line("tool", e.message());
    return 1;
  } catch (const ordano::OrdanoErr& e) {
    print_error_line("tool", e.display());
    return 1;
  }
  for (const auto& tool : options.experimental) turn->tools_config.experimental_supported_tools.push_back(tool);
  auto tracker = std::make_shared<ordano::SharedTurnDiffTracker>();
  tracker->tracker = std::make_shared<ordano::TurnDiffTracker>();

  const auto router = ordano::ToolRouter::from_config(
      turn->tools_config, &servers->tools,
      ordano::with_mcp_handlers(ordano::with_web_handlers(ordano::with_file_handlers(ordano::with_command_handlers()))));
  std::optional<ordano::ResponseInputItem> answer;
  std::optional<std::string> fatal;
  auto call = [&]() -> asio::awaitable<void> {
    ordano::ToolCall tool_call{options.name, options.call_id, payload};
    auto dispatching = router->dispatch_tool_call(session, turn, tracker, std::move(tool_call));
    auto result = co_await std::move(dispatching);
    if (auto* item = std::get_if<ordano::ResponseInputItem>(&result)) {
      answer = std::move(*item);
    } else {
      fatal = std::get<ordano::FunctionCallError>(result).display();
    }
    auto ending = session->terminals().terminate_all_sessions();
    co_await std::move(ending);
  };
  auto done = asio::co_spawn(io, call(), asio::use_future);
  // The servers' reader tasks keep the context busy while they are
  // connected: run to the call's end, let the servers go, then drain.
  run_until_ready(io, done);
  session.reset();
  servers.reset();
  io.restart();
  io.run();
  if (fatal) {
    print_error_line("tool", *fatal);
    return 1;
  }
  tool_line("{\"output\":" + quenlor::codec::to_json_text(ordano::response_item_from(std::move(*answer))) + "}");
  return 0;
}

}  // namespace

int run_tool_command(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "specs") return run_tool_offer_command(args);
  if (args.empty() || args[0] != "call" || args.size() < 2) return tool_usage();
  CallOptions options;
  options.name = args[1];
  std::error_code error;
  options.cwd = std::filesystem::current_path(error);
  std::set<std::string> seen;
  // Each refusal names its reason on the first line, before the usage.
  const auto refused = [](const std::string& why) {
    print_error_line("tool", why);
    return tool_usage();
  };
  static const std::set<std::string> kValued = {"--cwd",     "--approval",   "--sandbox",      "--decide",
                                                "--feature", "--no-feature", "--experimental", "--call-id"};
  static const std::set<std::string> kRepeatable = {"--feature", "--no-feature", "--experimental"};
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--custom" || a == "--local-shell") {
      const auto form = a == "--custom" ? CallOptions::Form::Custom : CallOptions::Form::LocalShell;
      if (options.form != CallOptions::Form::Function && options.form != form) {
        return refused("--custom and --local-shell exclude each other");
      }
      options.form = form;
      continue;
    }
    if (!a.starts_with("--")) {
      if (options.arguments) return refused("a second ARGS '" + a + "'");
      options.arguments = a;
      continue;
    }
    if (!kValued.contains(a)) return refused("unknown flag '" + a + "'");
    if (i + 1 >= args.size()) return refused(a + " needs a value");
    if (!kRepeatable.contains(a) && !first_time("tool", seen, a)) return tool_usage();
    const std::string& v = args[++i];
    if (a == "--cwd") {
      const auto folder = working_folder("tool", v);
      if (!folder) return 1;
      options.cwd = *folder;
    } else if (a == "--approval") {
      options.approval = approval_of(v);
      if (!options.approval) {
        return refused("--approval: '" + v + "' is not untrusted, on-failure, on-request or never");
      }
    } else if (a == "--sandbox") {
      options.sandbox = sandbox_of(v);
      if (!options.sandbox) {
        return refused("--sandbox: '" + v + "' is not read-only, workspace-write or danger-full-access");
      }
    } else if (a == "--decide") {
      const auto decision = decision_of(v);
      if (!decision) return refused("--decide: '" + v + "' is not approved, approved_for_session, denied or abort");
      options.decide = *decision;
    } else if (a == "--feature") {
      options.enable.push_back(v);
    } else if (a == "--no-feature") {
      options.disable.push_back(v);
    } else if (a == "--experimental") {
      options.experimental.push_back(v);
    } else {
      options.call_id = v;
    }
  }
  return tool_call(options);
}

}  // namespace ordano_tool
