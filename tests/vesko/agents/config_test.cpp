// Agent settings and their translation into the agent core's Config, with
// the real ConfigBuilder over a temporary agent home and its own
// config.toml; the JSON form; the working folder; the shell search path;
// an agent assembled from its parts.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "ordano/tools/external_tools.h"
#include "ordano/tools/tools_config.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "vesko/agents/agent.h"
#include "vesko/agents/config.h"
#include "vesko/agents/config_form.h"

namespace vesko {
namespace {

using ordano::Feature;
using test_support::ScopedEnv;
using test_support::TempFolder;

// Checks how agent settings become the core's Config and how they are read from and shown as JSON.
// The translation tests write a config.toml into a temporary home, translate an AgentConfig over
// it and look at which side won. The others call the home, profile, working folder, shell path,
// JSON form and agent assembly functions directly, with temporary folders or an injected check in
// place of the machine's own state. The features listed here are those the first test turns on in
// the file and expects to find off after translation.
constexpr Feature kEightFeatures[] = {Feature::ApplyPatchFreeform, Feature::WebSearchRequest, Feature::WebFetchTool,
                                      Feature::WebSearchTool,      Feature::AgenticSearchTool, Feature::ShellTool,
                                      Feature::ViewImageTool,      Feature::UnifiedExec};

class AgentConfigTranslation : public ::testing::Test {
 protected:
  // Every test starts from an empty config.toml, so values it sees come from the settings or the
  // defaults unless it writes its own.
  void SetUp() override { write_toml(""); }
  // Opening the stream truncates the old text, and the temporary closes at the end of the
  // statement, so the file is complete before a translation reads it.
  void write_toml(const std::string& text) { std::ofstream(home_.path() / "config.toml") << text; }
  // Takes the settings by value, so pointing them at the temporary home does not alter the
  // caller's copy. A failure is recorded and a default Config returned, which lets the test go on
  // to its other checks.
  ordano::Config translate(AgentConfig config) {
    config.agent_home = home_.path();
    auto result = config.try_to_ordano_config();
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().display());
    return result.ok() ? std::move(result).value() : ordano::Config{};
  }
  // The reference points into the given config, which must stay alive while it is used; a missing
  // entry throws from at().
  const ordano::ModelProviderInfo& quenlor_entry(const ordano::Config& config) {
    return config.model_providers.at("quenlor");
  }
  TempFolder home_;
};

TEST_F(AgentConfigTranslation, DefaultsWinOverTheFiles) {
  // The file sets the opposite of what is expected below, so a check passes only if the agent's
  // defaults really replace the file's values.
  write_toml(R"(model = "other"
model_context_window = 1234
approval_policy = "never"
[features]
apply_patch_freeform = true
web_search_request = true
web_fetch_tool = true
web_search_tool = true
agentic_search_tool = true
shell_tool = true
view_image_tool = true
unified_exec = true
[mcp_servers.files]
command = "echo"
)");
  const ordano::Config config = translate(AgentConfig{});
  EXPECT_EQ(config.model, "zuz-5");
  EXPECT_EQ(config.model_provider_id, "quenlor");
  EXPECT_EQ(config.approval_policy.get(), ordano::AskForApproval::OnRequest);
  EXPECT_EQ(config.sandbox_policy, default_agent_sandbox_policy());
  // The variant is opened to pin the default policy's contents: workspace write with no extra
  // roots, no network and neither temporary folder excluded. Comparing with
  // default_agent_sandbox_policy() alone would still pass if that default changed.
  const auto* write = std::get_if<ordano::SandboxPolicy::WorkspaceWrite>(&config.sandbox_policy.value);
  ASSERT_NE(write, nullptr);
  EXPECT_TRUE(write->writable_roots.empty());
  EXPECT_FALSE(write->network_access || write->exclude_tmpdir_env_var || write->exclude_slash_tmp);
  // The server named in the file is dropped, since the settings name none.
  EXPECT_TRUE(config.mcp_servers.empty());
  EXPECT_TRUE(config.external_tool_names.empty());
  EXPECT_TRUE(config.use_kevro_sessions);
  EXPECT_FALSE(config.tool_call_budget);
  // The context window is the exception: an unset one does not override the file, so 1234
  // survives.
  EXPECT_EQ(config.model_context_window, 1234) << "unset keeps the file's";
  EXPECT_FALSE(config.use_experimental_unified_exec_tool);
  for (const Feature feature : kEightFeatures) EXPECT_FALSE(config.features.enabled(feature)) << ordano::feature_key(feature);
}

TEST_F(AgentConfigTranslation, ProviderBaseUrlRetriesAndHeaders) {
  // Copied into a string because the translated Config is a temporary that ends with this
  // statement.
  const std::string untouched = *translate(AgentConfig{}).model_provider.base_url;
  // Blanks and trailing slashes go first, then /v1 is added unless already there: "  svc/api/ "
  // becomes svc/api and then svc/api/v1, while svc/v1/// stops at svc/v1. Input with nothing left
  // gives no URL, and the translation then keeps the provider's own.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  svc/api/ ", "svc/api/v1"}, {"svc/v1///", "svc/v1"}, {"svc", "svc/v1"}, {"   ", std::nullopt}, {"///", std::nullopt}};
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(normalize_quenlor_base_url(given), expected) << given;
    AgentConfig settings;
    settings.base_url = given;
    const ordano::Config config = translate(settings);
    EXPECT_EQ(config.model_provider.base_url, expected.value_or(untouched)) << given;
    // The provider is held twice, as the selected one and as an entry in the provider map, and
    // both copies must carry the same URL.
    EXPECT_EQ(quenlor_entry(config).base_url, expected.value_or(untouched)) << given;
  }

  AgentConfig settings;
  settings.max_retries = 7;
  settings.skills = {"a", "b"};
  // The skills header given here conflicts with the skills list on purpose: the list wins, so
  // "old" becomes "a,b", while the unrelated header passes through.
  settings.extra_headers = std::map<std::string, std::string>{{"X-Quenlor-Skills", "old"}, {"X-Other", "1"}};
  settings.context_window = 4096;
  const ordano::Config config = translate(settings);
  for (const ordano::ModelProviderInfo* provider : {&config.model_provider, &quenlor_entry(config)}) {
    EXPECT_EQ(provider->request_max_retries, 7u);
    // One setting feeds both retry limits, for requests and for streams.
    EXPECT_EQ(provider->stream_max_retries, 7u);
    EXPECT_EQ(provider->http_headers, (std::map<std::string, std::string>{
                                          {"Content-Type", "application/json"}, {"X-Other", "1"}, {"X-Quenlor-Skills", "a,b"}}));
  }
  EXPECT_EQ(config.model_context_window, 4096);
  // Naming skills in the settings turns the core's Skills feature off; with no names it stays as
  // it was.
  EXPECT_FALSE(config.features.enabled(Feature::Skills));
  EXPECT_TRUE(translate(AgentConfig{}).features.enabled(Feature::Skills)) << "left as the files made it";
}

TEST_F(AgentConfigTranslation, ToolsBudgetSandboxAndSessions) {
  AgentConfig settings;
  // The two tools are enabled in the reverse of the order expected below, which is set by the
  // translation and not by these assignments.
  settings.enable_shared_candidates_tool = true;
  settings.enable_align_tickers_tool = true;
  settings.tool_call_budget = std::make_shared<ordano::ToolCallBudget>(std::nullopt, 5);
  settings.sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}};
  settings.use_kevro_sessions = false;
  settings.enable_unified_exec_sessions = true;
  settings.enable_shell_tool = true;
  settings.approval_policy = ordano::AskForApproval::Never;
  const ordano::Config first = translate(settings);
  // Translating the same settings twice must give the same list, so names may not pile up from one
  // call to the next.
  const ordano::Config second = translate(settings);
  EXPECT_EQ(first.external_tool_names, (std::vector<std::string>{"zir_align_tickers", "day_trading_shared_candidates"}));
  EXPECT_EQ(second.external_tool_names, first.external_tool_names);
  // The names must also be known to the core's resolver, or the list would select nothing.
  EXPECT_EQ(ordano::resolve_external_tools({"zir_align_tickers", "day_trading_shared_candidates"}).size(), 2u);
  EXPECT_EQ(first.tool_call_budget, settings.tool_call_budget) << "the same shared budget";
  EXPECT_EQ(first.sandbox_policy, settings.sandbox_policy);
  EXPECT_FALSE(first.use_kevro_sessions);
  EXPECT_TRUE(first.features.enabled(Feature::UnifiedExec));
  // Unified exec is recorded in two places, the feature set and this separate flag, and they must
  // agree.
  EXPECT_TRUE(first.use_experimental_unified_exec_tool);
  EXPECT_TRUE(first.features.enabled(Feature::ShellTool));
  EXPECT_EQ(first.approval_policy.get(), ordano::AskForApproval::Never);

  AgentConfig patch;
  patch.enable_apply_patch = true;
  // The skills feature can also be turned off by itself, without naming any skills.
  patch.disable_skills = true;
  const ordano::Config patched = translate(patch);
  EXPECT_TRUE(patched.features.enabled(Feature::ApplyPatchFreeform));
  EXPECT_FALSE(patched.features.enabled(Feature::Skills));
}

TEST(AgentHomeTest, MissingFoldersArePrivateAndFailuresAreConfigurationErrors) {
  TempFolder root;
  // Under this mask a plainly created folder would get mode 0755, so finding 0700 below shows that
  // the mode was restricted on purpose. The mask belongs to the whole process, hence the old one
  // is put back.
  const auto old_umask = ::umask(022);
  AgentConfig settings;
  settings.agent_home = root.path() / "a" / "b";
  std::filesystem::create_directories(root.path() / "a");
  // The mode is set explicitly so that the later check has a known value to compare with.
  std::filesystem::permissions(root.path() / "a", std::filesystem::perms(0755));
  ASSERT_TRUE(settings.try_to_ordano_config().ok());
  ::umask(old_umask);
  struct stat st {};
  ASSERT_EQ(::stat((root.path() / "a" / "b").c_str(), &st), 0);
  // Masking with 0777 leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "an existing folder keeps its mode";

  std::ofstream(root.path() / "file") << "x";
  // A regular file stands where a parent folder is needed, so the home cannot be created.
  settings.agent_home = root.path() / "file" / "home";
  const auto failed = settings.try_to_ordano_config();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), AgentError::Kind::Config);
  // rfind from position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(failed.error().display().rfind("Agent configuration error: Not a directory", 0), 0u) << failed.error().display();

  settings.agent_home = root.path() / "a" / "b";
  // The unclosed array is invalid TOML, so this failure comes from reading the file and not from
  // making the folder, yet carries the same prefix.
  std::ofstream(root.path() / "a" / "b" / "config.toml") << "model = [";
  const auto unreadable = settings.try_to_ordano_config();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().display().rfind("Agent configuration error: ", 0), 0u);
}

TEST(AgentProfilesTest, WorkspaceAndCoordinator) {
  const AgentConfig workspace = workspace_agent_profile("w", "p", "2025-03-05");
  EXPECT_EQ(workspace.model, "@@quenlor-model:workspace-agent");
  // The three arguments land in the template's JSON in this fixed order, and the comparison is on
  // the exact text.
  EXPECT_EQ(workspace.instructions,
            R"(@@quenlor-template:agent/workspace_system {"workspace_id":"w","project_id":"p","today":"2025-03-05"})");
  EXPECT_EQ(workspace.role, AgentRole::coordinator());
  EXPECT_TRUE(workspace.enable_shell_tool && workspace.enable_web_fetch && workspace.enable_web_search &&
              workspace.enable_agentic_search);
  EXPECT_FALSE(workspace.enable_view_image || workspace.enable_unified_exec || workspace.enable_align_tickers_tool);
  EXPECT_EQ(workspace.skills, (std::vector<std::string>{"zir", "zir-backtest", "zir-scan", "zir-explore", "zir-analyze",
                                                        "zir-optimize", "zir-evolve", "finance-screener",
                                                        "day-trading-inplay"}));
  EXPECT_EQ(workspace.workspace_id, "w");

  const AgentConfig coordinator = AgentConfig::coordinator("m", "i");
  EXPECT_EQ(coordinator.model, "m");
  EXPECT_EQ(coordinator.instructions, "i");
  EXPECT_EQ(coordinator.role, AgentRole::coordinator());
  // A plain AgentConfig is a worker; the coordinator role comes from the factory or the profile.
  EXPECT_EQ(AgentConfig{}.role, AgentRole::worker());
}

TEST(AgentWorkspaceDirTest, GivenOrUnderTheHome) {
  AgentConfig settings;
  // A given folder is returned as it stands, not made absolute or placed under the home.
  settings.working_directory = "rel";
  EXPECT_EQ(determine_agent_workspace_dir(settings).value(), "rel");

  TempFolder home;
  ScopedEnv env("QUENLOR_HOME", home.path().string());
  const std::string made = determine_agent_workspace_dir(AgentConfig{}).value().string();
  // The result is built on the resolved home, so the expected root is resolved too; a temporary
  // folder reached through a symbolic link would otherwise not match.
  const std::string root = std::filesystem::canonical(home.path()).string();
  EXPECT_TRUE(std::regex_match(made, std::regex(root + "/agents/default-workspace/default-project/agent-[0-9]+"))) << made;
  // The function only works out the path; the folder is not created by asking for it.
  EXPECT_FALSE(std::filesystem::exists(made));
  settings = AgentConfig{};
  settings.workspace_id = "w";
  settings.project_id = "p";
  // Only the parent is compared, because the last part ends in a number that is not fixed.
  EXPECT_EQ(determine_agent_workspace_dir(settings).value().parent_path(), std::filesystem::path(root) / "agents/w/p");
}

TEST(DefaultShellPathTest, AppendsOnlyMissingFoldersThatExist) {
  // The existence check is passed in, so the outcome does not depend on which folders this machine
  // has.
  const auto only_usr_bin_and_bin = [](const std::filesystem::path& p) { return p == "/usr/bin" || p == "/bin"; };
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> expected;  // the PATH set, none: left unset
  };
  // Empty parts are ignored when folders are compared and when PATH is rebuilt: "/opt/x:" gives
  // "/opt/x:/usr/bin:/bin", with no blank entry. Folders already present keep their place, so
  // "/bin" gains "/usr/bin" after it. When nothing is missing the policy stays untouched, even if
  // the text holds an empty part.
  const Case cases[] = {
      {"/usr/bin::/bin", std::nullopt},
      {std::nullopt, "/usr/bin:/bin"},
      {"", "/usr/bin:/bin"},
      {"/opt/x:", "/opt/x:/usr/bin:/bin"},
      {"/bin", "/bin:/usr/bin"},
  };
  for (const auto& c : cases) {
    ordano::ShellEnvironmentPolicy policy;
    ensure_default_shell_path(policy, c.path, only_usr_bin_and_bin);
    if (c.expected) EXPECT_EQ(policy.set.at("PATH"), *c.expected) << c.path.value_or("(unset)");
    else EXPECT_FALSE(policy.set.contains("PATH")) << c.path.value_or("(unset)");
  }
  ordano::ShellEnvironmentPolicy given;
  // A PATH already in the policy is kept whole, with no default folders appended.
  given.set["PATH"] = "/mine";
  ensure_default_shell_path(given, std::nullopt, only_usr_bin_and_bin);
  EXPECT_EQ(given.set.at("PATH"), "/mine");
}

TEST(AgentConfigFormTest, ReadsFieldsRefusesUnknownOnesAndKeepsDefaults) {
  const auto read = read_agent_config(R"({"model":"m","role":{"custom":"analyst"},"max_retries":7,
    "tool_call_budget":{"admitted_tools":["shell"],"call_limit":3},"sandbox_policy":{"type":"read-only"},
    "approval_policy":"never","extra_headers":{"X-A":"1"},"working_directory":"rel","use_kevro_sessions":false,
    "mcp_servers":{"files":{"command":"echo","args":["hi"]}}})");
  ASSERT_TRUE(read.ok()) << read.error();
  const AgentConfig& config = read.value();
  EXPECT_EQ(config.model, "m");
  EXPECT_EQ(config.role, AgentRole::custom("analyst"));
  EXPECT_EQ(config.max_retries, 7u);
  ASSERT_TRUE(config.tool_call_budget);
  EXPECT_EQ(config.tool_call_budget->call_limit(), 3u);
  EXPECT_EQ(config.sandbox_policy, ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}});
  EXPECT_EQ(config.approval_policy, ordano::AskForApproval::Never);
  EXPECT_EQ(config.working_directory, std::filesystem::path("rel"));
  EXPECT_EQ(config.use_kevro_sessions, false);
  ASSERT_EQ(config.mcp_servers.count("files"), 1u);
  EXPECT_EQ(config.max_queued_messages, 10u) << "a missing key keeps its default";
  EXPECT_EQ(config.interrupt_grace_ms, 200u);

  const auto shown = agent_config_json(config);
  // Compared as text, so the key order of the shown form is fixed as well.
  EXPECT_EQ(shown["tool_call_budget"].dump(), R"({"admitted_tools":["shell"],"call_limit":3})");
  EXPECT_EQ(shown["role"].dump(), R"({"custom":"analyst"})");
  // An empty object must read as the default settings; the two are compared through their JSON
  // form, which also exercises the writer.
  EXPECT_EQ(agent_config_json(AgentConfig{}), agent_config_json(read_agent_config("{}").value()));

  // Each message names the field at fault, and a nested one is reached through its parent: the
  // stray x is reported under tool_call_budget.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"modle":"m"})", "unknown field `modle`"},
      {R"({"max_retries":-1})", "field `max_retries`: expected an unsigned number"},
      {R"({"role":"boss"})", R"(field `role`: expected "coordinator", "worker" or {"custom": NAME})"},
      {R"({"tool_call_budget":{"call_limit":1,"x":2}})", "field `tool_call_budget`: unknown field `x`"},
      {R"({"enable_shell_tool":"yes"})", "field `enable_shell_tool`: expected true or false"},
      {"[]", "an agent configuration is a JSON object"},
  };
  for (const auto& [text, message] : refused) {
    const auto result = read_agent_config(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error(), message);
  }
  // A server entry with arguments but no command is refused; only the refusal is checked, not its
  // wording.
  EXPECT_FALSE(read_agent_config(R"({"mcp_servers":{"x":{"args":[]}}})").ok());
}

TEST(VeskoAgentTest, FromPartsTakesItsSettings) {
  AgentConfig settings;
  settings.max_queued_messages = 2;
  settings.retry_base_delay_ms = 10;
  // Without jitter the delay is exact, which the check on the second attempt relies on.
  settings.retry_jitter_ms = 0;
  settings.max_retry_attempts = 5;
  const VeskoAgent agent = VeskoAgent::from_parts(ordano::ConversationId(), nullptr, settings);
  EXPECT_EQ(agent.retry.policy().base_delay_ms, 10u);
  EXPECT_EQ(agent.retry.policy().max_attempts, 5u);
  // The wait doubles from the base: 10 ms becomes 20 for attempt 2.
  EXPECT_EQ(agent.retry.delay_for_attempt(2).count(), 20);
  // This limit is not among the settings above, so it shows the default.
  EXPECT_EQ(agent.errors.max_records(), 50u);
  // The interrupt and queue parts are created by from_parts itself, even though a null pointer was
  // passed as its second argument.
  ASSERT_TRUE(agent.interrupts);
  ASSERT_TRUE(agent.queue);
  EXPECT_EQ(agent.config.max_queued_messages, 2u);
}

}  // namespace
}  // namespace vesko
