// ordano policy: the execution policy of the agent home as the agent applies
// it to a proposed command, and amendments.
//
//   ordano policy check --approval P --sandbox S [--escalated] -- ARGV...
//       {"type":"run_without_approval","allowed_by_rule":B,"proposed_execpolicy_amendment":[..]|null}
//       | {"type":"needs_user_approval","reason":..,"proposed_execpolicy_amendment":..}
//       | {"type":"rejected","reason":..}
//   ordano policy amend -- WORD...   appends an allow rule to rules/default.rules (refused
//                                    while the exec_policy feature is off)
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/json_text_writer.h"
#include "error_line.h"
#include "policy_flags.h"
#include "ordano/config/config.h"
#include "ordano/config/config_error.h"
#include "ordano/execpolicy/approval.h"
#include "ordano/execpolicy/rules_reader.h"
#include "ordano/execpolicy/shared_policy.h"

namespace ordano_tool {
namespace {

int policy_usage() {
  std::fputs(
      "usage: ordano policy check --approval untrusted|on-failure|on-request|never\n"
      "                           --sandbox read-only|workspace-write|danger-full-access [--escalated] -- ARGV...\n"
      "       ordano policy amend -- WORD...\n",
      stderr);
  return 2;
}

std::string amendment_json(const std::optional<ordano::ExecPolicyAmendment>& amendment) {
  if (!amendment) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < amendment->command.size(); ++i) out += (i > 0 ? "," : "") + json_string(amendment->command[i]);
  return out + "]";
}

int run_check(const std::vector<std::string>& args) {
  std::optional<ordano::AskForApproval> approval;
  std::optional<ordano::SandboxMode> sandbox;
  bool escalated = false;
  std::set<std::string> seen;
  std::size_t i = 1;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if ((args[i] == "--approval" || args[i] == "--sandbox") && !first_time("policy", seen, args[i])) {
      return policy_usage();
    }
    if (args[i] == "--escalated") {
      escalated = true;
    } else if (args[i] == "--approval" && i + 1 < args.size()) {
      if (!(approval = approval_of(args[++i]))) return policy_usage();
    } else if (args[i] == "--sandbox" && i + 1 < args.size()) {
      if (!(sandbox = sandbox_of(args[++i]))) return policy_usage();
    } else {
      return policy_usage();
    }
  }
  std::vector<std::string> command;
  if (!approval || !sandbox || !command_after_separator(args, i, command) || command.empty()) return policy_usage();
  try {
    ordano::ConfigOverrides overrides;
    overrides.approval_policy = approval;
    overrides.sandbox_mode = sandbox;
    std::optional<ordano::ConfigLayerStack> stack;
    const ordano::Config config = ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build(stack);
    const bool feature = config.features.enabled(ordano::Feature::ExecPolicy);
    auto loaded = ordano::load_exec_policy(feature, config.ordano_home);
    if (const auto* error = std::get_if<std::string>(&loaded)) {
      print_error_line("policy", "failed to load execpolicy: " + *error);
      return 1;
    }
    const auto requirement = ordano::create_exec_approval_requirement_for_command(
        std::get<ordano::Policy>(loaded), feature, command, *approval, config.sandbox_policy, escalated);
    std::string out;
    if (const auto* run = std::get_if<ordano::RunWithoutApproval>(&requirement)) {
      out = std::string("{\"type\":\"run_without_approval\",\"allowed_by_rule\":") + (run->bypass_sandbox ? "true" : "false") +
            ",\"proposed_execpolicy_amendment\":" + amendment_json(run->proposed_execpolicy_amendment) + "}";
    } else if (const auto* ask = std::get_if<ordano::NeedsUserApproval>(&requirement)) {
      out = "{\"type\":\"needs_user_approval\",\"reason\":" + (ask->reason ? json_string(*ask->reason) : "null") +
            ",\"proposed_execpolicy_amendment\":" + amendment_json(ask->proposed_execpolicy_amendment) + "}";
    } else {
      out = "{\"type\":\"rejected\",\"reason\":" + json_string(std::get<ordano::Rejected>(requirement).reason) + "}";
    }
    std::puts(out.c_str());
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("policy", e.message());
    return 1;
  }
}

int run_amend(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (!command_after_separator(args, 1, words)) return policy_usage();
  try {
    // As in a session: with the feature off no rule is ever loaded, so an
    // amendment would be written where nothing reads it.
    const ordano::Config config = ordano::ConfigBuilder().build();
    if (!config.features.enabled(ordano::Feature::ExecPolicy)) {
      print_error_line("policy", std::string(ordano::kExecPolicyFeatureDisabled));
      return 1;
    }
    const auto path = ordano::default_policy_path(config.ordano_home);
    if (auto error = ordano::blocking_append_allow_prefix_rule(path, words)) {
      print_error_line("policy", "failed to update execpolicy file " + path.string() + ": " + *error);
      return 1;
    }
    std::puts(("{\"path\":" + json_string(path.string()) + "}").c_str());
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("policy", e.message());
    return 1;
  }
}

}  // namespace

int run_policy_command(const std::vector<std::string>& args) {
  if (args.empty()) return policy_usage();
  if (args[0] == "check") return run_check(args);
  if (args[0] == "amend") return run_amend(args);
  return policy_usage();
}

}  // namespace ordano_tool
