// `ordano mcp store-key` and `ordano mcp discovery-paths` end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/tool_run.h"

namespace {

TEST(SignInCommand, StoreKeyAndDiscoveryPaths) {
  auto run = test_support::run_tool(ORDANO_TOOL, {"mcp", "store-key", "docs", "abc"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The key is the first argument, a bar and sixteen hex digits; pinning the digits catches a
  // change in how they are derived.
  EXPECT_EQ(run.out, "{\"key\":\"docs|a9a95a80f3a6770e\"}\n");

  run = test_support::run_tool(ORDANO_TOOL, {"mcp", "discovery-paths", "/mcp/"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The order of the three paths is checked too, and the slash that ends "/mcp/" is gone from
  // them.
  EXPECT_EQ(nlohmann::json::parse(run.out),
            (nlohmann::json{"/.well-known/oauth-authorization-server/mcp", "/mcp/.well-known/oauth-authorization-server",
                            "/.well-known/oauth-authorization-server"}));

  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"mcp", "store-key", "docs"}).exit_code, 2);
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"mcp", "discovery-paths"}).exit_code, 2);
  // 0xFF cannot occur in UTF-8, so writing the payload as JSON fails with 1, not with the usage
  // code 2.
  run = test_support::run_tool(ORDANO_TOOL, {"mcp", "store-key", "docs", "\xff"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("failed to serialize MCP OAuth key payload"), std::string::npos) << run.err;
}

}  // namespace
