// A manual compaction in a conversation: the model is asked with the
// built-in prompt, the history is rebuilt around its summary, and the next
// turn's request carries the user's message and the summary.
#include "ordano/context/compacted_history.h"
#include "ordano/session/session.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;

struct CompactTest : SessionFixture {};

TEST_F(CompactTest, TheHistoryContinuesFromTheSummary) {
  write_config("approval_policy = \"never\"\n");
  server.route("POST /v1/responses", {message_reply("first answer"), message_reply("SUMMARY"), message_reply("ok")});
  spawn(build_config());
  ASSERT_TRUE(next());
  submit_text("hello there");
  until("task_complete");

  submit(Op{Op::Compact{}});
  const auto events = until("task_complete");
  const auto order = kinds(events);
  const auto at = [&](const std::string& k) { return std::find(order.begin(), order.end(), k) - order.begin(); };
  ASSERT_LT(at("task_started"), at("context_compacted"));
  ASSERT_LT(at("context_compacted"), at("warning"));
  EXPECT_EQ(first_of(events, "warning")->at("msg")["message"], std::string(ordano::kCompactWarning));

  submit_text("go on");
  until("task_complete");
  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 3u);
  const json compact_input = log[1]["body"]["input"];
  EXPECT_EQ(compact_input.back()["content"][0]["text"], std::string(ordano::kDefaultCompactPrompt));
  EXPECT_EQ(std::string(ordano::kDefaultCompactPrompt).size(), 426u);

  std::vector<std::string> user_texts;
  for (const auto& item : log[2]["body"]["input"]) {
    if (item["type"] == "message" && item["role"] == "user") user_texts.push_back(item["content"][0]["text"]);
  }
  const std::string summary = std::string(ordano::kSummaryPrefix) + "\nSUMMARY";
  EXPECT_NE(std::find(user_texts.begin(), user_texts.end(), "hello there"), user_texts.end());
  EXPECT_NE(std::find(user_texts.begin(), user_texts.end(), summary), user_texts.end());
  EXPECT_EQ(user_texts.back(), "go on");
  // The old answer is gone; only the summary speaks for it.
  for (const auto& item : log[2]["body"]["input"]) {
    if (item["type"] == "message" && item["role"] == "assistant") ADD_FAILURE() << item.dump();
  }
}

}  // namespace
}  // namespace session_test

namespace session_test {
namespace {

// With a "ZazeRO" provider and remote compaction on, the provider's compact
// endpoint answers with the new history itself; a chat-wire provider cannot
// compact that way and says so.
struct RemoteCompactTest : SessionFixture {
  void write_zazero(const std::string& wire) {
    std::ofstream(home / "config.toml") << "model = \"zuz-5.1-ordano-max\"\nmodel_provider = \"zz\"\n"
                                           "approval_policy = \"never\"\n[features]\nremote_compaction = true\n"
                                           "[model_providers.zz]\nname = \"ZazeRO\"\nbase_url = \""
                                        << server.url("/v1") << "\"\nwire_api = \"" << wire
                                        << "\"\nenv_key = \"FAKE_MODEL_KEY\"\nrequest_max_retries = 0\n";
  }
};

TEST_F(RemoteCompactTest, TheEndpointsHistoryReplacesTheConversation) {
  write_zazero("responses");
  const json kept = {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", "KEPT"}}}}};
  server.route("POST /v1/responses", {message_reply("first answer"), message_reply("ok")});
  server.route("POST /v1/responses/compact", {{{"body", {{"output", {kept}}}}}});
  spawn(build_config());
  ASSERT_TRUE(next());
  submit_text("hello there");
  until("task_complete");
  submit(Op{Op::Compact{}});
  const auto events = until("task_complete");
  ASSERT_NE(first_of(events, "context_compacted"), nullptr);
  EXPECT_EQ(first_of(events, "warning"), nullptr) << "no warning after a remote compaction";

  submit_text("go on");
  until("task_complete");
  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["path"], "/v1/responses/compact");
  EXPECT_EQ(log[1]["body"]["model"], "zuz-5.1-ordano-max");
  EXPECT_TRUE(log[1]["body"].contains("instructions"));
  const json next_input = log[2]["body"]["input"];
  ASSERT_GE(next_input.size(), 2u);
  EXPECT_EQ(next_input[0]["content"][0]["text"], "KEPT");
  EXPECT_EQ(next_input.back()["content"][0]["text"], "go on");
}

TEST_F(RemoteCompactTest, AChatProviderCannotCompactRemotely) {
  write_zazero("chat");
  spawn(build_config());
  ASSERT_TRUE(next());
  submit(Op{Op::Compact{}});
  const auto events = until("task_complete");
  const json* error = first_of(events, "error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ((*error)["msg"]["message"],
            "Error running remote compact task: stream disconnected before completion: compact endpoint requires "
            "responses wire api");
  EXPECT_TRUE(server.request_log().empty());
}

}  // namespace
}  // namespace session_test
