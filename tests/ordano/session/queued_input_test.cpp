// Messages the user sends while a task that reads no input runs (a user
// shell command, a compaction, a review), or while a regular task runs its
// last model turn, wait for it: once it ends they start the next turn, in
// the order they were sent, under the id of the first of them.
#include <fstream>

#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;

const json kCleanReview = {{"findings", json::array()},
                           {"overall_correctness", "patch is correct"},
                           {"overall_explanation", "Fine."},
                           {"overall_confidence_score", 0.9}};

struct HeldTask {
  const char* name;
  // Starts the task; it keeps running until `release` is called.
  std::function<void(SessionFixture&, std::shared_ptr<Latch> release)> start;
};

void PrintTo(const HeldTask& task, std::ostream* out) { *out << task.name; }

struct QueuedInputTest : SessionFixture, ::testing::WithParamInterface<HeldTask> {};

TEST_P(QueuedInputTest, MessagesSentMeanwhileStartTheNextTurnInOrder) {
  write_config("approval_policy = \"never\"\n");
  auto release = std::make_shared<Latch>();
  GetParam().start(*this, release);

  const std::string first = submit_text("queued one");
  submit_text("queued two");
  // Handled after both messages: they are queued by the time it answers.
  submit(Op{Op::ListCustomPrompts{}});
  until("list_custom_prompts_response");
  release->open();

  until("task_complete");  // the task's own end
  const auto events = until("task_complete", std::chrono::seconds(20));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["id"], first);
  ASSERT_NE(first_of(events, "task_started"), nullptr);

  const auto log = server.request_log();
  ASSERT_FALSE(log.empty());
  std::vector<std::string> said;
  for (const auto& item : log.back()["body"]["input"]) {
    if (item["type"] == "message" && item["role"] == "user") said.push_back(item["content"][0]["text"]);
  }
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], "queued one");
  EXPECT_EQ(said.back(), "queued two");
}

// The model's first reply waits for the release.
void hold_first_model_reply(SessionFixture& f, std::shared_ptr<Latch> release, std::vector<json> replies) {
  f.server.route("POST /v1/responses", std::move(replies));
  before_replies(f.server, {{1, [release] { release->wait(); }}});
  f.spawn(f.build_config());
  ASSERT_TRUE(f.next());
}

void wait_for_first_request(SessionFixture& f) {
  for (int i = 0; i < 2000 && f.server.request_count() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(f.server.request_count(), 1u);
}

const HeldTask kQueuedInputTasks[] = {
    {"RegularTurnsLastRequest",
     [](SessionFixture& f, std::shared_ptr<Latch> release) {
       hold_first_model_reply(f, release, {message_reply("first"), message_reply("answer")});
       f.submit_text("start");
       // The request has gone: what comes now is too late for it.
       wait_for_first_request(f);
     }},
    {"UserShellCommand",
     [](SessionFixture& f, std::shared_ptr<Latch> release) {
       f.server.route("POST /v1/responses", {message_reply("answer")});
       f.spawn(f.build_config());
       ASSERT_TRUE(f.next());
       const auto gate = f.workspace / "go";
       f.submit(Op{Op::RunUserShellCommand{"while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done"}});
       f.until("exec_command_begin");
       // The command ends once the file is there.
       std::thread([release, gate] {
         if (release->wait()) std::ofstream(gate) << "go\n";
       }).detach();
     }},
    {"Compact",
     [](SessionFixture& f, std::shared_ptr<Latch> release) {
       hold_first_model_reply(f, release, {message_reply("SUMMARY"), message_reply("answer")});
       f.submit(Op{Op::Compact{}});
       f.until("task_started");
     }},
    {"Review",
     [](SessionFixture& f, std::shared_ptr<Latch> release) {
       hold_first_model_reply(f, release, {message_reply(kCleanReview.dump()), message_reply("answer")});
       f.submit(Op{Op::Review{
           ordano::ReviewRequest{ordano::ReviewTarget{ordano::ReviewTarget::Custom{"look at x"}}, std::nullopt}}});
       f.until("entered_review_mode");
     }},
};

INSTANTIATE_TEST_SUITE_P(Tasks, QueuedInputTest, ::testing::ValuesIn(kQueuedInputTasks),
                         [](const auto& info) { return std::string(info.param.name); });

// A tool that attaches input to the running turn (view_image) does so in a
// session: the file goes with the turn's next request, after the call's
// output.
struct AttachedInputTest : SessionFixture {};

TEST_F(AttachedInputTest, AnImageTheModelViewsGoesWithTheNextRequest) {
  write_config("approval_policy = \"never\"\n");
  std::ofstream(workspace / "notes.txt") << "not an image\n";
  const json arguments = {{"path", "notes.txt"}};
  const json view = {{"sse",
                      {sse_event("response.created", {{"response", {{"id", "r-v"}}}}),
                       sse_event("response.output_item.done", {{"item",
                                                                {{"type", "function_call"},
                                                                 {"name", "view_image"},
                                                                 {"arguments", arguments.dump()},
                                                                 {"call_id", "call-v"}}}}),
                       completed("r-v")}}};
  server.route("POST /v1/responses", {view, message_reply("seen")});
  file_tools = true;
  spawn(build_config());
  ASSERT_TRUE(next());
  submit_text("look at it");
  until("task_complete");

  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 2u);
  const json& input = log[1]["body"]["input"];
  std::optional<std::size_t> output_at;
  std::optional<std::size_t> attached_at;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i]["type"] == "function_call_output" && input[i]["call_id"] == "call-v") {
      output_at = i;
      EXPECT_EQ(input[i]["output"], "attached local image path");
    }
    if (input[i]["type"] == "message" && input[i]["role"] == "user" &&
        input[i]["content"][0].value("text", "").find((workspace / "notes.txt").string()) != std::string::npos) {
      attached_at = i;
    }
  }
  ASSERT_TRUE(output_at) << input.dump();
  ASSERT_TRUE(attached_at) << input.dump();
  EXPECT_LT(*output_at, *attached_at);
}

}  // namespace
}  // namespace session_test
