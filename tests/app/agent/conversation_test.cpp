// A conversation's runner, forwarding, turn control, approvals and the
// registry, over a scripted agent-core conversation inside a test App.
#include <sys/stat.h>

#include <fstream>

#include "app/account/auth_manager.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_value_codec.h"
#include "common/keyring/keyring.h"
#include "conversation_fixture.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace {

using namespace agent_testing;

// Drives conversations over a scripted core: a test sets the core's `react`, registers a record so
// that a runner takes up its turns, sends text, and polls until the runner has settled. What
// happened is then read from two places, the events in the App's sink and the submissions the core
// recorded. Turns run beside the test's own thread, so a turn's outcome has to be waited for
// before it is checked. A record registered without start() has to be added to `started`, or
// tear-down will not wait for its runner. The tests without the fixture cover finding a program
// file and the text of times and errors.
TEST_F(ConversationTest, ATurnIsForwardedWithItsStatusesAndActivity) {
  auto core = std::make_shared<ScriptedCore>();
  reply_with(*core, "Hello");
  auto c = start(core);
  send(c, "hi");
  // idle() reads the pending count and the busy flag alone, so the status and the three forwarded
  // events are awaited as well. Without them the checks below could read a turn that is half
  // reported.
  ASSERT_TRUE(wait_until([&] { return idle(c) && c->status() == AgentSessionStatus::Idle && forwarded().size() >= 3; }));
  EXPECT_EQ(forwarded(), (std::vector<std::string>{"ordano_task_started", "ordano_agent_message_delta",
                                                   "ordano_task_complete"}));
  const auto events = t.sink->named("agent_session_event");
  const JsonValue& delta = events[1].payload;
  // The dumped text is compared, which pins the order of the keys along with their values. The
  // core's delta carried "t", the submission's id "0" and "item-1"; the view gets the item's id,
  // twice, and neither of the other two.
  EXPECT_EQ(delta.dump(), JsonValue::parse(R"({"conversationId":")" + c->conversation_id + R"(","workspaceId":")" +
                                           kWorkspace + R"(","projectId":")" + kProject +
                                           R"(","event":"ordano_agent_message_delta","payload":{"id":"item-1","item_id":"item-1","delta":"Hello"}})")
                              .dump());
  EXPECT_EQ(events[2].payload["payload"], JsonValue::parse(R"({"last_agent_message":"Hello"})"));
  std::vector<std::string> stages;
  for (const auto& e : t.sink->named("app-status:server:activity")) stages.push_back(e.payload["stage"]);
  // One turn makes one begin and one end, however many events it forwards.
  EXPECT_EQ(stages, (std::vector<std::string>{"begin", "end"}));
  std::vector<std::string> statuses;
  for (const auto& e : t.sink->named("agent_sessions_changed")) {
    // The payload is the list of live sessions. An empty list has no entry 0 to read a status
    // from, so it is skipped.
    if (!e.payload.empty()) statuses.push_back(e.payload[0]["status"]);
  }
  // How many changes lie between is left open. Two are required so that front and back are
  // different events.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), "working");
  EXPECT_EQ(statuses.back(), "idle");
}

TEST_F(ConversationTest, QuickTurnsBackToBackSettleIdleAndAFullQueueRefuses) {
  auto core = std::make_shared<ScriptedCore>();
  reply_with(*core, "ok");
  auto c = start(core);
  // The second message is sent without waiting for the first, so it may arrive while the runner is
  // busy or just as it finishes. Twenty rounds give that timing a chance to vary.
  for (int round = 0; round < 20; ++round) {
    send(c, "one");
    send(c, "two");
    ASSERT_TRUE(wait_until([&] { return idle(c); }));
    // The status is awaited apart from idle() and with a short limit, so a status left at
    // "working" after the last turn fails here with its round.
    ASSERT_TRUE(wait_until([&] { return c->status() == AgentSessionStatus::Idle; }, 2s)) << "round " << round;
  }
  // 20 rounds of 2 messages: none is lost and none is submitted twice.
  EXPECT_EQ(core->user_inputs(), 40);

  // A turn that never ends holds the runner; ten more fill the queue.
  auto stuck = std::make_shared<ScriptedCore>();
  // With no completion event the runner goes on waiting in next_event(). Tear-down frees it,
  // because a Shutdown submission drops the core's sender and so ends the stream.
  stuck->react = [](const ordano::Op& op, const std::string& id, ScriptedCore& core) {
    if (std::holds_alternative<ordano::Op::UserInput>(op.value)) core.push(Event{id, EventMsg{ordano::TaskStartedEvent{}}});
  };
  auto busy = start(stuck);
  send(busy, "hold");
  // The first message must have left the queue before the rest are sent. If it still held one of
  // the ten places, the last of the ten below would be refused.
  ASSERT_TRUE(wait_until([&] { return stuck->user_inputs() == 1; }));
  for (int i = 0; i < 10; ++i) send(busy, "queued");
  // The running turn counts as pending too: 1 running and 10 queued make 11.
  EXPECT_EQ(busy->pending_turns.load(), 11u);
  try {
    send(busy, "one too many");
    ADD_FAILURE() << "queued past the limit";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to enqueue message: Task execution error: Message queue is full (max: 10)");
  }
  // A refused message must leave the count as it was. One counted but not queued would have no
  // turn to take it off again, and idle() could not become true.
  EXPECT_EQ(busy->pending_turns.load(), 11u);
  EXPECT_EQ(busy->status(), AgentSessionStatus::Working);
}

TEST_F(ConversationTest, ABlankReplyIsAnEmptyResponseError) {
  auto core = std::make_shared<ScriptedCore>();
  // With an empty text the core sends no delta, and its completion carries no last message.
  reply_with(*core, "");
  auto c = start(core);
  send(c, "hi");
  ASSERT_TRUE(wait_until([&] { return idle(c) && c->status() == AgentSessionStatus::Error; }));
  const auto events = t.sink->named("agent_session_event");
  // The turn did complete in the core, yet the last thing the view hears is an error, so an empty
  // answer does not look like a success.
  EXPECT_EQ(events.back().payload["event"], "ordano_error");
  EXPECT_EQ(events.back().payload["payload"], JsonValue::parse(R"({"message":"Model returned an empty response."})"));
}

TEST_F(ConversationTest, TransientFailuresAreRetriedWithBackOffOthersEndTheTurnAtOnce) {
  // `attempts` includes the first try, so 3 means two retries and 1 means none.
  struct Case {
    std::uint16_t status;
    int attempts;
  };
  for (const Case c : {Case{429, 3}, Case{503, 3}, Case{400, 1}}) {
    auto core = std::make_shared<ScriptedCore>();
    reply_with(*core, "late");
    // Three failures cover all three attempts. With two, the third attempt would reach `react` and
    // succeed with "late". For status 400 one failure is used and two stay behind unused.
    for (int i = 0; i < 3; ++i) {
      core->failures.push_back(ordano::OrdanoErr::unexpected_status({c.status, "busy", std::nullopt}));
    }
    auto conversation = start(core);
    // Cleared after start(), so the events read below belong to this case and not to the case
    // before it.
    t.sink->clear();
    const auto began = std::chrono::steady_clock::now();
    send(conversation, "hi");
    // The back-off alone takes over three seconds, so the limit is wider than the usual 20 s.
    ASSERT_TRUE(wait_until([&] { return idle(conversation); }, 30s));
    const auto took = std::chrono::steady_clock::now() - began;
    // The core records a submission before it throws, so failed attempts are counted as well.
    EXPECT_EQ(core->user_inputs(), c.attempts) << c.status;
    EXPECT_EQ(conversation->status(), AgentSessionStatus::Error);
    const auto events = t.sink->named("agent_session_event");
    ASSERT_FALSE(events.empty());
    const JsonValue& record = events.back().payload["payload"];
    EXPECT_EQ(events.back().payload["event"], "ordano_error");
    EXPECT_TRUE(record.contains("raw") && record.contains("recovery_hint") && record.contains("message"));
    // make() sets a base delay of 1000 ms and the second wait starts from its double, so the least
    // is 1000 + 2000 = 3000 ms. There is no upper bound, since a loaded machine may take longer.
    if (c.attempts == 3) EXPECT_GE(took, 3000ms) << "waits of 1000-1249 and 2000-2249 ms";
    std::optional<std::string> id = conversation->conversation_id;
    t.app.runtime().block_on(stop_agent_conversation(t.app, std::move(id)));
  }
}

TEST_F(ConversationTest, ApprovalsAreAnsweredOnceByEitherId) {
  auto core = std::make_shared<ScriptedCore>();
  // The script stops at the request and sends no completion, so the turn stays open and the
  // conversation keeps waiting for an answer.
  core->react = [](const ordano::Op& op, const std::string& id, ScriptedCore& c) {
    if (!std::holds_alternative<ordano::Op::UserInput>(op.value)) return;
    c.push(Event{id, EventMsg{ordano::TaskStartedEvent{}}});
    ordano::ExecApprovalRequestEvent ask;
    ask.call_id = "call-1";
    ask.command = {"rm", "-rf", "x"};
    c.push(Event{id, EventMsg{ask}});
  };
  auto c = start(core);
  send(c, "clean up");
  ASSERT_TRUE(wait_until([&] { return c->status() == AgentSessionStatus::WaitingApproval; }));
  EXPECT_EQ(forwarded().back(), "ordano_exec_approval_request");
  EXPECT_TRUE(c->is_busy());
  // A capitalised decision is no decision the view sends: Denied.
  const std::string call_id = "call-1";
  // The request was sent on the core's first submission, whose id is "0". "call-1" and "0"
  // therefore name the same pending approval.
  const std::string event_id = "0";
  t.app.runtime().block_on(submit_approval(t.app, *c, call_id, "APPROVED", true));
  bool denied = false;
  // The answer goes to the core under the event's id "0", though the caller gave the call id. An
  // unknown decision is still sent, as a denial, so the core is not left waiting.
  for (const auto& op : core->ops()) {
    if (const auto* answer = std::get_if<ordano::Op::ExecApproval>(&op.value)) {
      denied = answer->id == "0" && std::holds_alternative<ordano::ReviewDecision::Denied>(answer->decision.value);
    }
  }
  EXPECT_TRUE(denied);
  // The approval is settled but the core has not ended the turn, so the status goes back to
  // working and not to idle.
  EXPECT_EQ(c->status(), AgentSessionStatus::Working);
  try {
    // Answering by the call id also used up the entry for the event id, so the second answer finds
    // nothing, even under the other name.
    t.app.runtime().block_on(submit_approval(t.app, *c, event_id, "approved", true));
    ADD_FAILURE() << "answered twice";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Approval not found");
  }
}

TEST_F(ConversationTest, InterruptSteerAndResumeRules) {
  auto core = std::make_shared<ScriptedCore>();
  auto c = start(core);
  const auto began = std::chrono::steady_clock::now();
  // No conversation id is given, so the command falls to the active conversation, which start()
  // has just registered. It succeeds though no turn is running.
  EXPECT_TRUE(t.invoke("interrupt_agent", JsonValue::object()).first);
  // The command takes its time even with nothing to interrupt. 190 ms is a lower bound.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 190ms);
  // The id is judged after trimming: blanks count as no id, while an unknown id gets an error of
  // its own.
  EXPECT_EQ(t.error("steer_agent_message", {{"clientMessageId", "  "}}), "Queued message ID is required");
  EXPECT_EQ(t.error("steer_agent_message", {{"clientMessageId", "m-1"}}), "Queued message is no longer waiting to run");
  // An id that is given but unknown is refused. It does not fall back to the active conversation.
  EXPECT_EQ(t.error("interrupt_agent", {{"conversationId", "nope"}}), "No active conversation");
  // A missing second id is refused, and so are two empty ids although they are equal. The call
  // below passes with the same real id twice.
  EXPECT_THROW(resume_turn_inputs("x", std::nullopt), AppError);
  EXPECT_THROW(resume_turn_inputs("", std::string_view("")), AppError);
  const auto inputs = resume_turn_inputs(c->conversation_id, c->conversation_id);
  ASSERT_EQ(inputs.size(), 1u);
  const auto& text = std::get<ordano::UserInput::Text>(inputs[0].value);
  // The length pins the fixed resume text without repeating it here. A change to its wording has
  // to change this number.
  EXPECT_EQ(text.text.size(), 389u);
  EXPECT_FALSE(text.metadata);
}

TEST_F(ConversationTest, SteeringMovesAQueuedMessageAheadAndEndsTheRunningTurn) {
  auto core = std::make_shared<ScriptedCore>();
  // The turn left running; the runner and the interrupting command submit
  // from different threads.
  struct Running {
    std::mutex mutex;
    std::string id;
  };
  auto running = std::make_shared<Running>();
  core->react = [running](const ordano::Op& op, const std::string& id, ScriptedCore& c) {
    // The abort is sent under the id of the turn left running, not under the interrupt's own `id`,
    // as it is that turn which ends. Clearing the id keeps a second interrupt from aborting it
    // again, and an interrupt with no turn running sends nothing.
    if (std::holds_alternative<ordano::Op::Interrupt>(op.value)) {
      std::lock_guard held(running->mutex);
      if (!running->id.empty()) c.push(Event{running->id, EventMsg{ordano::TurnAbortedEvent{}}});
      running->id.clear();
      return;
    }
    const auto* input = std::get_if<ordano::Op::UserInput>(&op.value);
    if (input == nullptr) return;
    c.push(Event{id, EventMsg{ordano::TaskStartedEvent{}}});
    const auto& text = std::get<ordano::UserInput::Text>(input->items.at(0).value).text;
    if (text == "slow") {
      // The id is stored after the start event was pushed. The test takes a non-empty id as the
      // sign that "slow" is running.
      std::lock_guard held(running->mutex);
      running->id = id;  // runs until interrupted
      return;
    }
    c.push(Event{id, EventMsg{ordano::AgentMessageContentDeltaEvent{"t", id, "i", "done " + text}}});
    c.push(Event{id, EventMsg{ordano::TaskCompleteEvent{std::string("done " + text)}}});
  };
  auto c = start(core);
  send(c, "slow");
  // "slow" has to hold the runner before more is queued; otherwise there would be no running turn
  // to end.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard held(running->mutex);
    return !running->id.empty();
  }));
  // Like send(), but with a client message id in the metadata, which is what steering looks a
  // queued message up by.
  const auto queue = [&](const std::string& text, const std::string& client_id) {
    ordano::ContentMetadata metadata;
    metadata.client_message_id = client_id;
    std::vector<ordano::UserInput> inputs{ordano::UserInput{ordano::UserInput::Text{text, metadata}}};
    t.app.runtime().block_on(submit_turn(t.app, *c, inputs));
  };
  queue("first", "m-1");
  queue("second", "m-2");
  // The id is trimmed before the search, so " m-2 " finds "m-2".
  EXPECT_TRUE(t.invoke("steer_agent_message", {{"clientMessageId", " m-2 "}}).first);
  // Three user inputs mean that the interrupted "slow" is not submitted again.
  ASSERT_TRUE(wait_until([&] { return idle(c) && core->user_inputs() == 3; }));
  std::vector<std::string> order;
  for (const auto& op : core->ops()) {
    if (const auto* input = std::get_if<ordano::Op::UserInput>(&op.value)) {
      order.push_back(std::get<ordano::UserInput::Text>(input->items.at(0).value).text);
    }
  }
  // The messages were sent as slow, first, second. Steering put "second" ahead, and "first" kept
  // its place in the queue and ran after it.
  EXPECT_EQ(order, (std::vector<std::string>{"slow", "second", "first"}));
  EXPECT_EQ(c->status(), AgentSessionStatus::Idle);
  // A message that has run is no longer in the queue, so steering it again gives the same error as
  // an unknown id.
  EXPECT_EQ(t.error("steer_agent_message", {{"clientMessageId", "m-2"}}), "Queued message is no longer waiting to run");
}

TEST_F(ConversationTest, ARunnerStopsWhenItsStopComesJustAfterAWake) {
  auto c = start(std::make_shared<ScriptedCore>());
  // use_count counts strong owners, so the weak pointer in `started` does not matter. The runner
  // is reckoned as one owner.
  const long baseline = c.use_count() - 1;  // without the runner's own
  for (int round = 0; round < 100; ++round) {
    // The runner waits; a wake and then its stop, back to back.
    c->wake();
    // The runner may still be handling the wake when the stop arrives. If it missed the stop
    // there, it would wait again and keep its share of the record, and the count would stay above
    // the baseline.
    c->fire_runner_stop();
    ASSERT_TRUE(wait_until([&] { return c.use_count() == baseline; }, 5s)) << "round " << round << ": still running";
    // The old runner took its receiver along, so a new one needs a new channel. The sender is
    // replaced once the old runner has gone, and before the new one starts.
    auto [tx, rx] = async::make_channel<std::monostate>(kWakeCapacity);
    c->wake_tx = std::move(tx);
    start_runner(t.app, c, RunnerEnds{std::move(rx)});
    // The new runner must hold its share before the next round. Otherwise the next wait for the
    // baseline could pass at once, with no runner to stop.
    ASSERT_TRUE(wait_until([&] { return c.use_count() == baseline + 1; }, 5s));
  }
}

TEST_F(ConversationTest, TheRegistryListsResolvesReapsAndStops) {
  auto first = start(std::make_shared<ScriptedCore>());
  auto second = start(std::make_shared<ScriptedCore>());  // now the active one
  const JsonValue list = t.ok("list_live_agent_sessions");
  ASSERT_EQ(list.size(), 2u);
  const JsonValue& entry = list[0];
  std::vector<std::string> keys;
  // The keys are collected by iteration, so their order is part of the check.
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"conversationId", "workspaceId", "projectId", "status", "busy",
                                            "foreground", "lastPrompt", "updatedAt", "uiThreadId"}));
  // No message was sent, so there is no last prompt; the key is still present, with null.
  EXPECT_TRUE(entry["lastPrompt"].is_null());
  EXPECT_TRUE(entry["updatedAt"].get<std::string>().ends_with("+00:00"));
  // A thread id is the prefix "agent-session:" and the agent session's id, which differs from the
  // conversation's id.
  const JsonValue resolved = t.ok("resolve_agent_ui_session", {{"threadId", "agent-session:" + second->agent_session_id}});
  EXPECT_EQ(resolved["conversationId"], second->conversation_id);
  EXPECT_EQ(resolved["foreground"], true);
  // A prefix with nothing after it, one without its colon and a foreign prefix give null rather
  // than an error.
  for (const char* other : {"agent-session:", "agent-session", "x:" }) {
    EXPECT_TRUE(t.ok("resolve_agent_ui_session", {{"threadId", other}}).is_null()) << other;
  }
  EXPECT_EQ(agent_session(std::string_view("   ")), second) << "a blank id is the active one";
  EXPECT_EQ(t.error("start_agent_conversation", {{"workspaceId", "x"}}),
            "invalid args `projectId` for command `start_agent_conversation`: command start_agent_conversation "
            "missing required key projectId");
  // The kept id spares `second`. `first` has no turn running and is ended.
  std::optional<std::string> keep = second->conversation_id;
  t.app.runtime().block_on(reap_idle_sessions(t.app, std::move(keep)));
  EXPECT_FALSE(agent_session(first->conversation_id));
  // Stopping one by id ends the other idle ones too, sparing none.
  auto third = start(std::make_shared<ScriptedCore>(), false);
  // `third` was registered without becoming active, so `second` still is. The blanks round the id
  // are trimmed before the lookup.
  EXPECT_TRUE(t.ok("stop_agent_conversation", {{"conversationId", " " + second->conversation_id + " "}}).is_null());
  EXPECT_FALSE(agent_session(third->conversation_id));
  EXPECT_FALSE(agent_session(std::nullopt)) << "the stopped one was the active one";
  second = start(std::make_shared<ScriptedCore>());
  t.sink->clear();
  EXPECT_TRUE(t.ok("stop_agent_conversation").is_null());
  const auto changes = t.sink->named("agent_sessions_changed");
  // A single stop reports two changes, and the last one has to show the list already empty.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].payload, JsonValue::array());
}

TEST_F(ConversationTest, RememberedPromptsAreTrimmedAndCut) {
  // The record is not registered and has no runner, as remembering a prompt needs neither.
  auto c = make(std::make_shared<ScriptedCore>());
  c->remember_prompt("   ");
  EXPECT_FALSE(c->activity().last_prompt);
  // Trimming comes before the cut: the two leading blanks do not use up any of the 140 places.
  c->remember_prompt("  " + std::string(200, 'a') + "  ");
  EXPECT_EQ(c->activity().last_prompt, std::string(140, 'a'));
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  // The cut counts characters, not bytes. Each of these takes two bytes, so 140 of the 150 make
  // 280 bytes, and no character is split.
  c->remember_prompt(accents);
  EXPECT_EQ(c->activity().last_prompt->size(), 280u);
}

TEST_F(ConversationTest, ACredentialRefreshEndsOtherUsersConversations) {
  auto state = std::make_shared<AppState>();
  t.app.manage(state);
  const AuthContext ann{"tok-ann", "u-ann", "ann@example.com", 0};
  auto mine = start(std::make_shared<ScriptedCore>());
  auto other = make(std::make_shared<ScriptedCore>(), std::string("bob@example.com"));
  auto unsigned_one = make(std::make_shared<ScriptedCore>(), std::nullopt);
  // These two repeat what start() does, because start() has no parameter for the email. They are
  // registered as not active, so `mine` stays the active one.
  for (auto& record : {other, unsigned_one}) {
    auto [tx, rx] = async::make_channel<std::monostate>(kWakeCapacity);
    record->wake_tx = std::move(tx);
    RunnerEnds ends{std::move(rx)};
    t.app.runtime().block_on(register_session(t.app, record, std::move(ends), false));
    started.push_back(record);
  }
  CapturedLog log;
  // Cleared after the registrations, so the count of changes below is that of the refresh alone.
  t.sink->clear();
  // The focused (active) one is the user's own: pushed to, nothing rebuilt.
  const std::optional<std::string> blank = "  ";
  t.app.runtime().block_on(refresh_agent_conversation_auth_if_needed(t.app, blank, *state, ann));
  // The push fails for the scripted agent and is merely logged: the refresh goes on and the
  // conversation stays.
  EXPECT_TRUE(log.has("Failed to push auth update to zirserve: unsupported operation: direct MCP notifications are "
                      "unavailable for this conversation"));
  // A conversation without an email counts as another user's, so the two are bob's and the
  // unsigned one.
  EXPECT_TRUE(log.has("Auth context changed; ending 2 agent conversation(s) of the previous user"));
  EXPECT_TRUE(agent_session(mine->conversation_id));
  EXPECT_FALSE(agent_session(other->conversation_id));
  EXPECT_FALSE(agent_session(unsigned_one->conversation_id));
  // Two conversations ended, but the view is told once for both.
  EXPECT_EQ(t.sink->named("agent_sessions_changed").size(), 1u);

  // Focused on another user's conversation: rebuilt for this one, which
  // needs the recall memory.
  const AuthContext bob{"tok-bob", "u-bob", "bob@example.com", 0};
  try {
    std::optional<std::string> focused = mine->conversation_id;
    t.app.runtime().block_on(refresh_agent_conversation_auth_if_needed(t.app, std::move(focused), *state, bob));
    ADD_FAILURE() << "rebuilt without a recall memory";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Recall memory not initialized");
  }
  // The old conversation is gone although its replacement could not be built: it ends even when
  // the rebuild fails, so the new user does not get it.
  EXPECT_FALSE(agent_session(mine->conversation_id));
}

TEST_F(ConversationTest, TheRefresherKeepsTryingWhileSignedOutAndEndsWithItsConversation) {
  test_support::TempFolder home;
  async::BlockingPool pool(1);
  AuthManager::Options options;
  options.settings = AccountSettings::from_environment();
  options.pool = &pool;
  // The in-memory store starts empty, so there is no sign-in to refresh and a tick ends in the
  // skip message.
  options.keychain = std::make_shared<keyring::MemoryKeyringStore>();
  options.home = home.path();
  auto state = std::make_shared<AppState>();
  state->auth = std::make_shared<AuthManager>(std::move(options));
  t.app.manage(state);
  // Set before start(), so the new conversation's refresher uses the short period. The setting is
  // not bound to this App, so the last line puts 240 s back for later tests.
  set_zir_refresh_period(20ms);
  CapturedLog log;
  auto c = start(std::make_shared<ScriptedCore>());
  // A second message shows that a failed try did not end the refresher.
  ASSERT_TRUE(wait_until([&] { return log.containing("Skipping ZIR credential refresh: ").size() >= 2; }));
  // Once the registry no longer holds it, the refresher stops trying.
  std::optional<std::string> id = c->conversation_id;
  t.app.runtime().block_on(stop_agent_conversation(t.app, std::move(id)));
  std::this_thread::sleep_for(500ms);  // a tick under way may still log once
  const auto seen = log.containing("Skipping ZIR credential refresh: ").size();
  // 200 ms is ten periods of 20 ms, so a refresher still running would have logged again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.containing("Skipping ZIR credential refresh: ").size(), seen);
  set_zir_refresh_period(240s);
}

TEST(ZirserveBin, OnlyASoundFileBesideTheProgram) {
  test_support::TempFolder dir;
  const auto bin = dir.path() / "zirserve";
  const std::string refusal = "Failed to spawn zirserve: no zirserve beside the application in " + dir.path().string();
  // Folds the outcome into one text: "ok" for the expected path, "elsewhere" for another path, or
  // the error's message.
  const auto reason = [&]() -> std::string {
    try {
      return resolve_zirserve_bin(dir.path()) == bin ? "ok" : "elsewhere";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  EXPECT_EQ(reason(), refusal) << "missing";
  std::filesystem::create_directory(bin);
  // Being there is not enough: a folder of that name gets the same refusal as a missing file.
  EXPECT_EQ(reason(), refusal) << "a folder";
  std::filesystem::remove(bin);
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // mode is changed.
  std::ofstream(bin) << "#!/bin/sh\n";
  struct Case {
    mode_t mode;
    bool sound;
  };
  // What decides is who else may write: 0775 lets the group write and 0757 lets others, and both
  // are refused. chmod sets the exact bits, where creating the file would leave them to the umask.
  for (const Case c : {Case{0755, true}, Case{0700, true}, Case{0775, false}, Case{0757, false}}) {
    ::chmod(bin.c_str(), c.mode);
    EXPECT_EQ(reason(), c.sound ? "ok" : refusal) << std::oct << c.mode;
  }
}

TEST_F(ConversationTest, WithoutTheUiControlServerABuildFailsAfterMakingTheAgentFolder) {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  // An empty state, so the build gets as far as looking for the UI-control server and fails there.
  t.app.manage(std::make_shared<AppState>());
  const auto workspace = ordano::ConversationId::from_string(kWorkspace);
  const auto project = ordano::ConversationId::from_string(kProject);
  try {
    t.app.runtime().block_on(create_agent_conversation(t.app, workspace, project, std::nullopt, true, std::nullopt,
                                                       nullptr));
    ADD_FAILURE() << "built without the UI-control server";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "UI MCP runtime not initialized");
  }
  // The agent's folder is made before that failure and stays. With nobody signed in it lies under
  // "anonymous", then the workspace's id, then the project's.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".quenlor" / "users" / "anonymous" / "agents" / kWorkspace /
                                            kProject));
}

TEST(ViewTimes, OffsetAndFractionOnlyWhenNotZero) {
  using namespace std::chrono;
  const sys_seconds whole = sys_days{year{2025} / 3 / 1} + hours{10};
  EXPECT_EQ(view_time_text(whole), "2025-03-01T10:00:00+00:00");
  // Half a second is written with three digits, ".500"; a whole second has no fraction at all.
  EXPECT_EQ(view_time_text(whole + milliseconds{500}), "2025-03-01T10:00:00.500+00:00");
  // The debug text is the kind's name with the quoted message, and the message already carries its
  // own "unsupported operation: " prefix.
  EXPECT_EQ(ordano_err_debug(ordano::OrdanoErr::unsupported_operation("no")),
            "UnsupportedOperation(\"unsupported operation: no\")");
}

}  // namespace
}  // namespace quenlor::app
