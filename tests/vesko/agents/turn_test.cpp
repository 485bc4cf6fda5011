// One agent turn: the view-event mapping of all 54 event kinds, the output
// fold, the attempt's filter and ending over a scripted conversation, the
// retrying wrapper, interruption and the steer rule.
#include <chrono>
#include <deque>
#include <map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "common/async/channel.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "ordano/common/ordano_err.h"
#include "vesko/agents/turn.h"
#include "vesko/agents/turn_events.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace codec = quenlor::codec;
using ordano::Event;
using ordano::EventMsg;

// A bridge that performs nothing and writes down what it was asked to do. `effects` is one log
// across all methods, so tests can check the order of calls of different kinds; `emitted` and
// `runs` keep the full values for tests that look inside them.
struct Recorder final : TurnEventBridge {
  std::vector<std::pair<std::string, codec::JsonValue>> emitted;
  std::vector<std::string> effects;  // every call in order, "emit:NAME" included
  std::vector<ZirRunRecord> runs;
  // The name arrives as a view and is copied into a string, since the recorder keeps it beyond the
  // call.
  void emit(std::string_view name, codec::JsonValue payload) override {
    emitted.emplace_back(std::string(name), std::move(payload));
    effects.push_back("emit:" + std::string(name));
  }
  void set_status(AgentSessionStatus s) override { effects.push_back("status:" + std::string(agent_session_status_name(s))); }
  void activity(bool begin) override { effects.push_back(begin ? "activity:begin" : "activity:end"); }
  void track_approval(const std::string& sub, const std::string& call) override {
    effects.push_back("approval:" + sub + "/" + call);
  }
  void track_symbol(const std::string& symbol) override { effects.push_back("symbol:" + symbol); }
  void record_zir_run(ZirRunRecord run) override {
    // The log entry is built first, because the next line moves the record away.
    effects.push_back("run:" + run.tool + ":" + run.script_ref);
    runs.push_back(std::move(run));
  }
  void record_created_document(const ordano::McpToolCallEndEvent& end) override {
    effects.push_back("document:" + end.call_id);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : emitted) out.push_back(name);
    return out;
  }
};

// Builds a message holding the I-th alternative of the event variant with default contents. The
// variant type is taken from the `value` member, so it need not be spelled out here.
template <std::size_t I>
EventMsg default_of_kind() {
  using Variant = decltype(EventMsg{}.value);
  return EventMsg{Variant(std::in_place_index<I>)};
}

// The pack expands in index order, so each message's position in the vector equals its variant
// index.
template <std::size_t... I>
std::vector<EventMsg> every_kind(std::index_sequence<I...>) {
  return {default_of_kind<I>()...};
}

TEST(TurnEventMappingTest, EveryKindHasItsViewEvent) {
  // "" logged or silent; otherwise what the view receives, in order.
  const std::map<std::string_view, std::vector<std::string>> expected = {
      {"error", {"ordano_error"}},
      {"task_started", {"ordano_task_started"}},
      {"task_complete", {"ordano_task_complete"}},
      {"token_count", {"ordano_token_count"}},
      {"agent_reasoning", {"ordano_agent_reasoning"}},
      {"agent_reasoning_raw_content", {"ordano_agent_reasoning_raw"}},
      {"agent_reasoning_section_break", {"ordano_agent_reasoning_section"}},
      {"session_configured", {"ordano_session_configured"}},
      {"mcp_tool_call_begin", {"ordano_mcp_tool_call_begin"}},
      {"mcp_tool_call_progress", {"ordano_mcp_tool_call_progress"}},
      {"mcp_tool_call_end", {"ordano_mcp_tool_call_end"}},
      {"exec_command_begin", {"ordano_exec_command_begin"}},
      {"exec_command_output_delta", {"ordano_exec_output_delta"}},
      {"exec_command_end", {"ordano_exec_command_end"}},
      {"exec_approval_request", {"ordano_exec_approval_request"}},
      {"apply_patch_approval_request", {"ordano_apply_patch_approval_request"}},
      {"background_event", {"ordano_background_event"}},
      {"stream_error", {"ordano_stream_error"}},
      {"patch_apply_begin", {"ordano_patch_apply_begin"}},
      {"patch_apply_end", {"ordano_patch_apply_end"}},
      {"turn_diff", {"ordano_turn_diff"}},
      {"plan_update", {"ordano_plan_update"}},
      {"turn_aborted", {"ordano_task_complete"}},
      {"agent_message_content_delta", {"ordano_agent_message_delta"}},
      {"reasoning_content_delta", {"ordano_agent_reasoning_delta"}},
      {"reasoning_raw_content_delta", {"ordano_agent_reasoning_raw_delta", "ordano_agent_reasoning_delta"}},
  };
  // Kinds in neither this set nor the table above must be mapped to some action other than Silent,
  // although they reach the view just as little.
  const std::set<std::string_view> silent = {"agent_message", "agent_message_delta", "agent_reasoning_delta",
                                             "agent_reasoning_raw_content_delta", "item_completed"};
  const auto kinds = every_kind(std::make_index_sequence<ordano::kEventKindCount>());
  // Adding an event kind breaks this check, which is the reminder to extend the tables above.
  ASSERT_EQ(kinds.size(), 54u);
  std::size_t emitting = 0;
  for (const auto& msg : kinds) {
    SCOPED_TRACE(std::string(msg.tag()));
    Recorder bridge;
    handle_turn_event(Event{"0", msg}, bridge);
    const auto it = expected.find(msg.tag());
    if (it == expected.end()) {
      EXPECT_TRUE(bridge.effects.empty());
      // The mapping is looked up by variant index, not by tag, so the order of the variant's
      // alternatives matters to it.
      const auto mapping = turn_event_mapping(msg.value.index());
      if (msg.tag() == "user_message") continue;  // emitted when its metadata says so (below)
      EXPECT_EQ(mapping.action == TurnEventMapping::Action::Silent, silent.count(msg.tag()) == 1);
      continue;
    }
    ++emitting;
    EXPECT_EQ(bridge.names(), it->second);
  }
  // Catches a table entry whose tag matches no kind; the loop alone would never visit it.
  EXPECT_EQ(emitting, expected.size());
}

TEST(TurnEventMappingTest, SideEffectsComeInOrderAroundTheEmit) {
  struct Case {
    EventMsg msg;
    std::vector<std::string> effects;
  };
  // Only the call ids are set. The other half of the approval key comes from the id of the event
  // wrapped around the message.
  ordano::ExecApprovalRequestEvent exec;
  exec.call_id = "c1";
  ordano::ApplyPatchApprovalRequestEvent patch;
  patch.call_id = "c2";
  // An approval is tracked before the view hears of it, so it is already known when the view is
  // told. Status and activity changes follow the emit. An aborted turn produces the same effects
  // as a completed one.
  const std::vector<Case> cases = {
      {EventMsg{ordano::ErrorEvent{"boom", std::nullopt}}, {"emit:ordano_error", "status:error"}},
      {EventMsg{ordano::TaskStartedEvent{}}, {"emit:ordano_task_started", "status:working", "activity:begin"}},
      {EventMsg{ordano::TaskCompleteEvent{}}, {"emit:ordano_task_complete", "activity:end"}},
      {EventMsg{ordano::TurnAbortedEvent{}}, {"emit:ordano_task_complete", "activity:end"}},
      {EventMsg{exec}, {"approval:s9/c1", "emit:ordano_exec_approval_request", "status:waiting_approval"}},
      {EventMsg{patch}, {"approval:s9/c2", "emit:ordano_apply_patch_approval_request", "status:waiting_approval"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.msg.tag()));
    Recorder bridge;
    // The event id "s9" is the first part of the expected approval keys, as in "s9/c1".
    handle_turn_event(Event{"s9", c.msg}, bridge);
    EXPECT_EQ(bridge.effects, c.effects);
  }
}

TEST(TurnEventMappingTest, DeltasCarryTheDeltaObject) {
  ordano::AgentMessageContentDeltaEvent delta;
  delta.item_id = "m1";
  delta.delta = "Hi";
  Recorder bridge;
  handle_turn_event(Event{"0", EventMsg{delta}}, bridge);
  ASSERT_EQ(bridge.emitted.size(), 1u);
  // The view gets a small object with the item id under both "id" and "item_id". Comparing the
  // dumped text also pins the order of the keys.
  EXPECT_EQ(bridge.emitted[0].second.dump(), R"({"id":"m1","item_id":"m1","delta":"Hi"})");

  ordano::ReasoningRawContentDeltaEvent raw;
  raw.item_id = "r1";
  raw.delta = "th";
  Recorder second;
  handle_turn_event(Event{"0", EventMsg{raw}}, second);
  ASSERT_EQ(second.emitted.size(), 2u);
  // A raw reasoning delta is sent twice: first as the whole event under its own name, then as the
  // small delta object under the plain reasoning name.
  EXPECT_EQ(second.emitted[0].second, codec::to_json_value(raw));
  EXPECT_EQ(second.emitted[1].second.dump(), R"({"id":"r1","item_id":"r1","delta":"th"})");
}

TEST(TurnEventMappingTest, UserMessagesNeedTheirPromptLengthTickersOnlyMetadata) {
  // Of the three annotations only this one should be tracked: `unnamed` is a ticker with empty
  // text, and `other` has text but is a document.
  ordano::UriAnnotation ticker{"u", "AAPL", "ticker", 0, 4, std::nullopt};
  ordano::UriAnnotation unnamed{"u", "", "ticker", 0, 4, std::nullopt};
  ordano::UriAnnotation other{"u", "Doc", "document", 0, 4, std::nullopt};
  ordano::UserMessageEvent none;
  none.message = "hi";
  ordano::UserMessageEvent tickers_only = none;
  // The metadata lacks a prompt length, so the ticker is tracked but the message is not sent to
  // the view.
  tickers_only.metadata = ordano::ContentMetadata{std::vector{ticker, unnamed, other}, std::nullopt, std::nullopt};
  ordano::UserMessageEvent shown = tickers_only;
  // A prompt length is what lets the message through to the view; the symbol is still tracked
  // first.
  shown.metadata->raw_prompt_length = 2;
  struct Case {
    ordano::UserMessageEvent msg;
    std::vector<std::string> effects;
  };
  for (const auto& c : std::vector<Case>{{none, {}},
                                        {tickers_only, {"symbol:AAPL"}},
                                        {shown, {"symbol:AAPL", "emit:ordano_user_message"}}}) {
    Recorder bridge;
    handle_turn_event(Event{"0", EventMsg{c.msg}}, bridge);
    EXPECT_EQ(bridge.effects, c.effects);
  }
}

// Builds the end of a tool call in one of two shapes: with `failed` the result holds an error
// string, otherwise a tool result whose `is_error` may be absent, false or true. Absent `args`
// leave the invocation without arguments.
ordano::McpToolCallEndEvent tool_end(std::string server, std::string tool, std::optional<std::string> args,
                                     std::optional<bool> is_error, bool failed = false) {
  ordano::McpToolCallEndEvent end;
  end.call_id = "call-1";
  end.invocation.server = std::move(server);
  end.invocation.tool = std::move(tool);
  if (args) end.invocation.arguments = codec::JsonData::parse(*args);
  if (failed) {
    end.result.value = std::string("tool server gone");
  } else {
    ordano::mcp::CallToolResult result;
    result.is_error = is_error;
    result.structured_content = codec::JsonData::parse(R"({"sharpe":1.5})");
    end.result.value = std::move(result);
  }
  return end;
}

TEST(TurnEventMappingTest, ToolCallEndsRecordRunsOnlyForSuccessfulZirCalls) {
  struct Case {
    ordano::McpToolCallEndEvent end;
    std::vector<std::string> effects;
  };
  // A run is recorded only if the server is "zir", the tool is one of the three run tools, and the
  // result neither failed nor has is_error set to true. An absent is_error counts as success. The
  // script reference is taken only from a string, so 7 gives an empty one. The document call and
  // the emit happen in all of these cases.
  const std::vector<Case> cases = {
      {tool_end("zir", "zir_backtest", std::nullopt, std::nullopt),
       {"run:zir_backtest:", "document:call-1", "emit:ordano_mcp_tool_call_end"}},
      {tool_end("zir", "zir_scan", R"({"script":"ws/a.zir"})", false),
       {"run:zir_scan:ws/a.zir", "document:call-1", "emit:ordano_mcp_tool_call_end"}},
      {tool_end("zir", "zir_analyze", R"({"script":7})", std::nullopt),
       {"run:zir_analyze:", "document:call-1", "emit:ordano_mcp_tool_call_end"}},
      {tool_end("zir", "zir_backtest", std::nullopt, true), {"document:call-1", "emit:ordano_mcp_tool_call_end"}},
      {tool_end("zir", "zir_backtest", std::nullopt, std::nullopt, true),
       {"document:call-1", "emit:ordano_mcp_tool_call_end"}},
      {tool_end("other", "zir_backtest", std::nullopt, std::nullopt),
       {"document:call-1", "emit:ordano_mcp_tool_call_end"}},
      {tool_end("zir", "zir_format", std::nullopt, std::nullopt), {"document:call-1", "emit:ordano_mcp_tool_call_end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end.invocation.tool);
    Recorder bridge;
    handle_turn_event(Event{"0", EventMsg{c.end}}, bridge);
    EXPECT_EQ(bridge.effects, c.effects);
  }
  Recorder bridge;
  // The first case is run again to look at the record itself and not just at its log line.
  handle_turn_event(Event{"0", EventMsg{cases[0].end}}, bridge);
  ASSERT_EQ(bridge.runs.size(), 1u);
  // A call without arguments is recorded with an empty object, so readers of the record always
  // find JSON there.
  EXPECT_EQ(bridge.runs[0].arguments.text(), "{}");
  ASSERT_TRUE(bridge.runs[0].result);
  EXPECT_EQ(bridge.runs[0].result->text(), R"({"sharpe":1.5})");
  EXPECT_EQ(zir_run_kind_name(bridge.runs[0].kind), "backtest");
}

TEST(ToolResultJsonTest, StructuredContentElseTheTextsJson) {
  // With no structured content, the text item is itself parsed as JSON and returned.
  EXPECT_EQ(parse_tool_result_json(codec::JsonValue::parse(R"({"content":[{"type":"text","text":"[1,2]"}]})"))->text(),
            "[1,2]");
  // Text that is not JSON and an empty content list both give an empty optional; neither throws.
  EXPECT_FALSE(parse_tool_result_json(codec::JsonValue::parse(R"({"content":[{"type":"text","text":"not json"}]})")));
  EXPECT_FALSE(parse_tool_result_json(codec::JsonValue::parse(R"({"content":[]})")));
}

// --- the output fold -------------------------------------------------------

Event ev(std::string id, EventMsg msg) { return Event{std::move(id), std::move(msg)}; }

// All deltas share the item id "m", so they belong to one message.
EventMsg delta_msg(std::string text) {
  ordano::AgentMessageContentDeltaEvent d;
  d.item_id = "m";
  d.delta = std::move(text);
  return EventMsg{d};
}

// Wraps the text as output of the assistant role, the form in which a finished answer arrives as a
// raw response item.
ordano::RawResponseItemEvent assistant_item(std::string text) {
  ordano::ResponseItem::Message message;
  message.role = "assistant";
  message.content.push_back(ordano::ContentItem{ordano::ContentItem::OutputText{std::move(text)}});
  return ordano::RawResponseItemEvent{ordano::ResponseItem{std::move(message)}};
}

TEST(AgentOutputTest, AnswerTextComesFromTheBestSource) {
  AgentOutput deltas;
  for (const char* piece : {"Hel", "lo ", "  "}) deltas.add_event(ev("0", delta_msg(piece)));
  // The pieces join to "Hello" plus three spaces, and the trailing blanks are trimmed.
  EXPECT_EQ(deltas.get_text(), "Hello");

  AgentOutput completed;
  completed.add_event(ev("0", EventMsg{assistant_item("A")}));
  EXPECT_EQ(completed.get_text(), "A");
  // The last message carried by the completion event takes precedence over the "A" collected
  // before it.
  completed.add_event(ev("0", EventMsg{ordano::TaskCompleteEvent{std::string("B")}}));
  EXPECT_EQ(completed.get_text(), "B");
  EXPECT_TRUE(completed.completed);

  AgentOutput blank;
  // Text made only of whitespace counts as no message, whether it comes as a raw item or as a
  // completed item. The events themselves are still kept, hence the 2 below.
  blank.add_event(ev("0", EventMsg{assistant_item(" \n ")}));
  ordano::ItemCompletedEvent item;
  item.item.value = ordano::AgentMessageItem{"i", {ordano::AgentMessageContent{ordano::AgentMessageContent::Text{"   "}}}};
  blank.add_event(ev("0", EventMsg{item}));
  EXPECT_TRUE(blank.messages.empty());
  EXPECT_FALSE(blank.final_message);
  EXPECT_EQ(blank.get_text(), "");
  EXPECT_EQ(blank.events.size(), 2u);
}

TEST(AgentOutputTest, ToolCallsOnePerIdWithArgumentsAndResults) {
  AgentOutput out;
  ordano::ResponseItem::FunctionCall call;
  call.name = "f";
  call.call_id = "c1";
  // Arguments that do not parse are kept as a JSON string, so the field stays valid JSON and
  // nothing is lost.
  call.arguments = "not json";
  out.add_event(ev("0", EventMsg{ordano::RawResponseItemEvent{ordano::ResponseItem{call}}}));
  ASSERT_EQ(out.tool_calls.size(), 1u);
  EXPECT_EQ(out.tool_calls[0].arguments.text(), R"("not json")");

  ordano::ExecCommandBeginEvent begin;
  begin.call_id = "e1";
  begin.command = {"ls", "-l"};
  begin.cwd = "/tmp";
  out.add_event(ev("0", EventMsg{begin}));
  begin.command = {"rm"};
  // The call id "e1" is already known, so the changed command is ignored and the first one stays.
  out.add_event(ev("0", EventMsg{begin}));  // a repeated begin
  ASSERT_EQ(out.tool_calls.size(), 2u);
  EXPECT_EQ(out.tool_calls[1].name, "shell");
  EXPECT_EQ(out.tool_calls[1].arguments.text(), R"({"command":["ls","-l"],"cwd":"/tmp"})");

  // An end whose begin was never seen creates no tool call; it only adds to the event list.
  out.add_event(ev("0", EventMsg{tool_end("zir", "zir_scan", std::nullopt, std::nullopt)}));  // no begin
  EXPECT_EQ(out.tool_calls.size(), 2u);
  EXPECT_FALSE(out.tool_calls[0].result);
  // The function call, the two begins and the end: events are counted even when they change no
  // tool call.
  EXPECT_EQ(out.events.size(), 4u);
}

TEST(AgentOutputTest, EventListIsBoundedButEveryEventIsFolded) {
  AgentOutput out;
  // Three events past the limit. The list stops growing and counts them as dropped, while the
  // delta text still takes in all of them, so the answer is not shortened by the bound.
  for (std::size_t i = 0; i < kMaxTurnEvents + 3; ++i) out.add_event(ev("0", delta_msg("x")));
  EXPECT_EQ(out.events.size(), kMaxTurnEvents);
  EXPECT_EQ(out.dropped_events, 3u);
  EXPECT_EQ(out.deltas.size(), kMaxTurnEvents + 3);
}

// --- the attempt over a scripted conversation ---------------------------------

// Submissions get "0", "1", ...; events come from `push` (or a reaction
// to a submission) and wait while none is queued.
class ScriptedPort final : public ConversationPort {
 public:
  // The channel's capacity is far above what a script here pushes, so push() can send without
  // waiting.
  ScriptedPort() {
    auto [tx, rx] = quenlor::async::make_channel<Event>(1 << 20);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  // Called inside submit(), before the id is returned. Events pushed here are therefore already
  // queued when the caller starts reading.
  std::function<void(const ordano::Op&, const std::string&, ScriptedPort&)> on_submit;
  std::vector<std::string> ops;  // their types
  std::optional<ordano::OrdanoErr> fail_submit;

  // Sends without suspending, so it also works from the plain callback `on_submit`. A full or
  // closed channel fails the test.
  void push(Event event) { EXPECT_EQ(tx_.try_send(event), quenlor::async::Channel<Event>::Sender::TrySend::Sent); }
  // Assigning an empty sender drops the real one. Events already queued are still delivered; after
  // them recv() returns nothing and next_event() throws.
  void close() { tx_ = {}; }

  asio::awaitable<std::string> submit(ordano::Op op) override {
    // Logged before the possible failure, so a refused submission shows up in `ops` too.
    ops.emplace_back(ordano::kOpTypes[op.value.index()]);
    if (fail_submit) throw *fail_submit;
    // Every accepted operation uses up an id, interrupts included. After user input "0" and an
    // interrupt "1", a second user input gets "2".
    auto id = std::to_string(next_++);
    if (on_submit) on_submit(op, id, *this);
    co_return id;
  }
  asio::awaitable<Event> next_event() override {
    auto next = co_await rx_.recv();
    // The end of the script looks to the caller like a core that died.
    if (!next) throw ordano::OrdanoErr(ordano::OrdanoErr::Kind::InternalAgentDied);
    co_return std::move(*next);
  }

 private:
  quenlor::async::Channel<Event>::Sender tx_;
  quenlor::async::Channel<Event>::Receiver rx_;
  int next_ = 0;
};

// Runs one coroutine to its end on a context of its own. A detached coroutine drops its exception,
// and io.run() also returns when a coroutine is suspended with no work left to wake it; in both
// cases `done` stays false and the check fails. Objects captured by the body keep their state
// between calls.
template <class F>
void run(F body) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await body();
    done = true;
  }, asio::detached);
  io.run();
  ASSERT_TRUE(done);
}

ordano::Op user_input(std::string text) {
  return ordano::Op{ordano::Op::UserInput{{ordano::UserInput{ordano::UserInput::Text{std::move(text), std::nullopt}}}}};
}

EventMsg started() { return EventMsg{ordano::TaskStartedEvent{}}; }
// Without a last message the answer text has to come from deltas or items seen earlier.
EventMsg complete(std::optional<std::string> last = std::nullopt) {
  return EventMsg{ordano::TaskCompleteEvent{std::move(last)}};
}
EventMsg error_msg(std::string message) { return EventMsg{ordano::ErrorEvent{std::move(message), std::nullopt}}; }
EventMsg background(std::string text) { return EventMsg{ordano::BackgroundEventEvent{std::move(text)}}; }

// One attempt without the retrying wrapper. Since the bridge is fed from the attempt's event
// callback, it shows only the events that passed the filter.
struct Attempt {
  ScriptedPort port;
  InterruptController controller;
  Recorder bridge;
  std::optional<Result<AgentOutput, AgentError>> result;

  // The default token is cancelled by nobody, so attempts started without one run until the script
  // ends them.
  asio::awaitable<void> go(quenlor::async::CancellationToken token = {}) {
    result = co_await submit_op_and_stream_interruptible(port, controller, user_input("hi"), token,
                                                         [this](const Event& e) { handle_turn_event(e, bridge); });
  }
};

TEST(TurnAttemptTest, FilterKeepsOnlyThisTurnsEvents) {
  Attempt a;
  // The submission gets the id "0". Events of "7" are dropped. With an empty id the background
  // event passes but the completion does not; otherwise the turn would end at the second event,
  // before its own text arrived.
  for (auto e : {ev("7", complete()), ev("", complete()), ev("", background("b")), ev("0", started()),
                 ev("7", error_msg("other")), ev("0", delta_msg("ok")), ev("0", complete())}) {
    a.port.push(e);
  }
  run([&]() { return a.go(); });
  ASSERT_TRUE(a.result->ok());
  EXPECT_EQ(a.bridge.names(), (std::vector<std::string>{"ordano_background_event", "ordano_task_started",
                                                        "ordano_agent_message_delta", "ordano_task_complete"}));
  // The output is folded from the same four events the bridge saw, so filtered events do not reach
  // it either.
  EXPECT_EQ(a.result->value().events.size(), 4u);
  EXPECT_EQ(a.result->value().get_text(), "ok");
}

TEST(TurnAttemptTest, TheTurnsEndings) {
  struct Case {
    std::string name;
    std::vector<Event> script;
    std::string error;  // "" success
    std::vector<std::string> emitted;
  };
  // An error before the start ends the attempt at once, so the queued start is never emitted.
  // After the start an error is only remembered: completion then reports it, while an abort
  // overrides it with the interruption error. A closed queue comes back as an error result, not as
  // an exception.
  const std::vector<Case> cases = {
      {"error before start", {ev("0", error_msg("M")), ev("0", started())}, "Task execution error: M",
       {"ordano_error"}},
      {"error then complete", {ev("0", started()), ev("0", error_msg("M")), ev("0", complete())},
       "Task execution error: M", {"ordano_task_started", "ordano_error", "ordano_task_complete"}},
      {"aborted after an error",
       {ev("0", started()), ev("0", error_msg("M")), ev("0", EventMsg{ordano::TurnAbortedEvent{}})},
       "Agent was interrupted", {"ordano_task_started", "ordano_error", "ordano_task_complete"}},
      {"queue closed", {ev("0", started())}, "internal error; agent loop died unexpectedly", {"ordano_task_started"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attempt a;
    for (const auto& e : c.script) a.port.push(e);
    // Closing after the pushes lets the start event through first, so the failure happens in the
    // middle of the turn.
    if (c.name == "queue closed") a.port.close();
    run([&]() { return a.go(); });
    ASSERT_FALSE(a.result->ok());
    EXPECT_EQ(a.result->error().display(), c.error);
    EXPECT_EQ(a.bridge.names(), c.emitted);
  }
  Attempt status;
  status.port.push(ev("0", error_msg("M")));
  run([&]() { return status.go(); });
  // The error event also reaches the bridge's status, even though the attempt never saw a start.
  EXPECT_EQ(status.bridge.effects, (std::vector<std::string>{"emit:ordano_error", "status:error"}));
}

TEST(TurnAttemptTest, ErrorEventCarriesTheCoresErrorForRetriesAndHints) {
  Attempt a;
  ordano::ErrorEvent error{"context too long", std::nullopt};
  // The displayed text comes from the event's message, while the recovery hint and the retry
  // decision come from this cause.
  error.cause = std::make_shared<const ordano::OrdanoErr>(ordano::OrdanoErr::Kind::ContextWindowExceeded);
  a.port.push(ev("0", EventMsg{error}));
  run([&]() { return a.go(); });
  const auto& e = a.result->error();
  EXPECT_EQ(e.display(), "Task execution error: context too long");
  EXPECT_EQ(e.recovery_hint(), "Start a new conversation or clear earlier history to reduce context size.");
  EXPECT_FALSE(e.is_transient());
}

TEST(TurnAttemptTest, FailedSubmissionReadsNothing) {
  Attempt a;
  a.port.fail_submit = ordano::OrdanoErr(ordano::OrdanoErr::Kind::InternalAgentDied);
  // A completion is ready under the id the submission would have had. That nothing is emitted
  // shows the attempt ended without reading.
  a.port.push(ev("0", complete()));
  run([&]() { return a.go(); });
  EXPECT_EQ(a.result->error().kind(), AgentError::Kind::Core);
  EXPECT_TRUE(a.bridge.emitted.empty());
}

TEST(TurnAttemptTest, CancelWhileNoEventsComeWaitsForTheNextEvent) {
  Attempt a;
  quenlor::async::CancellationToken token;
  std::vector<std::string> ops_at_event;
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Plays the outside world beside the attempt: cancels at about 20 ms, looks at the operations
    // at about 50 ms, then pushes the start and, 20 ms later, the abort.
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      asio::steady_timer t(ex, 20ms);
      co_await t.async_wait(asio::use_awaitable);
      token.cancel();
      t.expires_after(30ms);
      co_await t.async_wait(asio::use_awaitable);
      ops_at_event = a.port.ops;  // nothing more sent while no event came
      a.port.push(ev("0", started()));
      t.expires_after(20ms);
      co_await t.async_wait(asio::use_awaitable);
      a.port.push(ev("0", EventMsg{ordano::TurnAbortedEvent{}}));
    }, asio::detached);
    co_await a.go(token);
  });
  EXPECT_EQ(ops_at_event, (std::vector<std::string>{"user_input"}));
  // Cancelling is noticed only when an event arrives, so the interrupt goes out after the start
  // event. It is sent once, although the abort also arrives with the token cancelled.
  EXPECT_EQ(a.port.ops, (std::vector<std::string>{"user_input", "interrupt"}));
  EXPECT_EQ(a.result->error().display(), "Agent was interrupted");
}

// --- the wrapper, interrupt and steering over a scripted conversation ----------

struct ScriptedAgent {
  // Shared with the agent, so the test can script the port and read its operations while the agent
  // uses it.
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
  VeskoAgent agent;
  std::vector<std::string> emitted;
  std::optional<Result<InterruptibleOutput, AgentError>> result;

  explicit ScriptedAgent(AgentConfig config = {}) {
    // The agent is built with a null pointer for its second part; the port assigned next is what
    // its submissions and events go through.
    agent = VeskoAgent::from_parts(ordano::ConversationId(), nullptr, std::move(config));
    agent.port = port;
  }
  // Runs the full wrapper, with retries and error records, and keeps the tag of each event it
  // passes on.
  asio::awaitable<void> turn() {
    result = co_await execute_interruptible_user_inputs_streaming(
        agent, user_input("hi"), [this](const Event& e) { emitted.emplace_back(e.msg.tag()); });
  }
  // interrupt() 20 ms from now, its result kept in `interrupted`.
  void interrupt_soon(const asio::any_io_executor& ex) {
    // Runs beside the turn on the same context. The executor is captured by value because the
    // coroutine outlives this function's parameter, and io.run() does not return before the
    // coroutine is done.
    asio::co_spawn(ex, [this, ex]() -> asio::awaitable<void> {
      asio::steady_timer t(ex, 20ms);
      co_await t.async_wait(asio::use_awaitable);
      interrupted = co_await interrupt(agent);
    }, asio::detached);
  }
  std::optional<Result<std::monostate, AgentError>> interrupted;
};

TEST(TurnWrapperTest, InterruptDuringATurnThatEndsInTime) {
  ScriptedAgent s;
  // A core that starts a turn on user input and aborts it as soon as the interrupt arrives, well
  // inside the time interrupt() waits.
  s.port->on_submit = [](const ordano::Op& op, const std::string&, ScriptedPort& port) {
    if (std::holds_alternative<ordano::Op::UserInput>(op.value)) {
      port.push(ev("0", started()));
    } else if (std::holds_alternative<ordano::Op::Interrupt>(op.value)) {
      port.push(ev("0", EventMsg{ordano::TurnAbortedEvent{}}));
    }
  };
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    s.interrupt_soon(ex);
    co_await s.turn();
    asio::steady_timer t(ex, 50ms);
    co_await t.async_wait(asio::use_awaitable);
  });
  ASSERT_TRUE(s.interrupted && s.interrupted->ok()) << s.interrupted->error().display();
  // An interrupted turn is a successful result with its own outcome, unlike the single attempt,
  // which reports it as an error.
  ASSERT_TRUE(s.result->ok());
  EXPECT_EQ(s.result->value().outcome, InterruptibleOutput::Outcome::Interrupted);
  // The output keeps what the turn produced before it stopped: the start and the abort.
  EXPECT_EQ(s.result->value().events.size(), 2u);
  TurnState state{};
  run([&]() -> asio::awaitable<void> { state = co_await s.agent.interrupts->state(); });
  EXPECT_EQ(state, TurnState::Interrupted);
}

TEST(TurnWrapperTest, InterruptWhenIdleTimesOut) {
  ScriptedAgent s;
  std::optional<Result<std::monostate, AgentError>> interrupted;
  const auto begin = std::chrono::steady_clock::now();
  // No turn is running, so nothing signals completion and interrupt() waits out its full limit.
  run([&]() -> asio::awaitable<void> { interrupted = co_await interrupt(s.agent); });
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(interrupted->ok());
  EXPECT_EQ(interrupted->error().display(), "Interruption timeout after 200ms");
  EXPECT_GE(waited, 200ms);
  // The upper bound is loose on purpose of timing: a busy machine may wake the timer well after
  // 200 ms.
  EXPECT_LT(waited, 2000ms);
  // The interrupt is sent to the core even though no turn is known to run.
  EXPECT_EQ(s.port->ops, (std::vector<std::string>{"interrupt"}));
}

TEST(TurnWrapperTest, CompletionAfterAnInterruptIsCompletedWithStateInterrupted) {
  ScriptedAgent s;
  s.port->on_submit = [](const ordano::Op& op, const std::string&, ScriptedPort& port) {
    // The turn stays silent until the interrupt and then completes normally. The event uses "0",
    // the id of the user input, because the interrupt's own id would be filtered out.
    if (std::holds_alternative<ordano::Op::Interrupt>(op.value)) port.push(ev("0", complete("done")));
  };
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    s.interrupt_soon(ex);
    co_await s.turn();
    asio::steady_timer t(ex, 50ms);
    co_await t.async_wait(asio::use_awaitable);
  });
  ASSERT_TRUE(s.result->ok());
  // The outcome follows the event that ended the turn, while the controller's state follows the
  // request, so the two differ here.
  EXPECT_EQ(s.result->value().outcome, InterruptibleOutput::Outcome::Completed);
  EXPECT_EQ(s.result->value().output.get_text(), "done");
  TurnState state{};
  RetryState retry;
  run([&]() -> asio::awaitable<void> {
    state = co_await s.agent.interrupts->state();
    // The lock is a temporary that lives to the end of the statement, so the state is copied while
    // it is held.
    retry = *co_await s.agent.retry.state()->lock();
  });
  EXPECT_EQ(state, TurnState::Interrupted);
  // A turn that needs no retry still records its first attempt.
  EXPECT_EQ(retry.attempt, 1u);
}

TEST(TurnWrapperTest, NotRetriedErrorsAreReportedOnce) {
  ScriptedAgent s;
  s.port->on_submit = [](const ordano::Op&, const std::string& id, ScriptedPort& port) {
    // Each submission is answered with the same error, so a retry would show up as a second
    // operation. The error has no cause that marks it as transient.
    port.push(ev(id, error_msg("bad request")));
  };
  run([&]() { return s.turn(); });
  ASSERT_FALSE(s.result->ok());
  EXPECT_EQ(s.port->ops.size(), 1u);
  std::vector<ErrorRecord> records;
  run([&]() -> asio::awaitable<void> { records = co_await s.agent.errors.records(); });
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Task execution error: bad request");
}

// An interrupt while the wrapper waits to retry reaches the core when no
// turn runs; the next attempt still stops, by its own interrupt.
TEST(TurnWrapperTest, InterruptDuringARetryWaitStopsTheNextAttempt) {
  AgentConfig config;
  // The wait before the second attempt is exactly 100 ms, so the interrupt at 20 ms falls inside
  // it.
  config.retry_base_delay_ms = 100;
  config.retry_jitter_ms = 0;
  ScriptedAgent s(std::move(config));
  std::optional<std::string> running;  // the submission whose turn runs in the scripted core
  s.port->on_submit = [&running](const ordano::Op& op, const std::string& id, ScriptedPort& port) {
    if (std::holds_alternative<ordano::Op::UserInput>(op.value)) {
      if (id == "0") {
        ordano::ErrorEvent dropped{"stream disconnected", std::nullopt};
        // A dropped stream is a transient cause; without it the first error would be final and no
        // second attempt would follow.
        dropped.cause = std::make_shared<const ordano::OrdanoErr>(ordano::OrdanoErr::stream("dropped"));
        port.push(ev(id, EventMsg{dropped}));
      } else {
        // This is "2", since the interrupt sent during the wait took "1". The id is kept so that
        // the abort can be addressed to this turn.
        running = id;
        port.push(ev(id, started()));
      }
    } else if (std::holds_alternative<ordano::Op::Interrupt>(op.value) && running) {
      // Reached only while a turn runs, so the first interrupt gets no answer. Clearing `running`
      // keeps a further interrupt from aborting the same turn twice.
      port.push(ev(*running, EventMsg{ordano::TurnAbortedEvent{}}));
      running.reset();
    }
  };
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    s.interrupt_soon(ex);
    // Without its own interrupt the second attempt would wait for ever.
    asio::steady_timer watchdog(ex, 20s);
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      boost::system::error_code cancelled;
      co_await watchdog.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
      // Closing the port makes the pending read fail, which turns a hang into a failed check. A
      // cancelled timer sets the error code, and the port then stays open.
      if (!cancelled) s.port->close();
    }, asio::detached);
    co_await s.turn();
    // Without this, io.run() would keep going until the 20 seconds were over.
    watchdog.cancel();
  });
  ASSERT_TRUE(s.result->ok()) << s.result->error().display();
  EXPECT_EQ(s.result->value().outcome, InterruptibleOutput::Outcome::Interrupted);
  // The first interrupt is the user's, sent during the wait. The second is sent by the new attempt
  // itself, because the request is still in force when it starts.
  EXPECT_EQ(s.port->ops, (std::vector<std::string>{"user_input", "interrupt", "user_input", "interrupt"}));
}

TEST(SteerTest, MatchesOnlyAClientMessageIdOfATextPart) {
  // Only the content varies. The id to match is inside that text as JSON, not in a field of the
  // queued message.
  const auto msg = [](std::string content) { return QueuedMessage{std::move(content), {}, MessagePriority::Normal}; };
  EXPECT_TRUE(steer_matches(msg(R"([{"type":"text","text":"a","metadata":{"clientMessageId":"q1"}}])"), "q1"));
  EXPECT_FALSE(steer_matches(msg(R"([{"type":"text","text":"a","metadata":{"clientMessageId":"q1"}}])"), "q2"));
  // An empty id must not match a part that has metadata but no client message id; a missing value
  // is not the same as an empty one.
  EXPECT_FALSE(steer_matches(msg(R"([{"type":"text","text":"a","metadata":{"rawPromptLength":1}}])"), ""));
  EXPECT_FALSE(steer_matches(msg(R"([{"type":"text","text":"a"}])"), "q1"));
  // Content that is not JSON is simply no match and raises no error, so plain messages can sit in
  // the same queue.
  EXPECT_FALSE(steer_matches(msg("plain text"), "q1"));
}

}  // namespace
}  // namespace vesko
