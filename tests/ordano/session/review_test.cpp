// Reviews in a conversation: the reviewer runs as a sub-agent against the
// same fake model service, answers the review JSON, and the conversation
// leaves review mode with the findings in its history; a bad request, an
// interrupted review, and the reviewer's approval requests raised here.
#include <fstream>

#include "ordano/session/tasks/review_task.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;
using ordano::ReviewRequest;
using ordano::ReviewTarget;

// Sixteen characters, longer than the seven the hint shows: "0123456" appears in the hint, while
// the prompt to the reviewer carries the whole id.
constexpr const char* kSha = "0123456789abcdef";

// The explanation has a space on each side, so the rendered text, which starts with "One bug.",
// also shows that it gets trimmed.
const json kReview = {
    {"findings",
     {{{"title", "[P1] Fix x"},
       {"body", "It breaks when y."},
       {"confidence_score", 0.8},
       {"priority", 1},
       {"code_location", {{"absolute_file_path", "/w/f.rs"}, {"line_range", {{"start", 3}, {"end", 5}}}}}}}},
    {"overall_correctness", "patch is incorrect"},
    {"overall_explanation", " One bug. "},
    {"overall_confidence_score", 0.7}};

// Derived from kReview: start 3 and end 5 become ":3-5", and the finding's body goes on its own
// line, indented by two spaces. The bytes E2 80 94 are an em dash in UTF-8. Priority and
// confidence do not show.
const std::string kRendered =
    "One bug.\n\nReview comment:\n\n- [P1] Fix x \xE2\x80\x94 /w/f.rs:3-5\n  It breaks when y.";

// A streamed answer of two assistant messages.
json two_messages_reply(const std::string& first, const std::string& second) {
  auto item = [](const std::string& id, const std::string& text) {
    return json{{"type", "message"}, {"role", "assistant"}, {"id", id},
                {"content", {{{"type", "output_text"}, {"text", text}}}}};
  };
  // Both messages travel in one response, so the reviewer needs a single request; the commit test
  // counts on that when it expects one entry in the log.
  return {{"sse",
           {sse_event("response.created", {{"response", {{"id", "r-2m"}}}}),
            sse_event("response.output_item.done", {{"item", item("m1", first)}}),
            sse_event("response.output_item.done", {{"item", item("m2", second)}}), completed("r-2m")}}};
}

// The texts of every message part of a request's input, in order.
std::vector<std::string> input_texts(const json& body) {
  std::vector<std::string> out;
  // The body is const, so "input" must exist: operator[] on a const json does not insert a missing
  // key.
  for (const auto& item : body["input"]) {
    // Function calls and their outputs are input items too, and are passed over here.
    if (item["type"] != "message") continue;
    for (const auto& part : item["content"]) out.push_back(part.value("text", ""));
  }
  return out;
}

// Compares whole texts, not substrings, so a match means one message part is equal to the text
// byte for byte.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(ReviewTexts, TheUserActionTextsAndTheReviewersConfiguration) {
  const std::string interrupted = ordano::review_user_action_text(std::nullopt);
  // The size pins the length of the whole text, the search below its ending. Here the closing
  // user_action tag is not indented; in the text with results it is, by two spaces.
  EXPECT_EQ(interrupted.size(), 264u);
  EXPECT_NE(interrupted.find("<results>\n  None.\n  </results>\n</user_action>\n\n"), std::string::npos);
  // The results template is 246 bytes with its "{results}" in it.
  const std::string empty = ordano::review_user_action_text(ordano::ReviewOutputEvent{});
  // "{results}" is 9 bytes and is replaced by nothing, which leaves 237.
  EXPECT_EQ(empty.size(), 246u - 9u);
  EXPECT_NE(empty.find("<results>\n  \n  </results>\n  </user_action>\n\n"), std::string::npos);
  // An explanation of nothing but Unicode spaces (no-break, ideographic) is
  // as empty as one of nothing at all.
  ordano::ReviewOutputEvent padded;
  padded.overall_explanation = "\u00a0 \u3000";
  EXPECT_EQ(ordano::review_user_action_text(padded), empty);

  // What the reviewer must drop or replace is set to a telling value here, so a plain copy of the
  // parent would fail the checks. ShellSnapshot and cwd are set to show what is carried over.
  ordano::Config parent;
  parent.model = "zuz-5.1-ordano-max";
  parent.review_model = "zuz-5.2-ordano";
  parent.user_instructions = "USER RULES";
  parent.base_instructions = "BASE";
  parent.project_doc_max_bytes = 32768;
  parent.cwd = "/w";
  parent.features.enable(ordano::Feature::WebSearchRequest).enable(ordano::Feature::ViewImageTool);
  parent.features.enable(ordano::Feature::ShellSnapshot);
  const ordano::Config reviewer = ordano::review_sub_agent_config(parent);
  EXPECT_FALSE(reviewer.user_instructions);
  EXPECT_EQ(reviewer.project_doc_max_bytes, 0u);
  EXPECT_FALSE(reviewer.features.enabled(ordano::Feature::WebSearchRequest));
  EXPECT_FALSE(reviewer.features.enabled(ordano::Feature::ViewImageTool));
  EXPECT_TRUE(reviewer.features.enabled(ordano::Feature::ShellSnapshot)) << "other features stay";
  // rfind with position 0 can match only at the start, so this is a "starts with" test; value_or
  // lets missing instructions fail the check instead of throwing.
  EXPECT_EQ(reviewer.base_instructions.value_or("").rfind("# Review guidelines:", 0), 0u);
  EXPECT_EQ(reviewer.model, "zuz-5.2-ordano");
  EXPECT_EQ(reviewer.cwd, "/w");
}

struct ReviewTest : SessionFixture {
  std::string review(ReviewTarget target) {
    return submit(Op{Op::Review{ReviewRequest{std::move(target), std::nullopt}}});
  }
  std::string review_commit() { return review({ReviewTarget::Commit{kSha, "Fix x"}}); }
  // Polls for up to 10 seconds (2000 times 5 ms). The assertion returns only from this helper:
  // after a failure the calling test still runs on.
  void wait_for_requests(std::size_t n) {
    for (int i = 0; i < 2000 && server.request_count("/v1/responses") < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(server.request_count("/v1/responses"), n);
  }
  // The assistant text announced when review mode ends.
  static std::string announced(const std::vector<json>& events) {
    // Takes the first completed AgentMessage item, so a completed item for one of the reviewer's
    // earlier messages would be returned in place of the expected text and fail the comparison.
    for (const auto& e : events) {
      if (e["msg"]["type"] == "item_completed" && e["msg"]["item"]["type"] == "AgentMessage") {
        return e["msg"]["item"]["content"][0]["text"];
      }
    }
    return "(none)";
  }
};

TEST_F(ReviewTest, ACommitReviewRunsTheReviewerAndLeavesTheFindingsInTheHistory) {
  std::ofstream(workspace / "AGENTS.md") << "PROJECT RULES\n";
  // review_model has to stand before [features]: in TOML, a key after a table header belongs to
  // that table. Web search is turned on so that its absence from the reviewer's tools proves
  // something.
  write_config("review_model = \"zuz-5.2-ordano\"\n[features]\nweb_search_request = true\n");
  // Replies are used in order: the first answers the reviewer, the second the user's follow-up
  // turn.
  server.route("POST /v1/responses",
               {two_messages_reply("Looking at the commit.", kReview.dump()), message_reply("fixed")});
  spawn(build_config());
  ASSERT_TRUE(next());

  const std::string id = review_commit();
  auto events = until("entered_review_mode");
  // until() ends with the event it was asked for, so keeping the last one drops whatever came
  // before review mode. The list then runs from there to task_complete.
  events = {events.back()};
  for (const auto& e : until("task_complete")) events.push_back(e);
  const auto names = kinds(events);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "entered_review_mode");
  const json& entered = events.front();
  EXPECT_EQ(entered["id"], id);
  EXPECT_EQ(entered["msg"]["user_facing_hint"], "commit 0123456: Fix x");
  for (const auto& e : events) {
    const std::string kind = e["msg"]["type"];
    // Events whose kind starts with "mcp_" are exempt from the id check; the others must carry the
    // review's id, including those relayed from the reviewer.
    if (kind.rfind("mcp_", 0) != 0) {
      EXPECT_EQ(e["id"], id) << e.dump();
    }
    EXPECT_NE(kind, "session_configured");
    EXPECT_NE(kind, "agent_message_delta");
    EXPECT_NE(kind, "agent_message_content_delta");
  }
  // The reviewer's earlier message comes through; its last one, the raw
  // answer, never does: its rendered form is shown instead.
  std::vector<std::string> messages;
  for (const auto& e : events) {
    if (e["msg"]["type"] == "agent_message") messages.push_back(e["msg"]["message"]);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Looking at the commit.", kRendered}));
  // The pointer leads into `events`, so that vector must not change while `exited` is in use.
  const json* exited = first_of(events, "exited_review_mode");
  ASSERT_NE(exited, nullptr);
  const json& output = exited->at("msg")["review_output"];
  ASSERT_EQ(output["findings"].size(), 1u);
  EXPECT_EQ(output["findings"][0]["title"], "[P1] Fix x");
  EXPECT_EQ(announced(events), kRendered);
  EXPECT_TRUE(events.back()["msg"]["last_agent_message"].is_null());
  // Each search starts where the one before it stopped, which is what checks the order. If
  // exited_review_mode or item_started is missing, both iterators are the end and the strict
  // comparison fails.
  const auto exited_at = std::find(names.begin(), names.end(), "exited_review_mode");
  const auto started_at = std::find(exited_at, names.end(), "item_started");
  EXPECT_LT(started_at, std::find(started_at, names.end(), "item_completed")) << "exited, started, then completed";

  // The reviewer's request: the review model and rubric, the commit prompt
  // with the full id, no user or project instructions, no web search.
  auto requests = server.request_log();
  ASSERT_EQ(requests.size(), 1u);
  const json& body = requests[0]["body"];
  EXPECT_EQ(body["model"], "zuz-5.2-ordano");
  EXPECT_EQ(body["instructions"].get<std::string>().rfind("# Review guidelines:", 0), 0u);
  const auto texts = input_texts(body);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), std::string("Review the code changes introduced by commit ") + kSha +
                              " (\"Fix x\"). Provide prioritized, actionable findings.");
  // Searches the whole serialized body, so the rules may not turn up in the instructions or the
  // tools either.
  EXPECT_EQ(body.dump().find("PROJECT RULES"), std::string::npos);
  for (const auto& tool : body["tools"]) {
    EXPECT_NE(tool.value("type", ""), "web_search");
    EXPECT_NE(tool.value("name", ""), "view_image");
  }

  // The next turn of this conversation sees the review.
  submit_text("fix the first one");
  until("task_complete");
  // Reading the log again replaces what `body` refers to, so `body` must not be used from here on.
  requests = server.request_log();
  ASSERT_EQ(requests.size(), 2u);
  const auto later = input_texts(requests[1]["body"]);
  const std::string results =
      "<user_action>\n  <context>User initiated a review task. Here's the full review output from reviewer model. "
      "User may select one or more comments to resolve.</context>\n  <action>review</action>\n  <results>\n  One "
      "bug.\n\nReview comment:\n\n- [P1] Fix x \xE2\x80\x94 /w/f.rs:3-5\n  It breaks when y.\n  </results>\n  "
      "</user_action>\n\n";
  // The review is in the history twice: wrapped in this user action text, and as the rendered text
  // on its own. Whole-text matching tells the two apart.
  EXPECT_TRUE(contains(later, results)) << requests[1]["body"]["input"].dump();
  EXPECT_TRUE(contains(later, kRendered));
  EXPECT_FALSE(contains(later, kReview.dump())) << "the reviewer's own history stays its own";
}

TEST_F(ReviewTest, BlankCustomInstructionsAreRefusedAndNoReviewStarts) {
  write_config();
  spawn(build_config());
  ASSERT_TRUE(next());
  const std::string id = review({ReviewTarget::Custom{" \n\t "}});
  // The list holds the events read up to the error, so an entered_review_mode before the refusal
  // would be found.
  const auto events = until("error");
  EXPECT_EQ(first_of(events, "entered_review_mode"), nullptr);
  EXPECT_EQ(events.back()["id"], id);
  EXPECT_EQ(events.back()["msg"]["message"], "Review prompt cannot be empty");
  EXPECT_EQ(server.request_count("/v1/responses"), 0u);
}

TEST_F(ReviewTest, AnInterruptedReviewLeavesWithoutOutputAndSaysSo) {
  write_config();
  // The first reply has no response.completed, so the reviewer is still in its turn when the
  // interrupt comes.
  server.route("POST /v1/responses",
               {json{{"sse", {sse_event("response.created", {{"response", {{"id", "r-1"}}}})}}, {"stall", true}},
                message_reply("ok")});
  spawn(build_config());
  ASSERT_TRUE(next());
  review({ReviewTarget::UncommittedChanges{}});
  until("entered_review_mode");
  // Interrupting before the reviewer's request has gone out could leave it unsent, and the
  // follow-up turn would then not be requests[1].
  wait_for_requests(1);
  submit(Op{Op::Interrupt{}});
  const auto events = until("turn_aborted");
  const auto names = kinds(events);
  // Counted rather than searched for, because leaving review mode twice would be wrong as well.
  ASSERT_EQ(std::count(names.begin(), names.end(), "exited_review_mode"), 1);
  const json* exited = first_of(events, "exited_review_mode");
  EXPECT_TRUE(exited->at("msg")["review_output"].is_null());
  EXPECT_EQ(announced(events), "Review was interrupted. Please re-run /review and wait for it to complete.");
  EXPECT_EQ(first_of(events, "task_complete"), nullptr);

  submit_text("what happened?");
  until("task_complete");
  const auto requests = server.request_log();
  ASSERT_EQ(requests.size(), 2u);
  const auto later = input_texts(requests[1]["body"]);
  EXPECT_TRUE(contains(later, ordano::review_user_action_text(std::nullopt)));
  EXPECT_TRUE(contains(later, "Review was interrupted. Please re-run /review and wait for it to complete."));
}

TEST_F(ReviewTest, AReviewerThatCannotStartEndsTheReviewAsInterrupted) {
  write_config();
  spawn(build_config());
  ASSERT_TRUE(next());
  // The reviewer's session would load this broken rules file and fail.
  std::filesystem::create_directories(home / "rules");
  // Written only after the conversation has started, so that its own start does not meet the file.
  // The call is left unclosed on purpose.
  std::ofstream(home / "rules" / "a.rules") << "prefix_rule(pattern=\n";
  const std::string id = review({ReviewTarget::UncommittedChanges{}});
  auto events = until("entered_review_mode");
  // Replaces the earlier list, so the checks below cover only what follows entered_review_mode.
  // This review ends with task_complete, not turn_aborted.
  events = until("task_complete");
  const auto names = kinds(events);
  const json* exited = first_of(events, "exited_review_mode");
  ASSERT_NE(exited, nullptr);
  EXPECT_TRUE(exited->at("msg")["review_output"].is_null());
  EXPECT_EQ(announced(events), "Review was interrupted. Please re-run /review and wait for it to complete.");
  EXPECT_EQ(first_of(events, "task_started"), nullptr) << "no event of a reviewer";
  EXPECT_EQ(events.back()["id"], id);
  EXPECT_EQ(server.request_count("/v1/responses"), 0u);
}

// When start() returns, the reviewer is waiting for an answer to its command, and the second
// reply, the review JSON, has not been used.
struct ReviewApprovalTest : ReviewTest {
  std::string review_id;
  // The reviewer first wants to run a command that needs approval.
  void start() {
    write_config("approval_policy = \"untrusted\"\nsandbox_mode = \"workspace-write\"\n");
    server.route("POST /v1/responses",
                 {shell_call_reply({"bash", "-c", "touch looked.txt"}, "call-r"), message_reply(kReview.dump())});
    spawn(build_config());
    ASSERT_TRUE(next());
    review_id = review_commit();
    const auto events = until("exec_approval_request");
    const json& asked = events.back();
    EXPECT_EQ(asked["id"], review_id) << "raised in this conversation under the review turn's id";
    EXPECT_EQ(asked["msg"]["turn_id"], review_id);
    EXPECT_EQ(asked["msg"]["command"], json({"bash", "-c", "touch looked.txt"}));
  }
};

TEST_F(ReviewApprovalTest, TheReviewersApprovalRequestIsAnsweredHere) {
  start();
  // The approval is addressed by the review turn's id, the one the request was raised under.
  submit(Op{Op::ExecApproval{review_id, ordano::ReviewDecision{ordano::ReviewDecision::Approved{}}}});
  const auto events = until("exited_review_mode");
  const json& exited = events.back();
  EXPECT_EQ(exited["msg"]["review_output"]["findings"].size(), 1u);
  const json* ended = first_of(events, "exec_command_end");
  ASSERT_NE(ended, nullptr) << "the reviewer's command events are relayed";
  EXPECT_EQ(ended->at("id"), review_id);
  // Approval must really run the command, in the workspace, not just let the reviewer continue.
  EXPECT_TRUE(std::filesystem::exists(workspace / "looked.txt"));
  until("task_complete");
}

TEST_F(ReviewApprovalTest, InterruptingWhileTheReviewerWaitsAbortsIt) {
  start();
  submit(Op{Op::Interrupt{}});
  const auto events = until("turn_aborted");
  const json* exited = first_of(events, "exited_review_mode");
  ASSERT_NE(exited, nullptr);
  EXPECT_TRUE(exited->at("msg")["review_output"].is_null());
  EXPECT_FALSE(std::filesystem::exists(workspace / "looked.txt"));
  // The reviewer was told Abort, not Denied: it does not go on to the model.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One request is the one that led to the command. The pause gives a wrongly continued turn time
  // to send a second, which would show up here.
  EXPECT_EQ(server.request_count("/v1/responses"), 1u);
}

}  // namespace
}  // namespace session_test
