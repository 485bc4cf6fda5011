#pragma once
// The conversation tests' fixture: a scripted agent core (answering each
// submission with events, ending its event stream when shut down, as a
// real core does) and a test App with the agent commands, whose tear-down
// stops every conversation and waits until each stopped runner has let go.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../app_test_support.h"
#include "app/agent/conversation.h"
#include "app/shell/runtime.h"
#include "common/async/channel.h"
#include "ordano/common/ordano_err.h"
#include "ordano/records/event_msg.h"
#include "ordano/records/submission.h"

namespace quenlor::app::agent_testing {

namespace asio = boost::asio;
using codec::JsonValue;
using ordano::Event;
using ordano::EventMsg;
using namespace std::chrono_literals;

// Submissions get "0", "1", ...; `react` answers a submission with events.
class ScriptedCore final : public vesko::ConversationPort {
 public:
  ScriptedCore() {
    auto [tx, rx] = async::make_channel<Event>(1 << 16);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  std::function<void(const ordano::Op&, const std::string&, ScriptedCore&)> react;
  // Submissions of user input that fail before any event, in turn.
  std::vector<ordano::OrdanoErr> failures;

  // Dropped once the core is shut down.
  void push(Event event) {
    std::lock_guard held(mutex_);
    (void)tx_.try_send(event);
  }
  std::vector<ordano::Op> ops() {
    std::lock_guard held(mutex_);
    return ops_;
  }
  int user_inputs() {
    int n = 0;
    for (const auto& op : ops()) n += std::holds_alternative<ordano::Op::UserInput>(op.value);
    return n;
  }

  asio::awaitable<std::string> submit(ordano::Op op) override {
    std::string id;
    {
      std::lock_guard held(mutex_);
      ops_.push_back(op);
      id = std::to_string(next_++);
      // As a real core does, a shut-down one ends its event stream: a turn
      // still waiting for events sees the end and lets go.
      if (std::holds_alternative<ordano::Op::Shutdown>(op.value)) tx_ = {};
      if (std::holds_alternative<ordano::Op::UserInput>(op.value) && !failures.empty()) {
        auto failure = failures.front();
        failures.erase(failures.begin());
        throw failure;
      }
    }
    if (react) react(op, id, *this);
    co_return id;
  }
  asio::awaitable<Event> next_event() override {
    auto next = co_await rx_.recv();
    if (!next) throw ordano::OrdanoErr(ordano::OrdanoErr::Kind::InternalAgentDied);
    co_return std::move(*next);
  }

 private:
  std::mutex mutex_;
  std::vector<ordano::Op> ops_;
  int next_ = 0;
  async::Channel<Event>::Sender tx_;
  async::Channel<Event>::Receiver rx_;
};

// A reply of `text` (or a bare completion when empty) to each user input.
inline void reply_with(ScriptedCore& core, std::string text) {
  core.react = [text](const ordano::Op& op, const std::string& id, ScriptedCore& c) {
    if (!std::holds_alternative<ordano::Op::UserInput>(op.value)) return;
    c.push(Event{id, EventMsg{ordano::TaskStartedEvent{}}});
    if (!text.empty()) c.push(Event{id, EventMsg{ordano::AgentMessageContentDeltaEvent{"t", id, "item-1", text}}});
    ordano::TaskCompleteEvent done;
    done.last_agent_message = text.empty() ? std::nullopt : std::optional<std::string>(text);
    c.push(Event{id, EventMsg{done}});
  };
}

inline constexpr const char* kWorkspace = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a001";
inline constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a002";

inline std::shared_ptr<AppServices> agent_services(std::shared_ptr<CommandRegistry>& commands) {
  auto services = std::make_shared<AppServices>();
  commands = std::make_shared<CommandRegistry>();
  install_agent_conversations(*services, *commands);
  return services;
}

struct ConversationTest : ::testing::Test {
  std::shared_ptr<CommandRegistry> commands;
  std::shared_ptr<AppServices> services = agent_services(commands);
  app_testing::TestApp t{services, commands};

  // Every conversation a runner ran, to see that each runner let go.
  std::vector<std::weak_ptr<AgentConversationState>> started;

  void TearDown() override {
    t.app.runtime().block_on(stop_all_agent_sessions(t.app));
    // A stopped runner still inside a turn ends it when its core's stream
    // ends; the application must not stop with that turn suspended.
    const bool released = wait_until([&] {
      return std::all_of(started.begin(), started.end(), [](const auto& weak) { return weak.expired(); });
    });
    EXPECT_TRUE(released) << "a stopped runner still holds its conversation";
  }

  SharedConversation make(std::shared_ptr<ScriptedCore> core, std::optional<std::string> email = "ann@example.com") {
    vesko::AgentConfig config;
    config.retry_base_delay_ms = 1000;
    const auto id = ordano::ConversationId::new_id();
    auto agent = std::make_shared<vesko::VeskoAgent>(vesko::VeskoAgent::from_parts(id, nullptr, config));
    agent->port = core;
    auto record = std::make_shared<AgentConversationState>();
    record->agent = std::move(agent);
    record->conversation_id = id.to_string();
    record->agent_session_id = "as-" + id.to_string();
    record->workspace_id = kWorkspace;
    record->project_id = kProject;
    record->agent_context = std::make_shared<async::AsyncLocked<AgentContext>>(AgentContext(kWorkspace, kProject));
    record->user_email = std::move(email);
    record->init_activity();
    return record;
  }
  SharedConversation start(std::shared_ptr<ScriptedCore> core, bool active = true) {
    auto record = make(std::move(core));
    auto [tx, rx] = async::make_channel<std::monostate>(kWakeCapacity);
    record->wake_tx = std::move(tx);
    RunnerEnds ends{std::move(rx)};
    t.app.runtime().block_on(register_session(t.app, record, std::move(ends), active));
    started.push_back(record);
    return record;
  }
  void send(const SharedConversation& c, const std::string& text) {
    std::vector<ordano::UserInput> inputs{ordano::UserInput{ordano::UserInput::Text{text, std::nullopt}}};
    t.app.runtime().block_on(submit_turn(t.app, *c, inputs));
  }
  // The forwarded events' names, in order.
  std::vector<std::string> forwarded() {
    std::vector<std::string> out;
    for (const auto& e : t.sink->named("agent_session_event")) out.push_back(e.payload["event"]);
    return out;
  }
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool idle(const SharedConversation& c) { return c->pending_turns.load() == 0 && !c->is_busy(); }
};

}  // namespace quenlor::app::agent_testing
