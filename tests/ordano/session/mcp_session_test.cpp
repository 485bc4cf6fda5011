// A session with zirserve as its configured tool server: the start-up
// events, the server's tools offered to the model, and a call of one of
// them answered through the server.
#include "support/fake_http_server.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;

json mcp_call_reply(const std::string& name, const json& arguments) {
  return {{"sse",
           {sse_event("response.created", {{"response", {{"id", "r-mcp"}}}}),
            sse_event("response.output_item.done",
                      {{"item",
                        {{"type", "function_call"}, {"name", name}, {"arguments", arguments.dump()},
                         {"call_id", "call-mcp"}}}}),
            completed("r-mcp")}}};
}

struct McpSessionTest : SessionFixture {
  quenlor::testing::FakeHttpServer profile;
  McpSessionTest() {
    profile.route("GET", "/v1/benchmark/profile", quenlor::testing::FakeReply{.status = 200, .body = "{}"});
  }
};

TEST_F(McpSessionTest, ZirserveStartsItsToolsAreOfferedAndACallIsAnswered) {
  write_config("approval_policy = \"never\"\n[mcp_servers.zir]\ncommand = \"" + std::string(ZIRSERVE) +
               "\"\nenv = { HOME = \"" + folder.path().string() + "\", QUENLOR_PROFILE_URL = \"" +
               profile.url("/v1/benchmark/profile") +
               "\", QUENLOR_EMAIL = \"ann@example.com\", QUENLOR_ACCESS_TOKEN = \"tok-0123456789abcdef\" }\n");
  server.route("POST /v1/responses",
               {mcp_call_reply("mcp__zir__zir_doctor", {{"script", "Buy = C > O;"}}), message_reply("done")});
  spawn(build_config());
  ASSERT_TRUE(next());

  const auto startup = until("mcp_startup_complete");
  std::vector<std::string> statuses;
  for (const auto& e : startup) {
    if (e["msg"]["type"] == "mcp_startup_update") statuses.push_back(e["msg"]["status"]["state"].get<std::string>());
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"starting", "ready"})) << json(startup).dump();
  EXPECT_EQ(startup.back()["msg"]["ready"], json::array({"zir"}));

  submit_text("check the script");
  const auto events = until("task_complete");
  const json* begin = first_of(events, "mcp_tool_call_begin");
  const json* end = first_of(events, "mcp_tool_call_end");
  ASSERT_NE(begin, nullptr);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((*begin)["msg"]["invocation"]["server"], "zir");
  EXPECT_EQ((*begin)["msg"]["invocation"]["tool"], "zir_doctor");
  EXPECT_TRUE((*end)["msg"]["result"].contains("Ok")) << end->dump();

  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 2u);
  bool offered = false;
  for (const auto& tool : log[0]["body"]["tools"]) {
    if (tool.value("name", "") == "mcp__zir__zir_doctor") offered = true;
  }
  EXPECT_TRUE(offered);
  EXPECT_EQ(log[1]["body"]["input"].back()["type"], "function_call_output");
}

}  // namespace
}  // namespace session_test
