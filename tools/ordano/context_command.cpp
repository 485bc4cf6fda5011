// ordano context initial [--cwd DIR] [--approval P] [--sandbox S]: the items
// a conversation in DIR opens with (developer instructions, user
// instructions with the project documents, the environment context with
// the user's shell), one JSON line each.
//
// Exit codes: 0 done, 1 the configuration failed to load, 2 usage.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/context/instructions.h"
#include "ordano/skills/skills_manager.h"
#include "ordano/skills/skills_section.h"

namespace ordano_tool {

namespace {

int context_usage() {
  std::fputs("usage: ordano context initial [--cwd DIR] [--approval untrusted|on-failure|on-request|never]\n"
             "                              [--sandbox read-only|workspace-write|danger-full-access]\n",
             stderr);
  return 2;
}

template <class E>
std::optional<E> context_enum_flag(const std::string& text) {
  for (const auto& entry : enum_table(E{}).entries)
    if (entry.wire == text) return entry.value;
  return std::nullopt;
}

}  // namespace

int run_context_command(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "initial") return context_usage();
  ordano::ConfigOverrides overrides;
  std::set<std::string> seen;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return context_usage();
    const std::string& flag = args[i];
    if (!first_time("context", seen, flag)) return context_usage();
    const std::string& value = args[i + 1];
    if (flag == "--cwd") {
      overrides.cwd = value;
    } else if (flag == "--approval") {
      overrides.approval_policy = context_enum_flag<ordano::AskForApproval>(value);
      if (!overrides.approval_policy) return context_usage();
    } else if (flag == "--sandbox") {
      overrides.sandbox_mode = context_enum_flag<ordano::SandboxMode>(value);
      if (!overrides.sandbox_mode) return context_usage();
    } else {
      return context_usage();
    }
  }
  try {
    const ordano::Config config = ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build();
    ordano::TurnContextItem turn;
    turn.cwd = config.cwd;
    turn.approval_policy = config.approval_policy.get();
    turn.sandbox_policy = config.sandbox_policy;
    ordano::SkillsManager skills(config.ordano_home);
    const auto items = ordano::build_initial_context(turn, config.developer_instructions,
                                                     ordano::session_user_instructions(config, skills),
                                                     ordano::default_user_shell());
    for (const auto& item : items) {
      const std::string line = quenlor::codec::to_json_text(item);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("context", e.message());
    return 1;
  }
}

}  // namespace ordano_tool
