// `ordano history` end to end against a temporary agent home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

// Each step is a separate run of the tool, so an entry reaches the next step only through the
// files in the temporary agent home. The log id read from metadata has to be handed to lookup,
// because an offset counts within one particular log.
TEST(HistoryCommand, AppendLookupAndMetadata) {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env("QUENLOR_HOME", home.path().native());
  test_support::ScopedEnv no_managed("ORDANO_MANAGED_CONFIG_PATH", std::nullopt);
  const auto ordano = [](const std::vector<std::string>& args) { return test_support::run_tool(ORDANO_TOOL, args); };
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

  auto run = ordano({"history", "metadata"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Asking before anything was appended is no error: both numbers are zero.
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"log_id", 0}, {"entry_count", 0}}));

  run = ordano({"history", "append", "fix the build", "--conversation", id});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"appended", true}}));
  run = ordano({"history", "metadata"});
  const auto meta = nlohmann::json::parse(run.out);
  EXPECT_EQ(meta["entry_count"], 1);
  EXPECT_NE(meta["log_id"], 0);

  run = ordano({"history", "lookup", "0", "--log-id", meta["log_id"].dump()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto entry = nlohmann::json::parse(run.out)["entry"];
  EXPECT_EQ(entry["conversation_id"], id);
  EXPECT_EQ(entry["text"], "fix the build");
  // The offset is valid but the log id is not this log's, so the answer is a null entry.
  run = ordano({"history", "lookup", "0", "--log-id", "1"});
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"entry", nullptr}}));

  // With persistence off, append still succeeds and reports that nothing was stored.
  home.file("config.toml", "[history]\npersistence = \"none\"\n");
  run = ordano({"history", "append", "kept out", "--conversation", id});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"appended", false}}));

  // A malformed id exits with 1, a negative offset with 2.
  EXPECT_EQ(ordano({"history", "append", "x", "--conversation", "not-an-id"}).exit_code, 1);
  EXPECT_EQ(ordano({"history", "lookup", "-1"}).exit_code, 2);
  EXPECT_EQ(ordano({"history"}).exit_code, 2);
}

}  // namespace
