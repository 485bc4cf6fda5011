// The environment a command gets: the policy's steps in their order, the
// agent's own credentials always taken out, and a real child seeing
// exactly that environment.
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordano/config/config.h"
#include "ordano/exec/exec.h"
#include "ordano/exec/exec_env.h"
#include "support/scoped_env.h"

namespace {

using ordano::EnvironmentMap;
using ordano::NamePattern;
using ordano::ShellEnvironmentPolicy;
using ordano::ShellEnvironmentPolicyInherit;
using ::testing::Contains;
using ::testing::Key;
using ::testing::Not;

// Each pattern is built in place from its text, so a row can list plain strings where the policy
// wants NamePattern objects.
std::vector<NamePattern> patterns(std::initializer_list<const char*> texts) {
  std::vector<NamePattern> out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

class Environment : public ::testing::Test {
 protected:
  // The names are picked to tell rules apart. PATH and Path, or HOME and home, differ in case
  // alone; KEYBOARD merely contains KEY; MY_AWS_REGION has AWS_ in the middle; and the bytes of
  // RAW are not valid UTF-8 and must come through unchanged.
  const std::vector<std::pair<std::string, std::string>> agent_{
      {"PATH", "/usr/bin"},         {"HOME", "/home/u"},       {"Path", "x"},          {"home", "y"},
      {"ZAZERO_API_KEY", "sk-1"},   {"GITHUB_TOKEN", "gh"},    {"api_key", "a"},       {"KEYBOARD", "us"},
      {"AWS_REGION", "eu"},         {"MY_AWS_REGION", "us"},   {"ORDANO_API_KEY", "o"}, {"QUENLOR_ACCESS_TOKEN", "q"},
      {"PROVIDER_CRED", "p"},       {"MCP_BEARER", "b"},       {"RAW", "\xFF\xFE"},    {"LANG", "C.UTF-8"},
  };
  // Neither name contains KEY or TOKEN, and both are still missing when the default excludes are
  // off. This list is what takes them out.
  const std::vector<std::string> configured_{"PROVIDER_CRED", "MCP_BEARER"};

  EnvironmentMap env(const ShellEnvironmentPolicy& policy) const { return ordano::populate_env(agent_, policy, configured_); }
};

// Each row changes few policy fields, and the expected maps are derived from one another, so a row
// shows the effect of a single step.
TEST_F(Environment, StepsInTheirOrder) {
  struct Case {
    const char* name;
    ShellEnvironmentPolicy policy;
    EnvironmentMap expected;
  };
  // Eight of the sixteen entries are left under the default policy. Five are the agent's
  // credentials, and GITHUB_TOKEN, api_key and KEYBOARD fall to the default excludes.
  const EnvironmentMap plain{{"PATH", "/usr/bin"}, {"HOME", "/home/u"}, {"Path", "x"},       {"home", "y"},
                             {"AWS_REGION", "eu"}, {"MY_AWS_REGION", "us"}, {"RAW", "\xFF\xFE"}, {"LANG", "C.UTF-8"}};
  EnvironmentMap without_excludes = plain;
  // Turning the default excludes off brings back these three and none of the five credentials,
  // which are removed by a step of their own.
  without_excludes.insert({{"GITHUB_TOKEN", "gh"}, {"api_key", "a"}, {"KEYBOARD", "us"}});
  EnvironmentMap aws_out = plain;
  // The pattern has to match from the start of the name: "aws_*" takes AWS_REGION in spite of the
  // letter case but leaves MY_AWS_REGION.
  aws_out.erase("AWS_REGION");
  EnvironmentMap set_over_exclude = aws_out;
  set_over_exclude["AWS_REGION"] = "set";

  // Two rows pin the order most tightly. With include_only PATH the entry A=1 is lost although it
  // was set, so the filter runs after set. With ZAZERO_API_KEY in set the value survives, so
  // credentials are removed before set. Core inheritance compares names exactly and drops Path,
  // while include_only keeps it.
  const Case cases[] = {
      {"none with one set entry", {.inherit = ShellEnvironmentPolicyInherit::None, .set = {{"A", "1"}}}, {{"A", "1"}}},
      {"core names are exact", {.inherit = ShellEnvironmentPolicyInherit::Core}, {{"PATH", "/usr/bin"}, {"HOME", "/home/u"}}},
      {"default excludes, any letter case", {}, plain},
      {"default excludes off", {.ignore_default_excludes = true}, without_excludes},
      {"exclude AWS_*", {.exclude = patterns({"aws_*"})}, aws_out},
      {"set comes after exclude", {.exclude = patterns({"AWS_*"}), .set = {{"AWS_REGION", "set"}}}, set_over_exclude},
      {"include_only comes last, in any letter case",
       {.set = {{"A", "1"}}, .include_only = patterns({"PATH"})},
       {{"PATH", "/usr/bin"}, {"Path", "x"}}},
      {"set can pass a credential on",
       {.inherit = ShellEnvironmentPolicyInherit::None, .set = {{"ZAZERO_API_KEY", "given"}}},
       {{"ZAZERO_API_KEY", "given"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(env(c.policy), c.expected) << c.name;
}

TEST_F(Environment, TheAgentsCredentialsNeverPassUnlessSet) {
  // Default excludes off and nothing excluded: still none of the agent's own.
  const EnvironmentMap open = env({.ignore_default_excludes = true});
  for (const char* name : {"ZAZERO_API_KEY", "ORDANO_API_KEY", "QUENLOR_ACCESS_TOKEN", "PROVIDER_CRED", "MCP_BEARER"}) {
    EXPECT_THAT(open, Not(Contains(Key(name)))) << name;
  }
  // A user's own token that the agent does not use is the policy's to keep.
  EXPECT_THAT(open, Contains(Key("GITHUB_TOKEN")));
}

// The expected list is sorted and free of duplicates: ACTIVE_KEY comes from the active provider
// and from "b" but appears once. A variable named for a stdio server is not treated as a
// credential, so SERVER_ENV is missing from the names and still reaches the command.
TEST(CreateEnv, TheConfigurationNamesFurtherCredentials) {
  ordano::Config config;
  config.model_provider.env_key = "ACTIVE_KEY";
  config.model_providers["a"].env_key = "PROVIDER_KEY";
  config.model_providers["b"].env_key = "ACTIVE_KEY";
  // Indexing the map is enough to create the entry, with a default provider.
  config.model_providers["c"];  // no key
  config.mcp_servers["http"].transport = ordano::McpStreamableHttpTransport{.url = "https://mcp.test", .bearer_token_env_var = "MCP_BEARER"};
  config.mcp_servers["stdio"].transport = ordano::McpStdioTransport{.command = "server", .env_vars = {"SERVER_ENV"}};
  const auto names = ordano::configured_credential_variables(config);
  EXPECT_EQ(names, (std::vector<std::string>{"ACTIVE_KEY", "MCP_BEARER", "PROVIDER_KEY"}));

  const std::vector<std::pair<std::string, std::string>> agent{
      {"ACTIVE_KEY", "k"}, {"MCP_BEARER", "b"}, {"PROVIDER_KEY", "p"}, {"SERVER_ENV", "s"}};
  EXPECT_EQ(ordano::populate_env(agent, {.ignore_default_excludes = true}, names), (EnvironmentMap{{"SERVER_ENV", "s"}}));
}

TEST(CreateEnv, ReadsTheAgentsEnvironmentAtTheCall) {
  // The guards are named objects, so they last until the end of the test; as temporaries they
  // would be gone before create_env runs.
  const test_support::ScopedEnv secret("ZAZERO_API_KEY", "sk-live");
  const test_support::ScopedEnv plain("QUENLOR_ENV_TEST_PLAIN", "1");
  const test_support::ScopedEnv gone("QUENLOR_ENV_TEST_GONE", std::nullopt);
  const EnvironmentMap env = ordano::create_env({.ignore_default_excludes = true});
  EXPECT_EQ(env.at("QUENLOR_ENV_TEST_PLAIN"), "1");
  EXPECT_THAT(env, Not(Contains(Key("ZAZERO_API_KEY"))));
  EXPECT_THAT(env, Not(Contains(Key("QUENLOR_ENV_TEST_GONE"))));
}

// A child started with the computed environment sees exactly it, and the
// network note when the policy denies the network.
TEST(CreateEnv, TheChildSeesExactlyThePolicysEnvironment) {
  struct Case {
    ordano::SandboxPolicy sandbox;
    std::string expected;
  };
  const Case cases[] = {
      {ordano::SandboxPolicy{ordano::SandboxPolicy::DangerFullAccess{}}, "A=1\n"},
      {ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}}, "A=1\nORDANO_SANDBOX_NETWORK_DISABLED=1\n"},
  };
  for (const auto& c : cases) {
    ordano::ExecEnv run;
    // The full path is used because the computed environment holds A and no PATH. The program is
    // started without a shell, which could add variables of its own to the listing.
    run.params.command = {"/usr/bin/env"};
    run.params.cwd = "/";
    run.params.env = ordano::create_env({.inherit = ShellEnvironmentPolicyInherit::None, .set = {{"A", "1"}}});
    const auto result = ordano::execute_exec_env(run, c.sandbox, nullptr);
    // Fatal, because std::get on the next line would throw for any other alternative.
    ASSERT_TRUE(std::holds_alternative<ordano::ExecToolCallOutput>(result)) << ordano::display(result);
    EXPECT_EQ(std::get<ordano::ExecToolCallOutput>(result).stdout_output.text, c.expected);
  }
}

}  // namespace
