// ordano patch verify and ordano apply-patch: a proposed command judged as a
// patch, and the patch writer.
//
//   ordano patch verify [--cwd D] [--approval P --sandbox S] -- ARGV...
//       {"type":"action","cwd":..,"changes":{PATH:FileChange},"safety":{..}}
//       | {"type":"correctness","message":..} | {"type":"not_a_patch"}
//       | {"type":"shell_script_error","error":..}; "safety" only with
//       --approval and --sandbox (the configuration's policies for them:
//       workspace-write takes the home's [sandbox_workspace_write]).
//   ordano apply-patch [PATCH | -]   the writer (standard input for "-" or
//       no argument).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "common/codec/json_text_writer.h"
#include "error_line.h"
#include "policy_flags.h"
#include "ordano/config/config.h"
#include "ordano/config/config_error.h"
#include "ordano/patch/patch_invocation.h"
#include "ordano/patch/patch_safety.h"
#include "ordano/patch/patch_writer.h"

namespace ordano_tool {
namespace {

int patch_usage() {
  std::fputs(
      "usage: ordano patch verify [--cwd DIR] [--approval untrusted|on-failure|on-request|never\n"
      "                           --sandbox read-only|workspace-write|danger-full-access] -- ARGV...\n"
      "       ordano apply-patch [PATCH | -]\n",
      stderr);
  return 2;
}

std::string changes_json(const ordano::ApplyPatchAction& action) {
  return quenlor::codec::to_json_text(ordano::convert_apply_patch_to_protocol(action));
}

std::string safety_json(const ordano::PatchSafety& safety) {
  if (std::holds_alternative<ordano::PatchAutoApprove>(safety)) return R"({"type":"auto_approve","reason":null})";
  if (std::holds_alternative<ordano::PatchAskUser>(safety)) return R"({"type":"ask_user","reason":null})";
  return "{\"type\":\"reject\",\"reason\":" + json_string(std::get<ordano::PatchReject>(safety).reason) + "}";
}

int run_verify(const std::vector<std::string>& args) {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  std::optional<ordano::AskForApproval> approval;
  std::optional<ordano::SandboxMode> sandbox;
  std::vector<std::string> command;
  std::set<std::string> seen;
  std::size_t i = 1;
  for (; i < args.size() && args[i] != "--"; i += 2) {
    if (i + 1 >= args.size()) return patch_usage();
    if (!first_time("patch", seen, args[i])) return patch_usage();
    const std::string& value = args[i + 1];
    if (args[i] == "--cwd") {
      cwd = std::filesystem::absolute(value, error);
    } else if (args[i] == "--approval") {
      if (!(approval = approval_of(value))) return patch_usage();
    } else if (args[i] == "--sandbox") {
      if (!(sandbox = sandbox_of(value))) return patch_usage();
    } else {
      return patch_usage();
    }
  }
  if (!command_after_separator(args, i, command) || command.empty() || approval.has_value() != sandbox.has_value()) {
    return patch_usage();
  }
  const auto check = ordano::maybe_parse_apply_patch_verified(command, cwd);
  std::string out;
  if (const auto* action = std::get_if<ordano::ApplyPatchAction>(&check)) {
    out = "{\"type\":\"action\",\"cwd\":" + json_string(action->cwd.string()) + ",\"changes\":" + changes_json(*action);
    if (approval) {
      try {
        ordano::ConfigOverrides overrides;
        overrides.cwd = cwd;
        overrides.approval_policy = approval;
        overrides.sandbox_mode = sandbox;
        std::optional<ordano::ConfigLayerStack> stack;
        const ordano::Config config = ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build(stack);
        out += ",\"safety\":" +
               safety_json(ordano::assess_patch_safety(*action, *approval, config.sandbox_policy, action->cwd,
                                                       config.ordano_home));
      } catch (const ordano::ConfigError& e) {
        print_error_line("patch", e.message());
        return 1;
      }
    }
    out += "}";
  } else if (const auto* wrong = std::get_if<ordano::PatchCorrectness>(&check)) {
    out = "{\"type\":\"correctness\",\"message\":" + json_string(wrong->error.display()) + "}";
  } else if (const auto* script = std::get_if<ordano::PatchShellScriptError>(&check)) {
    out = "{\"type\":\"shell_script_error\",\"error\":" +
          json_string(ordano::extract_heredoc_error_name(script->error)) + "}";
  } else {
    out = R"({"type":"not_a_patch"})";
  }
  std::puts(out.c_str());
  return 0;
}

}  // namespace

int run_patch_command(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "verify") return patch_usage();
  return run_verify(args);
}

int run_apply_patch_command(const std::vector<std::string>& args) {
  if (args.size() > 1) return patch_usage();
  return ordano::run_apply_patch_writer(args.empty() ? std::string_view("-") : std::string_view(args[0]));
}

}  // namespace ordano_tool
