// A whole conversation in process against the fake model service: the
// first events, a turn with a shell call, approvals, retries, interrupts,
// settings refused by a requirement, usage and the notifier; and sessions
// made directly, whose tasks the test runs and aborts itself.
#include <csignal>
#include <fstream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/process/capture.h"
#include "ordano/records/response_input.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;
using ordano::ReviewDecision;

struct ConversationTest : SessionFixture {};

// Returns a copy, so a caller may take `back()` of the result into a value or loop over it without
// keeping the request.
json request_input(const json& request) { return request["body"]["input"]; }

TEST_F(ConversationTest, FirstEventsIdsAndAWholeTurnWithAShellCall) {
  write_config("approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n");
  // The first reply asks for a command, which makes the turn send a second request with the
  // command's output; the second reply holds just a message and so ends the turn. Their usage
  // differs so that the total and the last report can be told apart.
  server.route("POST /v1/responses", {shell_call_reply({"bash", "-lc", "echo hi"}, "call-1", usage_of(10, 5)),
                                      message_reply("done", usage_of(20, 7))});
  spawn(build_config());

  auto first = next();
  ASSERT_TRUE(first);
  // No submission caused this event, hence the empty id. It also uses up no number: the first
  // submission below is still "0".
  EXPECT_EQ(first->id, "");
  // Goes through the JSON text a client would receive, so the names checked are those of the
  // serialized form.
  const json configured = json::parse(quenlor::codec::to_json_text(*first));
  EXPECT_EQ(configured["msg"]["type"], "session_configured");
  EXPECT_EQ(configured["msg"]["model"], "zuz-5.1-ordano-max");
  EXPECT_TRUE(configured["msg"].contains("session_id"));
  EXPECT_TRUE(configured["msg"].contains("rollout_path"));

  EXPECT_EQ(submit_text("say hi"), "0");
  const auto events = until("task_complete");
  const auto order = kinds(events);
  // A kind that never came gets the size of the list, past every real position. The null checks
  // further down are what prove that the events were there.
  auto index_of = [&](const std::string& kind) {
    return std::find(order.begin(), order.end(), kind) - order.begin();
  };
  ASSERT_LT(index_of("task_started"), index_of("exec_command_begin"));
  ASSERT_LT(index_of("exec_command_begin"), index_of("exec_command_end"));
  ASSERT_LT(index_of("exec_command_end"), index_of("agent_message"));

  const json* started = first_of(events, "task_started");
  ASSERT_NE(started, nullptr);
  EXPECT_EQ((*started)["id"], "0");
  EXPECT_EQ((*started)["msg"]["model_context_window"], 258400) << "272,000 tokens at 95 %";

  const json* begin = first_of(events, "exec_command_begin");
  ASSERT_NE(begin, nullptr);
  // The "bash -lc" wrapper is taken off: the parsed command is the script alone.
  EXPECT_EQ((*begin)["msg"]["parsed_cmd"], json::parse(R"([{"type":"unknown","cmd":"echo hi"}])"));
  bool saw_hi = false;
  for (const auto& e : events) {
    if (e["msg"]["type"] == "exec_command_output_delta" && e["msg"]["chunk"] == "aGkK") saw_hi = true;
  }
  EXPECT_TRUE(saw_hi) << "the command's output \"hi\\n\" as base64";
  const json* end = first_of(events, "exec_command_end");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((*end)["msg"]["exit_code"], 0);
  const json* message = first_of(events, "agent_message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ((*message)["msg"]["message"], "done");
  EXPECT_EQ(events.back()["msg"]["last_agent_message"], "done");
  EXPECT_EQ(events.back()["id"], "0");

  // The last usage report totals both replies.
  const json* last_count = nullptr;
  // Reports with null info carry no usage and are skipped. The pointer left at the end refers into
  // `events`, which must stay unchanged while it is used.
  for (const auto& e : events)
    if (e["msg"]["type"] == "token_count" && !e["msg"]["info"].is_null()) last_count = &e;
  ASSERT_NE(last_count, nullptr);
  const json& info = (*last_count)["msg"]["info"];
  // Input 10 + 20 = 30 and output 5 + 7 = 12 give 42 in total, while the last reply alone has 20 +
  // 7 = 27.
  EXPECT_EQ(info["total_token_usage"]["input_tokens"], 30);
  EXPECT_EQ(info["total_token_usage"]["output_tokens"], 12);
  EXPECT_EQ(info["total_token_usage"]["total_tokens"], 42);
  EXPECT_EQ(info["last_token_usage"]["total_tokens"], 27);
  EXPECT_EQ(info["model_context_window"], 258400);

  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 2u);
  // The second request repeats the conversation so far, and its last item is the answer to the
  // call, paired with it by "call-1".
  const json last_input = request_input(log[1]).back();
  EXPECT_EQ(last_input["type"], "function_call_output");
  EXPECT_EQ(last_input["call_id"], "call-1");
  EXPECT_NE(last_input["output"].get<std::string>().find("Exit code: 0"), std::string::npos) << last_input;

  // Submissions are numbered in the order given, whatever their kind, and the closing event
  // carries the number of the shutdown.
  EXPECT_EQ(submit(Op{Op::Shutdown{}}), "1");
  const auto closing = until("shutdown_complete");
  EXPECT_EQ(closing.back()["id"], "1");
}

// Both refusals reach the model as the output of its call and the turn then goes on to a normal
// end. They differ in who refuses: the user, after a question, or a rule, before one could be
// asked.
TEST_F(ConversationTest, ApprovalsAskUnderTheTurnIdAndPolicyForbidsWithoutAsking) {
  struct Case {
    std::string name;
    // Empty means no rules file, which is also what makes the case wait for a question and answer
    // it.
    std::optional<std::string> rules;
    std::string model_reads;
  };
  const std::vector<Case> cases = {
      {"denied by the user", std::nullopt, "exec command rejected by user"},
      {"forbidden by a rule", "prefix_rule(pattern=[\"rm\"], decision=\"forbidden\")\n",
       "execpolicy forbids this command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rules) {
      // The rules are read while the conversation starts, so the file has to be in place before
      // the spawn.
      std::filesystem::create_directories(home / "rules");
      std::ofstream(home / "rules" / "default.rules") << *c.rules;
    }
    write_config("approval_policy = \"on-request\"\nsandbox_mode = \"workspace-write\"\n");
    server.route("POST /v1/responses",
                 {shell_call_reply({"bash", "-lc", "rm -rf build"}, "call-rm"), message_reply("ok")});
    const std::size_t before = server.request_count();
    spawn(build_config());
    until("session_configured");
    submit_text("clean up");
    // With the rule in force no question comes, and waiting for one here would never succeed.
    if (!c.rules) {
      const auto asked = until("exec_approval_request");
      EXPECT_EQ(asked.back()["msg"]["turn_id"], "0");
      EXPECT_EQ(asked.back()["msg"]["call_id"], "call-rm");
      EXPECT_EQ(asked.back()["id"], "0");
      // The answer names the turn, "0", and not the call. The turn is held at the question until
      // this arrives.
      submit(Op{Op::ExecApproval{"0", ReviewDecision{ReviewDecision::Denied{}}}});
    }
    const auto events = until("task_complete");
    if (c.rules) {
      EXPECT_EQ(first_of(events, "exec_approval_request"), nullptr) << "nothing is asked";
    }
    const auto log = server.request_log();
    // Two requests for each case, the one that brought the call and the one that carries its
    // refusal back, on top of those the cases before left in the log.
    ASSERT_EQ(log.size(), before + 2);
    const json output = request_input(log.back()).back();
    EXPECT_EQ(output["type"], "function_call_output");
    EXPECT_NE(output["output"].get<std::string>().find(c.model_reads), std::string::npos) << output;
    submit(Op{Op::Shutdown{}});
    until("shutdown_complete");
    // Lets go of the finished conversation, then removes the rules so that they cannot reach a
    // later session in the same home folder.
    ordano.reset();
    std::filesystem::remove_all(home / "rules");
  }
}

// A stream that ends early is reported as a "stream_error" notice and tried again; the user sees
// an "error" event for it just when the retries run out, as the next test has it.
TEST_F(ConversationTest, AReplyCutShortIsRetriedWithANotice) {
  write_config();
  server.route("POST /v1/responses", {cut_short_reply(), message_reply("done")});
  spawn(build_config());
  until("session_configured");
  submit_text("hello");
  const auto events = until("task_complete");
  const json* notice = first_of(events, "stream_error");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ((*notice)["msg"]["message"], "Reconnecting... 1/5");
  // The status is null here: the failure is a stream that broke off, not an HTTP answer with an
  // error code.
  EXPECT_EQ((*notice)["msg"]["ordano_error_info"], json::parse(R"({"response_stream_disconnected":{"http_status_code":null}})"));
  EXPECT_EQ(events.back()["msg"]["last_agent_message"], "done");
  EXPECT_EQ(first_of(events, "error"), nullptr);
}

// With no retry allowed, the first cut becomes the final error: no notice about reconnecting, one
// request, and still a "task_complete" to close the turn.
TEST_F(ConversationTest, NoRetriesLeftGivesOneErrorEvent) {
  write_config("", "stream_max_retries = 0\n");
  server.route("POST /v1/responses", {cut_short_reply()});
  spawn(build_config());
  until("session_configured");
  submit_text("hello");
  const auto events = until("task_complete");
  EXPECT_EQ(first_of(events, "stream_error"), nullptr);
  int errors = 0;
  for (const auto& e : events) {
    if (e["msg"]["type"] != "error") continue;
    ++errors;
    EXPECT_EQ(e["msg"]["message"], "stream disconnected before completion: stream closed before response.completed");
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(server.request_count(), 1u);
}

// A request the API refuses for an image is sent again with the image
// replaced by a note, also when the image is not the history's last item
// (in a git project the turn's snapshot follows the message); refused again,
// with no image left to replace, the turn ends with the error instead of
// sending the same request for ever.
TEST_F(ConversationTest, ARefusedImageIsReplacedOnceThenTheTurnEndsWithTheError) {
  write_config("approval_policy = \"never\"\n");
  // Makes the workspace a git project, which brings the snapshot into the turn. Without it the
  // image's message would stay the last item and the harder of the two placements would go
  // untested.
  const auto run = quenlor::process::run_and_capture({.program = "git", .args = {"init", "-q"}, .cwd = workspace}, {});
  ASSERT_TRUE(run.status && quenlor::process::exit_code_of(*run.status) == 0) << run.err;
  const json refused = {
      {"status", 400},
      {"delay_ms", 300},  // the snapshot is in the history by then
      {"body", {{"error", {{"message", "The image data you provided does not represent a valid image."}}}}}};
  server.route("POST /v1/responses", {refused});
  spawn(build_config());
  until("session_configured");
  submit(Op{Op::UserInput{{ordano::UserInput{ordano::UserInput::Text{"what is this?", std::nullopt}},
                           ordano::UserInput{ordano::UserInput::Image{"data:image/png;base64,AAAA"}}}}});
  const auto events = until("task_complete", std::chrono::seconds(20));
  std::vector<std::string> errors;
  for (const auto& e : events) {
    if (e["msg"]["type"] == "error") errors.push_back(e["msg"]["message"]);
  }
  // The whole list is compared, so the first refusal, which is repaired by replacing the image,
  // must not be reported; the second is, once.
  EXPECT_EQ(errors, std::vector<std::string>{"Image poisoning"});
  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 2u);
  // Finds the user's message by its first text and flattens it to "type:value" strings. A part
  // without "text" falls back to its "image_url", so an image shows up with its data and the note
  // that replaces it as plain text.
  const auto user_parts = [](const json& request) {
    std::vector<std::string> parts;
    for (const auto& item : request_input(request)) {
      if (item["type"] != "message" || item["role"] != "user") continue;
      if (item["content"][0]["text"] != "what is this?") continue;
      for (const auto& part : item["content"]) {
        parts.push_back(part["type"].get<std::string>() + ":" + part.value("text", part.value("image_url", "")));
      }
    }
    return parts;
  };
  // The replacement happens in place: the text before the image stays and the number of parts does
  // not change.
  EXPECT_EQ(user_parts(log[0]),
            (std::vector<std::string>{"input_text:what is this?", "input_image:data:image/png;base64,AAAA"}));
  EXPECT_EQ(user_parts(log[1]), (std::vector<std::string>{"input_text:what is this?", "input_text:Invalid image"}));
}

TEST_F(ConversationTest, InterruptAbortsTheRunningCommandAndShutdownEnds) {
  write_config("approval_policy = \"never\"\nsandbox_mode = \"danger-full-access\"\n");
  server.route("POST /v1/responses", {shell_call_reply({"bash", "-c", "sleep 30"}, "call-sleep"), message_reply("late")});
  spawn(build_config());
  until("session_configured");
  submit_text("wait");
  // The interrupt must meet a command that is already running, so the test waits for its start
  // before sending it.
  until("exec_command_begin");
  const auto started = std::chrono::steady_clock::now();
  submit(Op{Op::Interrupt{}});
  const auto events = until("turn_aborted");
  // The command would sleep for 30 seconds, so an end within 10 cannot be the command finishing by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(events.back()["msg"]["reason"], "interrupted");
  EXPECT_EQ(events.back()["id"], "0");
  submit(Op{Op::Shutdown{}});
  const auto rest = until("shutdown_complete");
  // The turn ends with "turn_aborted" in place of "task_complete", so the latter must be missing
  // both before the abort and up to the shutdown.
  for (const auto& e : events) EXPECT_NE(e["msg"]["type"], "task_complete");
  for (const auto& e : rest) EXPECT_NE(e["msg"]["type"], "task_complete");
}

// An interrupt while a command runs: the call is cancelled, its command
// killed, and its answer comes before "turn_aborted"; nothing of
// the turn follows it, and the next turn's request still pairs the call
// with one output.
TEST_F(ConversationTest, AnInterruptedCallEndsBeforeTurnAbortedAndNothingFollows) {
  write_config("approval_policy = \"never\"\nsandbox_mode = \"danger-full-access\"\n");
  const auto pid_file = workspace / "pid";
  // The shell starts the sleep in the background and writes down its pid, then waits. The process
  // watched is thus a child of the command's shell, and it goes away in time when the kill reaches
  // beyond the shell itself.
  server.route("POST /v1/responses",
               {shell_call_reply({"bash", "-c", "sleep 30 & echo $! > pid; wait"}, "call-sleep"), message_reply("next")});
  spawn(build_config());
  until("session_configured");
  submit_text("wait");
  until("exec_command_begin");
  // The begin event does not mean that the shell has got as far as writing the pid, so the file is
  // polled for up to 500 * 10 ms = 5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string pid_text;
  std::ifstream(pid_file) >> pid_text;
  ASSERT_FALSE(pid_text.empty());
  submit(Op{Op::Interrupt{}});
  const auto events = until("turn_aborted");
  // Its answer to the model, the abort text, is recorded within the
  // abort's grace.
  ASSERT_GE(events.size(), 2u);
  // The event right before "turn_aborted", which fixes the order: the call's answer first, then
  // the end of the turn.
  const json& answer = events[events.size() - 2]["msg"];
  EXPECT_EQ(answer["type"], "raw_response_item");
  EXPECT_EQ(answer["item"]["type"], "function_call_output");
  EXPECT_TRUE(answer["item"]["output"].get<std::string>().ends_with("aborted by user")) << answer.dump();
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // Signal 0 delivers nothing and merely asks whether the process can be signalled; a result
    // other than 0 is taken as gone. Polling allows 200 * 10 ms = 2 seconds, far less than what is
    // left of the sleep.
    gone = ::kill(std::stoi(pid_text), 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the command outlived the interrupt";
  std::vector<json> after;
  // Collects whatever still trickles in until half a second passes without an event. Anything in
  // it with the id "0" would belong to the aborted turn.
  while (auto event = next(std::chrono::milliseconds(500))) {
    after.push_back(json::parse(quenlor::codec::to_json_text(*event)));
  }
  for (const auto& e : after) EXPECT_NE(e["id"], "0") << e.dump();

  submit_text("again");
  const auto next_turn = until("task_complete");
  // Checked again during the next turn, since a leftover of the old one could also show up when
  // the session gets busy.
  for (const auto& e : next_turn) EXPECT_NE(e["id"], "0") << e.dump();
  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 2u);
  int calls = 0, outputs = 0;
  for (const auto& item : request_input(log[1])) {
    // Items such as messages have no "call_id"; the default keeps them from throwing and the
    // comparison skips them.
    if (item.value("call_id", "") != "call-sleep") continue;
    if (item["type"] == "function_call") ++calls;
    if (item["type"] == "function_call_output") ++outputs;
  }
  // The model's API expects each call to have its output, so the aborted call must be in the
  // history once and be answered once, by the abort text.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(outputs, 1);
}

// The operation uses up the number "0" like any other submission, but no event answers it.
TEST_F(ConversationTest, ListModelsIsTakenAndDropped) {
  write_config();
  spawn(build_config());
  until("session_configured");
  EXPECT_EQ(submit(Op{Op::ListModels{}}), "0");
  EXPECT_EQ(submit(Op{Op::Shutdown{}}), "1");
  const auto events = until("shutdown_complete");
  for (const auto& e : events) EXPECT_NE(e["id"], "0") << e;
}

TEST_F(ConversationTest, SettingsARequirementForbidsAreRefusedAsABadRequest) {
  write_config();
  auto config = build_config();
  // Allows a single value, which is also the current one, so any other policy is refused when the
  // change is tried.
  config.approval_policy = ordano::Constrained<ordano::AskForApproval>::allow_values(
      ordano::AskForApproval::OnRequest, {ordano::AskForApproval::OnRequest});
  spawn(std::move(config));
  until("session_configured");
  Op::OverrideTurnContext change;
  change.approval_policy = ordano::AskForApproval::Never;
  const std::string id = submit(Op{change});
  // Submissions are handled in order, so waiting for the end of the shutdown collects what the
  // change before it caused.
  submit(Op{Op::Shutdown{}});
  const auto events = until("shutdown_complete");
  const json* error = first_of(events, "error");
  ASSERT_NE(error, nullptr);
  // The refusal comes under the id of the submission that asked for the change, and the session
  // lives on to take the shutdown.
  EXPECT_EQ((*error)["id"], id);
  EXPECT_EQ((*error)["msg"]["message"], "Could not update config: value `Never` is not in the allowed set [OnRequest]");
  EXPECT_EQ((*error)["msg"]["ordano_error_info"], "bad_request");
}

TEST_F(ConversationTest, NotifyGetsTheFinishedTurnAsItsLastArgument) {
  const auto script = folder.path() / "notify.sh";
  const auto out = folder.path() / "notified.txt";
  // Writes one argument to a line, into a temporary file that is renamed when finished. The rename
  // puts the result there in one step, so once the file exists it is complete and the wait below
  // may read it at once.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out.string()
                        << ".tmp\"\nmv \"" << out.string() << ".tmp\" \"" << out.string() << "\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The configured words are the program and its first argument; the document about the turn is
  // appended behind them, so it is the script's second line.
  write_config("notify = [\"" + script.string() + "\", \"fixed\"]\n");
  server.route("POST /v1/responses", {message_reply("done")});
  spawn(build_config());
  until("session_configured");
  submit_text("ping");
  until("task_complete");
  // The notifier is a separate process whose end "task_complete" does not wait for, so the test
  // allows it 200 * 25 ms = 5 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::ifstream in(out);
  std::string fixed, document;
  std::getline(in, fixed);
  std::getline(in, document);
  EXPECT_EQ(fixed, "fixed");
  // Parsed with the keys in document order. The plain json type sorts them, and "cwd" would then
  // come before "type".
  const auto n = nlohmann::ordered_json::parse(document);
  EXPECT_EQ(n.begin().key(), "type");
  EXPECT_EQ(n["type"], "agent-turn-complete");
  EXPECT_EQ(n["turn-id"], "0");
  EXPECT_EQ(n["input-messages"], json::array({"ping"}));
  EXPECT_EQ(n["last-assistant-message"], "done");
  EXPECT_EQ(n["cwd"], workspace.string());
}

TEST_F(ConversationTest, AChatWireProviderGetsTheDeprecationNoticeOncePerProcess) {
  // Written out by hand: the provider block names no wire protocol, and that is the setting which
  // draws the notice.
  std::ofstream(home / "config.toml") << "model = \"zuz-5.1-ordano-max\"\nmodel_provider = \"fake\"\n"
                                         "[model_providers.fake]\nname = \"fake\"\nbase_url = \""
                                      << server.url("/v1") << "\"\nenv_key = \"FAKE_MODEL_KEY\"\n";
  // Two sessions in the same process. The memory of having warned outlives a session, so the
  // second round stays silent; a session with such a provider earlier in this process would use up
  // the notice for the first.
  for (int round = 0; round < 2; ++round) {
    spawn(build_config());
    until("session_configured");
    submit(Op{Op::Shutdown{}});
    const auto events = until("shutdown_complete");
    const json* notice = first_of(events, "deprecation_notice");
    if (round == 0) {
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ((*notice)["msg"]["summary"].get<std::string>().size(), 155u);
      EXPECT_FALSE((*notice)["msg"].contains("details"));
    } else {
      EXPECT_EQ(notice, nullptr) << "only the first session of the process";
    }
    ordano.reset();
  }
}

TEST_F(ConversationTest, ABrokenRulesFileStopsTheConversationFromStarting) {
  write_config();
  std::filesystem::create_directories(home / "rules");
  // The rule breaks off in the middle of its argument, so the file is found and read but cannot be
  // parsed.
  std::ofstream(home / "rules" / "a.rules") << "prefix_rule(pattern=\n";
  try {
    spawn(build_config());
    // Reached if the spawn returns: a rules file that cannot be understood must stop the start and
    // not be passed over, as its prohibitions would be lost.
    FAIL() << "spawn went on";
  } catch (const ordano::OrdanoErr& e) {
    EXPECT_EQ(e.kind(), ordano::OrdanoErr::Kind::Fatal);
    // `rfind` with position 0 can match at the start alone, so this is a prefix test. The file's
    // path and the parser's own message follow the prefix and are left open.
    EXPECT_EQ(std::string(e.display()).rfind("Fatal error: failed to load execpolicy: failed to parse execpolicy file ", 0), 0u)
        << e.display();
  }
}

}  // namespace
}  // namespace session_test

namespace session_test {
namespace {

// A question asked while no turn runs could never be answered: it is denied
// at once instead of waiting forever.
TEST_F(SessionFixture, ACommandApprovalWithNoActiveTurnIsDeniedAtOnce) {
  write_config("approval_policy = \"on-request\"\n");
  // The session is put together here from its parts, without a conversation around it, because the
  // situation calls for a turn context that no task is running.
  auto config = std::make_shared<const ordano::Config>(build_config());
  auto auth = ordano::AuthManager::shared(config->ordano_home, true, config->cli_auth_credentials_store_mode);
  auto models = std::make_shared<ordano::ModelsManager>(auth);
  auto [tx, rx] = ordano::make_unbounded_queue<ordano::Event>();
  ordano::SessionConfiguration configuration;
  configuration.provider = config->model_provider;
  configuration.model = "zuz-5.1-ordano-max";
  configuration.approval_policy = config->approval_policy;
  configuration.sandbox_policy = config->sandbox_policy;
  configuration.cwd = config->cwd;
  configuration.original_config = config;
  ordano::Session::Parts parts{std::move(configuration), config, auth, models, std::move(tx), spawn_options().runtime,
                               ordano::Policy{}, false, ordano::with_command_handlers()};
  // The coroutine works on the test's locals by reference and its captures live in this lambda
  // object, so both must stay in scope until the answer has been received.
  auto asking = [&]() -> boost::asio::awaitable<ordano::ReviewDecision> {
    auto session = ordano::Session::create(std::move(parts), ordano::InitialHistory{},
                                           ordano::SessionSource{ordano::SessionSource::Exec{}});
    // Makes the context of a turn but starts no task for it, so the session has no active turn
    // where an answer to the question could arrive.
    auto turn = session->new_default_turn_with_sub_id("7");
    std::vector<std::string> command = {"rm", "-rf", "build"};
    auto question = session->request_command_approval(turn, "call-1", std::move(command), config->cwd, std::nullopt,
                                                      std::nullopt);
    co_return co_await std::move(question);
  };
  auto answer = boost::asio::co_spawn(io, asking(), boost::asio::use_future);
  // Bounded, because the failure looked for is a question that waits without end; a plain `get()`
  // would hang the test run with it.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the question waited";
  EXPECT_EQ(answer.get(), ordano::ReviewDecision{ordano::ReviewDecision::Denied{}});
}

}  // namespace
}  // namespace session_test

namespace session_test {
namespace {

// A task body that does not stop when told to goes on after the abort's
// grace; what it still sends or records of its turn is dropped, and the
// turn's id, given again, is a turn like any other.
TEST_F(SessionFixture, NothingOfAnAbortedTaskFollowsItsTurnAborted) {
  write_config();
  auto config = std::make_shared<const ordano::Config>(build_config());
  auto auth = ordano::AuthManager::shared(config->ordano_home, true, config->cli_auth_credentials_store_mode);
  auto models = std::make_shared<ordano::ModelsManager>(auth);
  auto [tx, rx] = ordano::make_unbounded_queue<ordano::Event>();
  ordano::SessionConfiguration configuration;
  configuration.provider = config->model_provider;
  configuration.model = "zuz-5.1-ordano-max";
  configuration.cwd = config->cwd;
  configuration.original_config = config;
  ordano::Session::Parts parts{std::move(configuration), config, auth, models, std::move(tx), spawn_options().runtime,
                               ordano::Policy{}, false, ordano::with_command_handlers()};
  using ordano::Session;
  using ordano::TurnContext;
  // Ignores its cancellation token, sleeps 300 ms and then both sends an event and records an item
  // under its turn. Both ways out have to be shut for an aborted turn, and both must work when the
  // same body is run to its end.
  Session::TaskBody stubborn = [](std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn,
                                  std::vector<ordano::UserInput>,
                                  quenlor::async::CancellationToken) -> boost::asio::awaitable<std::optional<std::string>> {
    boost::asio::steady_timer wait(session->executor(), std::chrono::milliseconds(300));
    co_await wait.async_wait(boost::asio::use_awaitable);
    session->send_event(*turn, ordano::EventMsg{ordano::WarningEvent{"late " + turn->sub_id}});
    std::vector<ordano::ResponseItem> item;
    item.push_back(ordano::ResponseItem{ordano::ResponseItem::Message{
        std::nullopt, "user", {ordano::ContentItem{ordano::ContentItem::InputText{"late " + turn->sub_id, std::nullopt}}}}});
    session->record_conversation_items(*turn, item);
    co_return std::string("late");
  };
  std::shared_ptr<Session> session;
  auto aborting = [&]() -> boost::asio::awaitable<void> {
    session = Session::create(std::move(parts), ordano::InitialHistory{}, ordano::SessionSource{ordano::SessionSource::Exec{}});
    // Started and aborted within one coroutine, well before the body's wait is over, so its late
    // output falls after the abort.
    session->spawn_task(session->new_default_turn_with_sub_id("5"), {}, stubborn);
    co_await session->abort_all_tasks(ordano::TurnAbortReason::Interrupted);
  };
  boost::asio::co_spawn(io, aborting(), boost::asio::use_future).get();
  // Twice the body's 300 ms, so the aborted body has made its late attempts before the id "5" is
  // used again. Otherwise its output could not be told from that of the second run.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // The same id again, left to finish.
  auto again = [&]() -> boost::asio::awaitable<void> {
    session->spawn_task(session->new_default_turn_with_sub_id("5"), {}, stubborn);
    co_return;
  };
  boost::asio::co_spawn(io, again(), boost::asio::use_future).get();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  std::vector<ordano::Event> events;
  rx.drain_into(events, 100000);
  std::vector<std::string> of_turn;
  for (const auto& e : events) {
    if (e.id != "5") continue;
    std::string kind(e.msg.tag());
    // Adds the warning's text to its kind, so the expected list also pins down what was said.
    if (const auto* warning = std::get_if<ordano::WarningEvent>(&e.msg.value)) kind += ":" + warning->message;
    of_turn.push_back(kind);
  }
  // The first run contributes "turn_aborted" alone. The other three are from the second run: its
  // warning, the item it recorded and its normal end. Had the first body's output got through, a
  // further warning and item would stand in between.
  const std::vector<std::string> expected = {"turn_aborted", "warning:late 5", "raw_response_item", "task_complete"};
  EXPECT_EQ(of_turn, expected);
  int late_items = 0;
  const ordano::ContextManager history = session->clone_history();
  for (const auto& item : history.items()) {
    if (const auto* message = std::get_if<ordano::ResponseItem::Message>(&item.value); message && message->role == "user") {
      // Adds 1 for a match and 0 otherwise. The size is tested first, so `content[0]` is not
      // touched in an empty message.
      late_items += message->content.size() == 1 &&
                    std::get<ordano::ContentItem::InputText>(message->content[0].value).text == "late 5";
    }
  }
  EXPECT_EQ(late_items, 1) << "only the second turn's item is in the history";
  auto dropping = [&]() -> boost::asio::awaitable<void> {
    // Drops the test's reference on the runtime's thread, so that if it is the last one the
    // session is destroyed there and not on the test's thread.
    session.reset();
    co_return;
  };
  boost::asio::co_spawn(io, dropping(), boost::asio::use_future).get();
}

// A session made here, without a submission loop: the test starts its
// tasks, with bodies of its own, and aborts them.
struct DirectSessionTest : SessionFixture {
  std::shared_ptr<ordano::Session> session;
  // Empty until `create` has made the queue; `until_event` must not be called before that.
  std::optional<ordano::UnboundedQueue<ordano::Event>::Receiver> events;

  // Runs while the base class and its runtime are still whole. The session is let go on the
  // runtime's thread, and the wait inside `on_runtime` makes sure of it before teardown goes on.
  ~DirectSessionTest() override {
    if (session)
      on_runtime([this]() -> boost::asio::awaitable<void> {
        session.reset();
        co_return;
      });
  }

  // Runs the coroutine `make` gives on the runtime's thread, to its end.
  template <class F>
  void on_runtime(F make) {
    // Blocks the test's thread until the coroutine ends and passes on its exception. `make` is a
    // parameter and so outlives the coroutine that uses its captures. Calling this from the
    // runtime's own thread would block the thread the coroutine needs.
    boost::asio::co_spawn(io, make(), boost::asio::use_future).get();
  }

  void create() {
    auto config = std::make_shared<const ordano::Config>(build_config());
    auto auth = ordano::AuthManager::shared(config->ordano_home, true, config->cli_auth_credentials_store_mode);
    auto models = std::make_shared<ordano::ModelsManager>(auth);
    auto [tx, rx] = ordano::make_unbounded_queue<ordano::Event>();
    // The receiver is moved into the fixture, since it has to outlast this function for the test
    // to read what the session sends.
    events.emplace(std::move(rx));
    ordano::SessionConfiguration configuration;
    configuration.provider = config->model_provider;
    configuration.model = "zuz-5.1-ordano-max";
    configuration.cwd = config->cwd;
    configuration.original_config = config;
    ordano::Session::Parts parts{std::move(configuration),
                                 config,
                                 auth,
                                 models,
                                 std::move(tx),
                                 spawn_options().runtime,
                                 ordano::Policy{},
                                 false,
                                 ordano::with_command_handlers()};
    // `parts` is captured by reference and moved from inside; that works because `on_runtime` does
    // not return before the session exists.
    on_runtime([&]() -> boost::asio::awaitable<void> {
      session = ordano::Session::create(std::move(parts), ordano::InitialHistory{},
                                        ordano::SessionSource{ordano::SessionSource::Exec{}});
      co_return;
    });
  }

  // Reads the session's events up to the first of `kind`; false when none
  // comes.
  bool until_event(const std::string& kind) {
    // Takes one event at a time and throws away those before the wanted one, so a later call
    // cannot find them. The 30 seconds apply to each event and not to the search as a whole.
    for (;;) {
      auto reading = [rx = &*events]() -> boost::asio::awaitable<std::optional<ordano::Event>> {
        co_return co_await rx->recv();
      };
      auto read = boost::asio::co_spawn(io, reading(), boost::asio::use_future);
      if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
      const auto event = read.get();
      // An empty result means the queue is closed and nothing more can come.
      if (!event) return false;
      if (event->msg.tag() == kind) return true;
    }
  }
};

// An abort while a turn waits to send its request again ends the wait: the
// task ends then, not when the wait would have (a minute here), and sends
// nothing more.
TEST_F(DirectSessionTest, AnAbortEndsTheWaitBeforeARetry) {
  write_config();
  // The failure names its own delay, "try again in 60s", which sets the wait before the retry.
  // That makes it long enough to tell an aborted wait from one that ran out.
  const json limited = {
      {"sse",
       {sse_event("response.created", {{"response", {{"id", "r-l"}}}}),
        sse_event("response.failed", {{"response",
                                       {{"id", "r-l"},
                                        {"error",
                                         {{"code", "rate_limit_exceeded"},
                                          {"message", "Rate limit reached. Please try again in 60s."}}}}}})}}};
  // The second reply is there to be taken by a retry, so one that slipped through would show as a
  // second request.
  server.route("POST /v1/responses", {limited, message_reply("late")});
  create();
  auto ended = std::make_shared<std::promise<void>>();
  auto ending = ended->get_future();
  ordano::Session::TaskBody body =
      [ended](std::shared_ptr<ordano::Session> session, std::shared_ptr<const ordano::TurnContext> turn,
              std::vector<ordano::UserInput> input,
              quenlor::async::CancellationToken cancellation) -> boost::asio::awaitable<std::optional<std::string>> {
    // The real turn runs inside a wrapper that reports when it has returned. The abort alone would
    // not tell: it can give up on a body after its grace while that body is still waiting.
    auto running = ordano::run_task(std::move(session), std::move(turn), std::move(input), std::move(cancellation));
    auto last = co_await std::move(running);
    ended->set_value();
    co_return last;
  };
  on_runtime([&]() -> boost::asio::awaitable<void> {
    session->spawn_task(session->new_default_turn_with_sub_id("7"),
                        {ordano::UserInput{ordano::UserInput::Text{"hi", std::nullopt}}}, body);
    co_return;
  });
  // The notice is sent when the request has failed and is to be tried again, so from here on the
  // task is in its wait and the abort meets it there.
  ASSERT_TRUE(until_event("stream_error")) << "no retry";
  on_runtime([&]() -> boost::asio::awaitable<void> {
    co_await session->abort_all_tasks(ordano::TurnAbortReason::Interrupted);
  });
  // 20 seconds is well under the 60 of the wait, so being ready by then means that the abort cut
  // it short.
  EXPECT_EQ(ending.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the task waited to retry";
  EXPECT_EQ(server.request_count(), 1u);
}

// A body that goes on after its turn was aborted takes none of the input
// queued for the turn that runs next; that turn takes it.
TEST_F(DirectSessionTest, AnAbortedBodyTakesNoneOfTheNextTurnsInput) {
  write_config();
  create();
  // A body that waits for `go`, then takes its turn's queued input.
  struct Gated {
    // The token is used as a gate the test opens by cancelling it. It has nothing to do with the
    // cancellation of the turn.
    quenlor::async::CancellationToken go;
    std::promise<std::size_t> taken;
  };
  // The body shares ownership of its gate, because an aborted body may run on by itself for a
  // while and must still find it.
  const auto body_of = [](std::shared_ptr<Gated> gated) -> ordano::Session::TaskBody {
    return [gated](std::shared_ptr<ordano::Session> session, std::shared_ptr<const ordano::TurnContext> turn,
                   std::vector<ordano::UserInput>,
                   quenlor::async::CancellationToken) -> boost::asio::awaitable<std::optional<std::string>> {
      // Waits for the gate and not for the turn's own token, which it leaves unnamed, so the abort
      // cannot wake it and the test decides when it goes on.
      co_await gated->go.cancelled();
      gated->taken.set_value(session->get_pending_input(*turn).size());
      co_return std::nullopt;
    };
  };
  auto aborted = std::make_shared<Gated>();
  auto next = std::make_shared<Gated>();
  // The futures are taken before any body starts, so the test can wait on them from its own thread
  // while the bodies set the values on the runtime's.
  auto aborted_took = aborted->taken.get_future();
  auto next_took = next->taken.get_future();
  on_runtime([&]() -> boost::asio::awaitable<void> {
    session->spawn_task(session->new_default_turn_with_sub_id("5"), {}, body_of(aborted));
    // Returns although the body is still held at its gate, which leaves the old body alive beside
    // the turn started next.
    co_await session->abort_all_tasks(ordano::TurnAbortReason::Interrupted);
    session->spawn_task(session->new_default_turn_with_sub_id("6"), {}, body_of(next));
    std::vector<ordano::UserInput> queued{ordano::UserInput{ordano::UserInput::Text{"queued", std::nullopt}}};
    // The input goes to whichever turn is active, by now "6"; true means that there was one to
    // take it.
    EXPECT_TRUE(session->inject_input(queued, std::nullopt));
  });
  // The old body goes first, while the queued input is still waiting. In the other order the queue
  // would already be empty, and its 0 would prove nothing.
  aborted->go.cancel();
  ASSERT_EQ(aborted_took.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(aborted_took.get(), 0u) << "the aborted body took the next turn's input";
  next->go.cancel();
  ASSERT_EQ(next_took.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The same call made for the running turn yields the one queued item, so it was neither lost nor
  // used up by the old body's attempt.
  EXPECT_EQ(next_took.get(), 1u);
}

}  // namespace
}  // namespace session_test
