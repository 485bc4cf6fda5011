// `ordano rollout show` end to end against a temporary agent home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

TEST(RolloutCommand, ShowsASessionFromTheConfiguredStore) {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env("QUENLOR_HOME", home.path().native());
  test_support::ScopedEnv no_managed("ORDANO_MANAGED_CONFIG_PATH", std::nullopt);
  const auto ordano = [](const std::vector<std::string>& args) { return test_support::run_tool(ORDANO_TOOL, args); };
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const auto file = home.file(
      "s.jsonl",
      "{\"timestamp\":\"2025-03-05T14:07:09.005Z\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + id +
          "\",\"timestamp\":\"2025-03-05T14:07:09.005Z\",\"cwd\":\"/w\",\"originator\":\"o\",\"cli_version\":\"0.0.0\","
          "\"instructions\":null,\"source\":\"cli\",\"model_provider\":null}}\n"
          "\n"
          "{\"timestamp\":\"2025-03-05T14:07:10.000Z\",\"type\":\"event_msg\",\"payload\":{\"type\":\"agent_message\","
          "\"message\":\"done\"}}\n");

  auto run = ordano({"rollout", "show", file.native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto shown = nlohmann::json::parse(run.out);
  EXPECT_EQ(shown["conversation_id"], id);
  EXPECT_EQ(shown["rollout_path"], file.native());
  ASSERT_EQ(shown["items"].size(), 2u);
  EXPECT_EQ(shown["items"][0]["type"], "session_meta");
  EXPECT_EQ(shown["items"][1], (nlohmann::json{{"type", "event_msg"}, {"payload", {{"type", "agent_message"}, {"message", "done"}}}}));

  run = ordano({"rollout", "show", "--session", id});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Cannot resume Kevro session when JSONL is configured"), std::string::npos) << run.err;
  // A file that is not there is named in the error.
  const std::string missing = (home.path() / "missing.jsonl").native();
  run = ordano({"rollout", "show", missing});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano rollout: " + missing + ": No such file or directory (os error 2)\n");

  home.file("config.toml", "use_kevro_sessions = true\n");
  run = ordano({"rollout", "show", file.native()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Cannot resume JSONL session when Kevro is configured"), std::string::npos) << run.err;
  run = ordano({"rollout", "show", "--session", id});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("ordano rollout: session not found"), std::string::npos) << run.err;

  EXPECT_EQ(ordano({"rollout", "show", "--session", "nope"}).exit_code, 1);
  EXPECT_EQ(ordano({"rollout", "show"}).exit_code, 2);
  EXPECT_EQ(ordano({"rollout"}).exit_code, 2);
}

}  // namespace
