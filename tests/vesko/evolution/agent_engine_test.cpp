// The confinement of mutation turns: the settings every turn runs with
// whatever its base settings say, the turn deadline, and the engine refused
// without the sandbox program. (Turns against the fake model service:
// tests/tools/vesko/evolve_run_command_test.cpp.)
#include <gtest/gtest.h>

#include <variant>

#include "ordano/tools/tools_config.h"
#include "support/scoped_env.h"
#include "vesko/evolution/engines/agent_engine.h"

namespace {

namespace engines = vesko::evolution::engines;
using test_support::ScopedEnv;

// Starts from a base with network access, a writable root of /home and on-request approval, then
// expects confined_turn_config to replace each of these instead of merging them. The working
// directory comes from the second argument.
TEST(MutationAgent, EveryTurnIsConfined) {
  vesko::AgentConfig base = engines::mutation_agent_config("zuz-5");
  EXPECT_EQ(base.instructions, "@@quenlor-template:agent/vazozizuvir_mutation_system {}");
  EXPECT_EQ(base.role, vesko::AgentRole::coordinator());
  // Base settings that ask for more are overruled.
  ordano::SandboxPolicy::WorkspaceWrite wide;
  wide.network_access = true;
  wide.writable_roots.push_back(ordano::AbsolutePathBuf::from_absolute_path("/home"));
  base.sandbox_policy = ordano::SandboxPolicy{wide};
  base.approval_policy = ordano::AskForApproval::OnRequest;
  const vesko::AgentConfig turn = engines::confined_turn_config(base, "/work/turn-1");
  EXPECT_EQ(turn.working_directory, std::filesystem::path("/work/turn-1"));
  EXPECT_EQ(turn.approval_policy, ordano::AskForApproval::Never);
  // get_if yields null when the policy holds another alternative, so the assertion after it must
  // stop the test before write is dereferenced.
  const auto* write = std::get_if<ordano::SandboxPolicy::WorkspaceWrite>(&turn.sandbox_policy.value);
  ASSERT_NE(write, nullptr);
  EXPECT_TRUE(write->writable_roots.empty());
  EXPECT_FALSE(write->network_access);
  EXPECT_TRUE(write->exclude_tmpdir_env_var);
  EXPECT_TRUE(write->exclude_slash_tmp);
  EXPECT_TRUE(turn.disable_skills);
  // The budget is a pointer, and the checks below dereference it. It starts with no admitted calls
  // out of 64, and the last check compares pointers, so two turns built from one base must not
  // share a counter.
  ASSERT_TRUE(turn.tool_call_budget);
  EXPECT_EQ(turn.tool_call_budget->call_limit(), 64u);
  EXPECT_EQ(turn.tool_call_budget->admitted_calls(), 0u);
  // Each turn its own budget.
  EXPECT_NE(engines::confined_turn_config(base, "/work/turn-2").tool_call_budget, turn.tool_call_budget);
}

// Only a positive number is taken as the deadline: "30" gives 30 seconds, while unset, empty,
// zero, negative and non-numeric values all fall back to 600.
TEST(MutationAgent, TheTurnDeadlineComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    long long seconds;
  };
  for (const Case& c : {Case{std::nullopt, 600}, Case{"30", 30}, Case{"0", 600}, Case{"-5", 600},
                        Case{"ten", 600}, Case{"", 600}}) {
    // Labels a failure with the value under test; "(unset)" keeps the missing variable apart from
    // the empty string.
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("QUENLOR_EVOLUTION_TURN_TIMEOUT_SECS", c.value);
    EXPECT_EQ(engines::mutation_turn_timeout().count(), c.seconds);
  }
}

// A default-constructed runtime names no sandbox program, so make must return an error that
// mentions the sandbox instead of an engine that would run unconfined.
TEST(MutationAgent, WithoutTheSandboxProgramNoEngineIsMade) {
  engines::AgentMutationRuntime runtime;
  const auto made = engines::AgentMutationEngine::make(engines::mutation_agent_config("zuz-5"), runtime,
                                                       std::make_shared<engines::ModelTurnBudget>(1));
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("sandbox"), std::string::npos);
}

}  // namespace
