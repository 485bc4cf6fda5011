// A conversation's telemetry as its log lines show it: the start of the
// conversation with its settings, each user prompt under the turn's model
// (its text only when the configuration asks for it), the stream's events
// named on their spans, and a tool call that could not be built.
#include <fstream>
#include <memory>
#include <mutex>

#include "common/log/log_setup.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;
using ordano::UserInput;

// Every log line, kept apart from the fixture so a late writer never
// touches a destroyed test.
struct Capture {
  // Guards `lines`, which the log callback fills while the test reads or clears it. Readers take a
  // copy, so no assertion runs with the lock held and blocks a thread that is logging.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> copy() {
    std::lock_guard held(mutex);
    return lines;
  }
};

// Routes the process's log into a `Capture` at trace level, so that the checks for text that must
// not appear cover the most detailed lines as well.
struct SessionTelemetryTest : SessionFixture {
  // Set for the whole test, so the session signs in by key, seen as auth_mode=ApiKey, and the
  // captured lines can be searched for this distinctive value.
  test_support::ScopedEnv api_key{"ORDANO_API_KEY", std::string("sk-telemetry-secret-7781")};
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();

  SessionTelemetryTest() {
    // The callback holds its own shared pointer to the capture and not `this`, which keeps the
    // lines' storage alive for as long as the logger keeps the callback.
    quenlor::log::setup({.default_level = quenlor::log::Level::trace,
                         .output = quenlor::log::Output::callback,
                         .callback = [capture = capture](quenlor::log::Level, std::string_view line) {
                           std::lock_guard held(capture->mutex);
                           capture->lines.emplace_back(line);
                         }});
  }
  // Runs before the base class is torn down, so lines logged during that teardown go by this plain
  // setup and not to the capture.
  ~SessionTelemetryTest() override { quenlor::log::setup({.default_level = quenlor::log::Level::warn}); }

  std::vector<std::string> lines_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : capture->copy()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  static bool has(const std::string& line, const std::string& attribute) {
    // The space in front makes the name match from its start, so "model=" is not found inside a
    // longer name ending in it. The value is matched as a prefix: "prompt_length=14" would also be
    // found in "prompt_length=140".
    return line.find(" " + attribute) != std::string::npos;
  }
};

TEST_F(SessionTelemetryTest, ConversationStartAndPromptsUnderEachTurnsModel) {
  struct Case {
    std::string name;
    std::string config;
    bool prompt_shown;
  };
  const std::vector<Case> cases = {
      {"prompts hidden by default", "", false},
      {"prompts logged when asked", "[otel]\nlog_user_prompt = true\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The capture outlives a case, so it is emptied here; otherwise the second case would find
      // two conversation starts where it expects one.
      std::lock_guard held(capture->mutex);
      capture->lines.clear();
    }
    // In TOML a plain key belongs to the table opened above it, so the top-level keys must come
    // before the case's own [otel] table. The server "books" is disabled, which keeps it from
    // being started but not from being named in the start line.
    write_config("approval_policy = \"never\"\nsandbox_mode = \"read-only\"\nmodel_reasoning_effort = \"high\"\n"
                 "model_context_window = 200000\nprofile = \"desk\"\n" + c.config +
                 "\n[profiles.desk]\n\n[mcp_servers.books]\ncommand = \"/bin/false\"\nenabled = false\n");
    server.route("POST /v1/responses", {message_reply("ok"), message_reply("ok")});
    spawn(build_config());
    const auto configured = until("session_configured");
    const std::string session_id = configured.back()["msg"]["session_id"].get<std::string>();

    const auto starts = lines_starting("ordano.conversation_starts");
    ASSERT_EQ(starts.size(), 1u);
    const std::string& start = starts[0];
    // The elements are spelled out as std::string because a braced list in a range-for needs one
    // type for all of them.
    for (const std::string& attribute : {"conversation.id=" + session_id, std::string("auth_mode=ApiKey"),
                                         std::string("provider_name=fake"), std::string("model=zuz-5.1-ordano-max"),
                                         std::string("slug=zuz-5.1-ordano-max"), std::string("reasoning_effort=high"),
                                         std::string("reasoning_summary=auto"), std::string("context_window=200000"),
                                         std::string("approval_policy=never"), std::string("sandbox_policy=read-only"),
                                         std::string("mcp_servers=books"), std::string("active_profile=desk")}) {
      EXPECT_TRUE(has(start, attribute)) << attribute << " in " << start;
    }
    EXPECT_FALSE(has(start, "auto_compact_token_limit=")) << "none configured";

    // The first prompt goes in as plain input and runs under the session's model. The second is a
    // UserTurn that brings a model of its own, so the two lines must differ in their label.
    submit(Op{Op::UserInput{{UserInput{UserInput::Text{"buy 100 shares", std::nullopt}}}}});
    until("task_complete");
    Op::UserTurn turn;
    turn.items = {UserInput{UserInput::Text{"and sell them", std::nullopt}}};
    turn.cwd = workspace;
    turn.approval_policy = ordano::AskForApproval::Never;
    turn.sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}};
    turn.model = "zuz-5.2-ordano";
    turn.summary = ordano::ReasoningSummary::Auto;
    submit(Op{std::move(turn)});
    until("task_complete");

    const auto prompts = lines_starting("ordano.user_prompt");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_TRUE(has(prompts[0], "model=zuz-5.1-ordano-max")) << prompts[0];
    EXPECT_TRUE(has(prompts[1], "model=zuz-5.2-ordano")) << "labelled with the turn's model: " << prompts[1];
    // "buy 100 shares" is 3 + 1 + 3 + 1 + 6 = 14 characters. The length is logged in both cases,
    // also when the text is withheld.
    EXPECT_TRUE(has(prompts[0], "prompt_length=14")) << prompts[0];
    EXPECT_TRUE(has(prompts[0], "conversation.id=" + session_id)) << prompts[0];
    if (c.prompt_shown) {
      EXPECT_TRUE(has(prompts[0], "prompt=\"buy 100 shares\"")) << prompts[0];
      EXPECT_TRUE(has(prompts[1], "prompt=\"and sell them\"")) << prompts[1];
    } else {
      // (Request bodies are a debug line of the model client's own.)
      for (const auto& line : lines_starting("ordano.")) {
        EXPECT_EQ(line.find("buy 100 shares"), std::string::npos) << "the prompt's text in " << line;
        EXPECT_EQ(line.find("and sell them"), std::string::npos) << "the prompt's text in " << line;
      }
      // The attribute stays on the line with a placeholder for its text, so a reader can tell a
      // hidden prompt from a missing one.
      EXPECT_TRUE(has(prompts[0], "prompt=\"[REDACTED]\"")) << prompts[0];
    }
    // Unlike the prompt check, this one covers the whole capture, lines of the model client
    // included.
    for (const auto& line : capture->copy()) {
      EXPECT_EQ(line.find("sk-telemetry-secret"), std::string::npos) << "the API key in " << line;
    }
    // The model requests are the conversation's: attempts and stream events.
    EXPECT_FALSE(lines_starting("ordano.api_request").empty());
    submit(Op{Op::Shutdown{}});
    until("shutdown_complete");
  }
}

TEST_F(SessionTelemetryTest, StreamEventsAreNamedAndAnUnbuildableCallIsAFailedTool) {
  write_config("approval_policy = \"never\"\n");
  // Has neither "call_id" nor "id", so there is nothing an output could be paired with and the
  // call cannot be built.
  const json shell_without_ids = {
      {"type", "local_shell_call"}, {"status", "completed"},
      {"action", {{"type", "exec"}, {"command", {"echo", "hi"}}}}};
  const json reply = {{"sse",
                       {sse_event("response.created", {{"response", {{"id", "r-1"}}}}),
                        sse_event("response.output_item.done", {{"item", shell_without_ids}}),
                        completed("r-1")}}};
  // Three replies for one turn: the unbuildable call is answered as a failure and the turn goes
  // on, then comes an ordinary shell call, then the message that ends it.
  server.route("POST /v1/responses", {reply, shell_call_reply({"true"}, "call-7"), message_reply("done")});
  spawn(build_config());
  until("session_configured");
  submit(Op{Op::UserInput{{UserInput{UserInput::Text{"go", std::nullopt}}}}});
  until("task_complete");

  const auto failed = lines_starting("ordano.tool_result");
  // The checks inside the loop would pass on an empty list, so the flag shows that such a line was
  // there.
  bool local_shell = false;
  for (const auto& line : failed) {
    if (has(line, "tool_name=local_shell")) {
      local_shell = true;
      EXPECT_TRUE(has(line, "success=false")) << line;
      EXPECT_TRUE(has(line, "output=\"LocalShellCall without call_id or id\"")) << line;
    }
  }
  EXPECT_TRUE(local_shell) << "no failed local_shell call among " << failed.size() << " tool results";

  const auto spans = lines_starting("handle_responses end");
  // Several fields given in one string must stand side by side on the line in that order, which
  // ties them to the same span.
  auto named = [&](const std::string& fields) {
    return std::any_of(spans.begin(), spans.end(), [&](const std::string& line) { return has(line, fields); });
  };
  EXPECT_TRUE(named("otel.name=created")) << spans.size() << " spans";
  EXPECT_TRUE(named("otel.name=completed"));
  EXPECT_TRUE(named("from=output_item_done otel.name=local_shell_call tool_name=local_shell"));
  EXPECT_TRUE(named("from=output_item_done otel.name=function_call tool_name=shell"));
  // The hand-written first reply has no "added" item and no text delta, so this span and the next
  // come from the later replies.
  EXPECT_TRUE(named("from=output_item_added otel.name=message_from_assistant"));
  EXPECT_TRUE(named("otel.name=text_delta"));
}

}  // namespace
}  // namespace session_test
