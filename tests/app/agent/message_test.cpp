// Sending a user message: the conversation it goes to, the cap on running
// conversations, its text and metadata, the view's state asked for before
// it, and the broker services read beside it; over a scripted agent core.
#include <latch>
#include <regex>

#include "app/account/auth_manager.h"
#include "app/agent/app_state_snapshot.h"
#include "app/shell/state/app_state.h"
#include "common/async/blocking_pool.h"
#include "common/keyring/keyring.h"
#include "common/process/process.h"
#include "conversation_fixture.h"
#include "support/captured_log.h"
#include "support/temp_folder.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace quenlor::app {
namespace {

using namespace agent_testing;

// The view: records what is emitted and answers each "collect-app-state"
// with the replies given (each after its delay), from a thread of its own.
class AnsweringView final : public ViewSink {
 public:
  // The delay runs from the moment the request is delivered. Replies wait side by side on separate
  // threads, so their delays do not add up.
  struct Reply {
    std::string json;
    std::chrono::milliseconds after{0};
  };
  AnsweringView(App& app, std::shared_ptr<app_testing::RecordingSink> record) : app_(app), record_(std::move(record)) {}
  // The threads use this object, and destroying a std::thread that is still joinable ends the
  // process, so they are joined first.
  ~AnsweringView() override { join(); }

  // The list is kept for every later request until it is replaced. Threads already started hold
  // copies of their replies and are not affected.
  void answer_with(std::vector<Reply> replies) {
    std::lock_guard held(mutex_);
    replies_ = std::move(replies);
  }
  void join() {
    // The threads are taken out under the mutex and joined without it, so deliver is not blocked
    // during the wait. A second call finds an empty list and returns at once.
    std::vector<std::thread> threads;
    {
      std::lock_guard held(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }
  std::optional<std::string> deliver(std::string_view event, const JsonValue& payload) override {
    // Recording comes first, and a refusal is passed on before any reply thread starts.
    if (auto refused = record_->deliver(event, payload)) return refused;
    if (event != kCollectAppStateEvent || !payload.is_string()) return std::nullopt;
    std::lock_guard held(mutex_);
    for (const auto& reply : replies_) {
      // The payload of the request is the name of the event to answer on. Name and reply are
      // captured by value, since payload is the caller's and replies_ may be replaced while the
      // thread sleeps.
      threads_.emplace_back([this, name = payload.get<std::string>(), reply] {
        std::this_thread::sleep_for(reply.after);
        app_.deliver_view_event(name, reply.json);
      });
    }
    return std::nullopt;
  }

 private:
  App& app_;
  std::shared_ptr<app_testing::RecordingSink> record_;
  // Guards replies_ and threads_, which deliver uses and the test's thread changes through
  // answer_with and join.
  std::mutex mutex_;
  std::vector<Reply> replies_;
  std::vector<std::thread> threads_;
};

// Both keys are present although empty, because a reply without "workbench" fails to parse.
constexpr const char* kEmptyView = R"({"veskoBook":{},"workbench":{}})";
constexpr const char* kPlanView =
    R"({"veskoBook":{"activeDocId":"doc-1","activeDocTitle":"Plan","focusedSectionId":"s2","focusedSectionHeadingLevel":2,)"
    R"("focusedSectionHeadingText":"Risk"},"workbench":{"activeTabId":"t1","activeTabComponent":"zir-analysis"}})";

// Equal to kPlanView apart from "layout", so a test can show that this field alone does not count
// as a change.
constexpr const char* kPlanViewWithLayout =
    R"({"veskoBook":{"activeDocId":"doc-1","activeDocTitle":"Plan","focusedSectionId":"s2","focusedSectionHeadingLevel":2,)"
    R"("focusedSectionHeadingText":"Risk"},"workbench":{"activeTabId":"t1","activeTabComponent":"zir-analysis",)"
    R"("layout":{"split":[1,2]}}})";

// Returns once every thread of `pool` has ended the calls it took before:
// each takes one more, and none of those ends before all have started.
void drain(async::BlockingPool& pool) {
  // With four threads, four tasks are posted. The first three to start block on running until the
  // fourth arrives, so no thread can take two, and each must have finished its earlier call to
  // take one. Calling this from one of the pool's own threads would hang, as that thread could not
  // take its task.
  const auto threads = static_cast<std::ptrdiff_t>(pool.size());
  std::latch running(threads);
  std::latch finished(threads);
  for (std::ptrdiff_t i = 0; i < threads; ++i) {
    boost::asio::post(pool.executor(), [&running, &finished] {
      running.arrive_and_wait();
      finished.count_down();
    });
  }
  finished.wait();
}

struct MessageTest : ConversationTest {
  test_support::TempFolder home;
  async::BlockingPool pool{1};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  // Wraps the recording sink, so what the application emits can still be looked up in t.sink.
  std::shared_ptr<AnsweringView> view = std::make_shared<AnsweringView>(t.app, t.sink);

  void SetUp() override {
    // Signed out: the turn still goes, after a warning.
    AuthManager::Options options;
    // The keychain lives in memory and starts empty, and the home is a temporary folder, so no
    // account of the machine running the tests is picked up.
    options.settings = AccountSettings::from_environment();
    options.pool = &pool;
    options.keychain = std::make_shared<keyring::MemoryKeyringStore>();
    options.home = home.path();
    state->auth = std::make_shared<AuthManager>(std::move(options));
    t.app.manage(state);
    t.app.set_view_sink(view);
  }
  void TearDown() override {
    // Reply threads call into t.app, so they must have ended before the base fixture is taken
    // down.
    view->join();
    ConversationTest::TearDown();
  }
  JsonValue send_args(JsonValue request) { return JsonValue{{"request", std::move(request)}}; }
  // The text inputs the core was given, in order.
  std::vector<ordano::UserInput::Text> turns(ScriptedCore& core) {
    // Other kinds of operation are skipped. An input whose first item is missing or is not text
    // throws, which fails the test.
    std::vector<ordano::UserInput::Text> out;
    for (const auto& op : core.ops()) {
      if (const auto* input = std::get_if<ordano::Op::UserInput>(&op.value)) {
        out.push_back(std::get<ordano::UserInput::Text>(input->items.at(0).value));
      }
    }
    return out;
  }
};

TEST_F(MessageTest, AMessageGoesToTheNamedOrTheForegroundConversation) {
  view->answer_with({{kEmptyView}});
  // No conversation has been started, so there is no foreground one to take the message.
  EXPECT_EQ(t.error("send_agent_message", send_args({{"message", "hi"}})), "No active conversation");
  auto core = std::make_shared<ScriptedCore>();
  reply_with(*core, "ok");
  auto c = start(core);
  EXPECT_EQ(t.error("send_agent_message", send_args({{"message", "hi"}, {"conversationId", "nope"}})),
            "No active conversation")
      << "an unknown id does not fall back";
  CapturedLog log;
  // An id of blanks counts as not given and selects the foreground conversation. The next call
  // shows that a real id is trimmed before it is looked up.
  EXPECT_TRUE(t.ok("send_agent_message", send_args({{"message", "hi"}, {"conversationId", "   "}})).is_null());
  EXPECT_TRUE(log.has("Unable to refresh Quenlor auth context: "));
  EXPECT_TRUE(t.ok("send_agent_message", send_args({{"message", "again"}, {"conversationId", " " + c->conversation_id}}))
                  .is_null());
  // Both inputs must have reached the core and the conversation be idle before its activity is
  // read.
  ASSERT_TRUE(wait_until([&] { return core->user_inputs() == 2 && idle(c); }));
  EXPECT_EQ(c->activity().last_prompt, "again");
}

TEST_F(MessageTest, RequestsDecodeBeforeAnythingRuns) {
  // This test starts no conversation. A request that decodes therefore ends in "No active
  // conversation", and any other error shows that decoding comes before the lookup.
  const std::string prefix = "invalid args `request` for command `send_agent_message`: ";
  struct Case {
    JsonValue request;
    std::string error;
  };
  // A request may also be an array of fields in order. ["hi"] decodes with the rest left out,
  // while a sixth element is too many.
  const std::vector<Case> cases = {
      {JsonValue::object(), prefix + "missing field `message`"},
      {JsonValue{{"message", "hi"}, {"uriAnnotations", nullptr}}, prefix + "invalid type: null, expected a sequence"},
      {JsonValue::array({"hi"}), "No active conversation"},
      {JsonValue::parse(R"(["hi",null,null,[],[],"extra"])"), prefix + "invalid length"},
      {JsonValue::parse(R"({"message":"hi","uriAnnotations":[{"uri":"u","displayName":"d","uriType":"t",)"
                        R"("startOffset":-1,"endOffset":0}]})"),
       prefix + "invalid value"},
  };
  for (const auto& c : cases) {
    const std::string error = t.error("send_agent_message", send_args(c.request));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.request.dump() << " -> " << error;
  }
}

TEST_F(MessageTest, TheTurnCarriesThePromptUnchangedWithItsLengthAndAnnotations) {
  // The view gives the same state each time. The first message uses up the change, so the texts of
  // the cases below must equal their prompts.
  view->answer_with({{kEmptyView}});
  auto core = std::make_shared<ScriptedCore>();
  reply_with(*core, "ok");
  auto c = start(core);
  // The first message of a conversation carries the application state.
  ASSERT_TRUE(t.ok("send_agent_message", send_args({{"message", "first"}})).is_null());
  const auto annotation = [](const char* uri, const char* name) {
    return JsonValue{{"uri", uri}, {"displayName", name}, {"uriType", "file"}, {"startOffset", 0}, {"endOffset", 1}};
  };
  // What the core should receive for one request; raw_length is the expected raw_prompt_length.
  struct Case {
    JsonValue request;
    std::uint64_t raw_length;
    std::vector<std::string> names;  // the annotations' display names
    std::optional<std::string> client_id;
  };
  // The length counts characters, not bytes: the two bytes C3 A9 give 1, and blanks count too. A
  // length in the metadata wins over the counted one, so "hi" is sent with 9. Of two annotations
  // with the same uri the later stays, in its own place: u, v, u gives "v", "new". An annotation
  // list in the metadata replaces the request's, even when it is empty.
  const std::vector<Case> cases = {
      {{{"message", "hi"}}, 2, {}, std::nullopt},
      {{{"message", "\xC3\xA9"}}, 1, {}, std::nullopt},
      {{{"message", "   "}}, 3, {}, std::nullopt},
      {{{"message", "hi"}, {"metadata", {{"rawPromptLength", 9}, {"clientMessageId", "m-1"}}}}, 9, {}, "m-1"},
      {{{"message", "hi"},
        {"uriAnnotations", JsonValue::array({annotation("u", "old"), annotation("v", "v"), annotation("u", "new")})}},
       2,
       {"v", "new"},
       std::nullopt},
      {{{"message", "hi"},
        {"uriAnnotations", JsonValue::array({annotation("u", "given")})},
        {"metadata", {{"uriAnnotations", JsonValue::array()}}}},
       2,
       {},
       std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(t.ok("send_agent_message", send_args(cases[i].request)).is_null());
    // After case i the core has had the first message and i + 1 cases, so i + 2 inputs.
    ASSERT_TRUE(wait_until([&] { return turns(*core).size() == i + 2; }));
    const auto turn = turns(*core).back();
    EXPECT_EQ(turn.text, cases[i].request["message"].get<std::string>()) << "nothing changed: the prompt alone";
    ASSERT_TRUE(turn.metadata);
    EXPECT_EQ(turn.metadata->raw_prompt_length, cases[i].raw_length) << cases[i].request.dump();
    EXPECT_EQ(turn.metadata->client_message_id, cases[i].client_id);
    std::vector<std::string> names;
    for (const auto& a : turn.metadata->uri_annotations.value_or(std::vector<ordano::UriAnnotation>{})) {
      names.push_back(a.display_name);
    }
    EXPECT_EQ(names, cases[i].names) << cases[i].request.dump();
    // The loop above reads an absent list as empty, so this check is needed to tell the two apart.
    EXPECT_FALSE(turn.metadata->uri_annotations && turn.metadata->uri_annotations->empty()) << "absent when empty";
  }
}

TEST_F(MessageTest, TheViewsStateGoesWithTheTurnOnlyWhenItChanged) {
  auto core = std::make_shared<ScriptedCore>();
  reply_with(*core, "ok");
  auto c = start(core);
  // Waits until the core has exactly one input more than before, so the turn returned belongs to
  // this message and not to an earlier one.
  const auto send = [&](const std::string& message) {
    const std::size_t before = turns(*core).size();
    EXPECT_TRUE(t.ok("send_agent_message", send_args({{"message", message}})).is_null());
    EXPECT_TRUE(wait_until([&] { return turns(*core).size() == before + 1; }));
    return turns(*core).back();
  };
  // The text expected for kPlanView: heading level 2 and the text "Risk" become `h2:Risk`. Both
  // links read as not connected because the state holds no broker processes.
  const std::string plan_lines =
      "**Vesko Book:** Document `Plan` (`doc-1`) is open, focused on section `h2:Risk` (`s2`)\n\n"
      "**Workbench:** Tab `t1` (zir-analysis) is active\n\n**twslink:** Not connected\n\n**futulink:** Not connected";
  // The section is a template marker followed by its variables as JSON, which also escapes the
  // line breaks in the text.
  const auto section = [](const std::string& lines) {
    nlohmann::ordered_json variables = nlohmann::ordered_json::object();
    variables["app_state_lines"] = lines;
    return "@@quenlor-template:agent/app_state_metadata " + variables.dump();
  };
  // The open document and its focused section each become an annotation with both offsets 0,
  // though the request itself gives none.
  const std::vector<ordano::UriAnnotation> marks = {{"doc-1", "Plan", "doc", 0, 0, std::nullopt},
                                                    {"s2", "h2:Risk", "heading", 0, 0, std::nullopt}};

  view->answer_with({{kPlanView}});
  auto turn = send("hi");
  // The section follows the prompt after a blank line.
  EXPECT_EQ(turn.text, "hi\n\n" + section(plan_lines));
  EXPECT_EQ(turn.metadata->uri_annotations, marks);
  // Unchanged: no section, the annotations again.
  turn = send("again");
  EXPECT_EQ(turn.text, "again");
  EXPECT_EQ(turn.metadata->uri_annotations, marks);
  // Only the layout changed: no change.
  view->answer_with({{kPlanViewWithLayout}});
  EXPECT_EQ(send("layout").text, "layout");
  // A view that does not answer counts as a change: the section without the book.
  view->answer_with({});
  CapturedLog log;
  const auto began = std::chrono::steady_clock::now();
  turn = send("silent");
  // Without a reply the command waits for the collection to time out and then still sends the
  // turn. The bound checks that it did wait.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 450ms);
  EXPECT_EQ(turn.text, "silent\n\n" + section("**twslink:** Not connected\n\n**futulink:** Not connected"));
  // The annotations come from the view's reply, so without one they are absent too.
  EXPECT_FALSE(turn.metadata->uri_annotations);
  EXPECT_EQ(log.containing("Frontend state collection timed out").size(), 1u);
}

TEST_F(MessageTest, TheViewIsAskedOnceAndTheFirstGoodReplyWins) {
  // Calls the collection directly, which gives the test its result, its duration and its
  // exceptions without a message being sent.
  const auto collect = [&] { return t.app.runtime().block_on(collect_frontend_state(t.app)); };
  const FrontendStateResponse plan = read_frontend_state(kPlanView);
  struct Case {
    const char* what;
    std::vector<AnsweringView::Reply> replies;
    bool planned;                        // the result is the plan, else the empty response
    std::vector<std::string> warnings;   // in order
    std::chrono::milliseconds at_least;  // the wait
    std::chrono::milliseconds at_most;
  };
  // The bounds tell the ways of ending apart. A bad reply gives up within 400 ms instead of
  // waiting for the time-out, and the late case has to end by 690 ms, before its reply at 700 ms
  // arrives.
  const std::vector<Case> cases = {
      {"an answer", {{kPlanView}}, true, {}, 0ms, 400ms},
      {"two answers: the first", {{kPlanView}, {kEmptyView, 100ms}}, true, {}, 0ms, 400ms},
      {"a bad answer ends the wait at once",
       {{R"({"veskoBook":{}})"}},
       false,
       {"Failed to parse frontend state response: missing field `workbench`", "Frontend state channel closed unexpectedly"},
       0ms,
       400ms},
      {"no answer", {}, false, {"Frontend state collection timed out"}, 450ms, 2000ms},
      {"a late answer", {{kPlanView, 700ms}}, false, {"Frontend state collection timed out"}, 450ms, 690ms},
  };
  for (const auto& c : cases) {
    view->answer_with(c.replies);
    // Requests are counted per case, so those of the previous one are cleared.
    t.sink->clear();
    CapturedLog log(log::Level::warn);
    const auto began = std::chrono::steady_clock::now();
    const FrontendStateResponse got = collect();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(got, c.planned ? plan : FrontendStateResponse{}) << c.what;
    EXPECT_GE(took, c.at_least) << c.what;
    EXPECT_LE(took, c.at_most) << c.what;
    std::vector<std::string> warnings;
    for (const auto& line : log.lines) {
      // Each line is cut to start at the matched text, which drops whatever the logger put before
      // it. The break keeps a line from being counted twice.
      for (const auto& wanted : {"Frontend state", "Failed to parse frontend"}) {
        if (line.find(wanted) != std::string::npos) {
          warnings.push_back(line.substr(line.find(wanted)));
          break;
        }
      }
    }
    EXPECT_EQ(warnings, c.warnings) << c.what;
    const auto asked = t.sink->named(std::string(kCollectAppStateEvent));
    ASSERT_EQ(asked.size(), 1u) << c.what;
    // The payload names the event to reply on and ends in a version 4 UUID: the third group starts
    // with 4 and the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(asked[0].payload.get<std::string>(),
                                 std::regex("app-state-response-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}")))
        << asked[0].payload.dump();
    // Lets a reply that is still sleeping, such as the one at 700 ms, be delivered before the next
    // case starts to wait.
    view->join();
  }
  // A view that cannot be asked is an error, unlike one that does not answer: the call throws,
  // with the sink's reason at the end of the message.
  t.sink->refuse(true);
  try {
    (void)collect();
    ADD_FAILURE() << "asked a view that refused";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to emit state collection request: the window is gone");
  }
  t.sink->refuse(false);
}

TEST_F(MessageTest, FourBusyConversationsHoldBackAnIdleOne) {
  view->answer_with({{kEmptyView}});
  std::vector<SharedConversation> busy;
  for (int i = 0; i < 4; ++i) {
    auto stuck = std::make_shared<ScriptedCore>();
    // The task starts and never ends, so each of the four conversations stays busy.
    stuck->react = [](const ordano::Op& op, const std::string& id, ScriptedCore& core) {
      if (std::holds_alternative<ordano::Op::UserInput>(op.value)) {
        core.push(Event{id, EventMsg{ordano::TaskStartedEvent{}}});
      }
    };
    busy.push_back(start(stuck, false));
    send(busy.back(), "hold");
  }
  auto idle_one = start(std::make_shared<ScriptedCore>());
  // The limit counts running conversations, so even an idle one addressed by its id is refused
  // when four are busy.
  EXPECT_EQ(t.error("send_agent_message", send_args({{"message", "hi"}, {"conversationId", idle_one->conversation_id}})),
            "4 agent conversations are already running. Wait for one to finish or stop it, then send again.");
  EXPECT_EQ(idle_one->activity().last_prompt, std::nullopt) << "nothing remembered of a refused message";
  // Queuing to one of the four adds no running conversation.
  EXPECT_TRUE(t.ok("send_agent_message", send_args({{"message", "more"}, {"conversationId", busy[0]->conversation_id}}))
                  .is_null());
  // The two pending turns are "hold" and "more": the second waits behind the first.
  EXPECT_EQ(busy[0]->pending_turns.load(), 2u);
}

TEST_F(MessageTest, TheBrokerServicesAsTheApplicationStateHoldsThem) {
  const auto service_state = [&] { return t.app.runtime().block_on(collect_service_state(t.app, *state)); };
  // Starts a real process that runs for 30 seconds, longer than the checks need, so it counts as
  // running until its slot is emptied.
  const auto running = [] {
    process::SpawnRequest request;
    request.program = "/bin/sleep";
    request.args = {"30"};
    return process::spawn(request);
  };
  // Replaces the content of one slot of the state under that slot's lock. The type of value is
  // deduced, so callers spell out the std::optional.
  const auto put = [&](auto& slot, auto value) {
    t.app.runtime().block_on([&]() -> boost::asio::awaitable<void> {
      auto held = co_await slot.lock();
      *held = std::move(value);
    }());
  };
  // With nothing stored, the result equals a default-constructed ServiceState.
  ServiceState none;
  EXPECT_EQ(service_state(), none);
  // Bridge ports stored, the processes running, no TWS provider.
  put(state->tws_child, std::optional<process::Child>(running()));
  put(state->tws_host, std::optional<std::string>("gw"));
  put(state->tws_pub_port, std::optional<std::uint16_t>(5555));
  put(state->tws_cmd_port, std::optional<std::uint16_t>(5556));
  put(state->futu_child, std::optional<process::Child>(running()));
  put(state->futu_host, std::optional<std::string>("opend"));
  put(state->futu_opend_port, std::optional<std::uint16_t>(11111));
  put(state->futu_pub_port, std::optional<std::uint16_t>(6000));
  put(state->futu_cmd_port, std::optional<std::uint16_t>(6000));
  ServiceState got = service_state();
  // The host is reported even while disconnected, but the stored ports 5555 and 5556 are not.
  EXPECT_EQ(got.tws, (TwsServiceState{"disconnected", "gw", std::nullopt, std::nullopt, std::nullopt, std::nullopt}))
      << "no bridge without a connected provider";
  // The process is running and both ports are set, yet a bridge needs two different ports and here
  // both are 6000.
  EXPECT_EQ(got.futu_status, "disconnected") << "equal bridge ports";
  EXPECT_EQ(got.futu_host, "opend");
  // The port shown is the OpenD one, not either of the bridge ports.
  EXPECT_EQ(got.futu_port, 11111);
  put(state->futu_cmd_port, std::optional<std::uint16_t>(6001));
  // With 6000 and 6001 the ports differ, and the status changes without the process being
  // restarted.
  EXPECT_EQ(service_state().futu_status, "connected");
  put(state->futu_pub_port, std::optional<std::uint16_t>(0));
  EXPECT_EQ(service_state().futu_status, "disconnected") << "a port of 0";
  // A provider that has never connected is asked on the blocking pool; the
  // call it is handed holds a copy of the provider, given up exactly once.
  auto provider = std::make_shared<zir::TWSDataProvider>(home.path() / "cache");
  put(state->tws_provider, provider);
  EXPECT_EQ(service_state().tws.status, "disconnected");
  // The status can come back while the call on the pool still holds its copy of the provider.
  // Draining lets that call end first, so the count below does not depend on timing.
  drain(t.app.runtime().blocking());
  // A count of 3 would mean that a copy was kept, and 1 that one was released twice.
  EXPECT_EQ(provider.use_count(), 2) << "held by the test and the state only";
  // Dropped, each child is killed with its group.
  put(state->tws_child, std::optional<process::Child>());
  put(state->futu_child, std::optional<process::Child>());
}

}  // namespace
}  // namespace quenlor::app
