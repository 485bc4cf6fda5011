// `ordano config` and `ordano provider` end to end: the effective
// configuration of a home folder as JSON, its layers, failures on standard
// error with exit 1, and provider settings with credentials masked.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::ordered_json;

// A temporary QUENLOR_HOME for the tool.
class ConfigHome {
 public:
  ConfigHome() : env_("QUENLOR_HOME", folder_.path().native()) {}
  void config(const std::string& text) const { folder_.file("config.toml", text); }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  test_support::TempFolder folder_;
  test_support::ScopedEnv env_;
  test_support::ScopedEnv no_managed_{"ORDANO_MANAGED_CONFIG_PATH", std::nullopt};
};

test_support::ToolRun run_ordano(const std::vector<std::string>& args) { return test_support::run_tool(ORDANO_TOOL, args); }

TEST(OrdanoConfig, ShowsTheEffectiveConfigurationOfAnEmptyHome) {
  ConfigHome home;
  const auto run = run_ordano({"config", "show", "--cwd", home.path().native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto c = ordered_json::parse(run.out);
  EXPECT_EQ(c.begin().key(), "model");
  EXPECT_EQ(c.at("features"), (ordered_json{"undo", "view_image_tool", "warnings", "shell_tool", "exec_policy",
                                            "remote_compaction", "parallel", "skills"}));
  EXPECT_EQ(c.at("approval_policy"), "on-request");
  EXPECT_EQ(c.at("sandbox_policy"), (ordered_json{{"type", "read-only"}}));
  EXPECT_EQ(c.at("model_provider_id"), "zazero");
  EXPECT_EQ(c.at("review_model"), "zuz-5.1-ordano-max");
  EXPECT_EQ(c.at("ghost_snapshot").at("ignore_large_untracked_files"), 10485760);
  EXPECT_EQ(c.at("ghost_snapshot").at("ignore_large_untracked_dirs"), 200);
  EXPECT_EQ(c.at("layers"), ordered_json::array());
  EXPECT_TRUE(c.at("allowed_approval_policies").is_null());
  EXPECT_TRUE(c.at("model").is_null());
  const auto home_run = run_ordano({"config", "home"});
  ASSERT_EQ(home_run.exit_code, 0) << home_run.err;
  EXPECT_EQ(ordered_json::parse(home_run.out), (ordered_json{{"home", home.path().native()}}));
}

TEST(OrdanoConfig, LayersOverridesAndFlags) {
  ConfigHome home;
  home.config("model = \"m\"\n[tools]\nweb_search = true\n"
              "[mcp_servers.zeta]\ncommand = \"z\"\nstartup_timeout_ms = 2500\nenv = { API_TOKEN = \"hush\" }\n"
              "[mcp_servers.alpha]\nurl = \"https://a\"\ntool_timeout_sec = 0.25\n");
  const auto run = run_ordano({"config", "show", "--cwd", home.path().native(), "-c", "a=1", "-c", "a.b=2", "--sandbox",
                           "workspace-write", "--writable-root", "extra", "--approval", "never"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto c = ordered_json::parse(run.out);
  ASSERT_EQ(c.at("layers").size(), 2u);
  EXPECT_EQ(c.at("layers")[0].at("source"), "user");
  EXPECT_EQ(c.at("layers")[0].at("file"), (home.path() / "config.toml").native());
  EXPECT_EQ(c.at("layers")[0].at("version").get<std::string>().size(), 7u + 64u);
  EXPECT_EQ(c.at("layers")[1].at("source"), "cli");
  EXPECT_TRUE(c.at("layers")[1].at("file").is_null());
  EXPECT_EQ(c.at("legacy_feature_usages"), (ordered_json{{{"name", "tools.web_search"}, {"feature", "web_search_request"}}}));
  EXPECT_EQ(c.at("approval_policy"), "never");
  EXPECT_EQ(c.at("sandbox_policy").at("type"), "workspace-write");
  EXPECT_EQ(c.at("sandbox_policy").at("writable_roots"), (ordered_json{(home.path() / "extra").native()}));
  // Sorted by name, durations in milliseconds, secret values masked.
  const auto& servers = c.at("mcp_servers");
  EXPECT_EQ(servers.begin().key(), "alpha");
  EXPECT_EQ(servers.at("zeta").at("startup_timeout_sec"), 2500);
  EXPECT_EQ(servers.at("alpha").at("tool_timeout_sec"), 250);
  EXPECT_EQ(servers.at("zeta").at("transport").at("env").at("API_TOKEN"), "***");
  EXPECT_EQ(run.out.find("hush"), std::string::npos);
}

TEST(OrdanoConfig, FailedLoadsExitOneWithTheirText) {
  ConfigHome home;
  home.config("sandbox_mode = \"read_only\"\n");
  const auto bad = run_ordano({"config", "show"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_NE(bad.err.find("unknown variant `read_only`, expected one of `read-only`, `workspace-write`, "
                         "`danger-full-access`"),
            std::string::npos)
      << bad.err;
  EXPECT_NE(bad.err.find("in `sandbox_mode`"), std::string::npos) << bad.err;
  home.config("");
  const auto profile = run_ordano({"config", "show", "--profile", "nope"});
  EXPECT_EQ(profile.exit_code, 1);
  EXPECT_NE(profile.err.find("config profile `nope` not found"), std::string::npos) << profile.err;
  EXPECT_EQ(run_ordano({"config", "show", "--sandbox", "read_only"}).exit_code, 2);
  EXPECT_EQ(run_ordano({"config", "show", "--cwd"}).exit_code, 2);
  EXPECT_EQ(run_ordano({"config"}).exit_code, 2);
}

TEST(OrdanoProvider, ShowsRequestSettingsWithCredentialsMasked) {
  ConfigHome home;
  home.config("model_provider = \"mine\"\n[model_providers.mine]\nname = \"Mine\"\nbase_url = \"https://m/v1\"\n"
              "request_max_retries = 500\nhttp_headers = { Authorization = \"Bearer sk-secret-value\", X-Trace = \"1\" }\n");
  const auto run = run_ordano({"provider", "show"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto p = ordered_json::parse(run.out);
  EXPECT_EQ(p.at("name"), "Mine");
  EXPECT_EQ(p.at("base_url"), "https://m/v1");
  EXPECT_EQ(p.at("wire_api"), "chat");
  EXPECT_EQ(p.at("headers").at("authorization"), "***");
  EXPECT_EQ(p.at("headers").at("x-trace"), "1");
  EXPECT_EQ(p.at("retry").at("max_retries"), 100);
  EXPECT_EQ(p.at("stream_idle_timeout_ms"), 300000);
  EXPECT_EQ(run.out.find("sk-secret-value"), std::string::npos);
  const auto named = run_ordano({"provider", "show", "ollama"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(ordered_json::parse(named.out).at("name"), "zuz-oss");
  const auto missing = run_ordano({"provider", "show", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Model provider `nope` not found"), std::string::npos);
}

}  // namespace
