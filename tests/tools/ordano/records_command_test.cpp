// `ordano records kinds` and `ordano records canon` end to end: the output
// forms, the exit codes and the one-line failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

test_support::ToolRun ordano(const std::vector<std::string>& args, const std::string& input) {
  return test_support::run_tool(ORDANO_TOOL, args, &input);
}

test_support::ToolRun ordano(const std::vector<std::string>& args) { return test_support::run_tool(ORDANO_TOOL, args); }

TEST(OrdanoRecords, KindsListsEveryKindWithItsRecord) {
  const auto run = ordano({"records", "kinds"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto kinds = nlohmann::json::parse(run.out);
  ASSERT_TRUE(kinds.is_array());
  std::vector<std::string> names;
  for (const auto& kind : kinds) names.push_back(kind.at("kind").get<std::string>());
  for (const char* wanted : {"mcp-tool", "mcp-content-block", "mcp-call-tool-outcome", "mcp-request-id", "content-item",
                             "web-search-action", "local-shell-action", "local-shell-status", "user-input",
                             "uri-annotation", "reasoning-effort"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
  EXPECT_EQ(kinds.at(0), (nlohmann::json{{"kind", "mcp-tool"}, {"record", "Tool"}}));
}

TEST(OrdanoRecords, CanonPrintsTheCanonicalFormInEachForm) {
  const std::string tool = R"({"name":"t", "inputSchema":{}, "_meta":1})";
  const std::string canonical = R"({"inputSchema":{"type":"object"},"name":"t"})";
  auto run = ordano({"records", "canon", "mcp-tool"}, tool);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, canonical + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ordano({"records", "canon", "mcp-tool", "--to", "value"}, tool).out, canonical + "\n");
  const auto bson = ordano({"records", "canon", "mcp-tool", "--to", "bson"}, tool);
  ASSERT_EQ(bson.exit_code, 0) << bson.err;
  EXPECT_EQ(ordano({"records", "canon", "mcp-tool", "--from", "bson"}, bson.out).out, canonical + "\n");
  EXPECT_EQ(ordano({"records", "canon", "mcp-tool", "--from", "bson", "--to", "bson"}, bson.out).out, bson.out);
  // Audio reads as an image block and keeps its three members.
  EXPECT_EQ(ordano({"records", "canon", "mcp-content-block"}, R"({"type":"audio","data":"d","mimeType":"audio/wav"})").out,
            "{\"data\":\"d\",\"mimeType\":\"audio/wav\",\"type\":\"audio\"}\n");
}

TEST(OrdanoRecords, AFailureIsOneLineAndExitOne) {
  auto run = ordano({"records", "canon", "mcp-tool"}, R"({"name":"t"})");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "ordano records canon: missing field `inputSchema` at line 1 column 12\n");
  // A line break inside the message becomes a space.
  run = ordano({"records", "canon", "reasoning-effort"}, "\"a\\nb\"");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "ordano records canon: unknown variant `a b`, expected one of `none`, `minimal`, `low`, `medium`, `high`, "
            "`xhigh` at line 1 column 6\n");
  // A value the output form cannot hold.
  run = ordano({"records", "canon", "local-shell-action", "--to", "bson"},
               R"({"type":"exec","command":["ls"],"timeout_ms":18446744073709551615})");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano records canon: integer `18446744073709551615` is out of range for a BSON 64-bit integer\n");
  run = ordano({"records", "canon", "mcp-role", "--from", "bson"}, "XYZ");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano records canon: BSON input must be lower-case hex digits in pairs\n");
  run = ordano({"records", "canon", "mcp-request-id"}, "7.0");
  EXPECT_EQ(run.err, "ordano records canon: data did not match any variant of untagged enum RequestId at line 1 column 3\n");
}

TEST(OrdanoRecords, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> usages = {
      {},
      {"nope"},
      {"records"},
      {"records", "list"},
      {"records", "kinds", "extra"},
      {"records", "canon"},
      {"records", "canon", "mcp-tools"},
      {"records", "canon", "mcp-tool", "--from", "yaml"},
      {"records", "canon", "mcp-tool", "--to"},
      {"records", "canon", "mcp-tool", "--pretty", "x"},
  };
  for (const auto& args : usages) {
    const auto run = ordano(args, "{}");
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(args);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  EXPECT_EQ(ordano({"records", "canon", "mcp-tools"}, "{}").err,
            "ordano records canon: unknown kind 'mcp-tools' (ordano records kinds lists them)\n");
  EXPECT_EQ(ordano({"--help"}).exit_code, 0);
}

}  // namespace
