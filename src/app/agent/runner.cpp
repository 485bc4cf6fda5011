// The runner of a conversation: its queued turns one at a time, each
// turn's events forwarded, transient model failures retried, the status
// settled after each turn and a finished background conversation retired.
#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/agent/conversation.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/status/status_events.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "vesko/agents/turn_stream.h"

namespace quenlor::app {
namespace {

namespace asio = boost::asio;

// The conversation as the event handling sees it.
class ConversationBridge final : public vesko::TurnEventBridge {
 public:
  // The bridge shares ownership of the conversation but holds the App by plain reference, so the
  // App must outlive it.
  ConversationBridge(App& app, SharedConversation conversation) : app_(app), conversation_(std::move(conversation)) {}

  void emit(std::string_view name, codec::JsonValue payload) override {
    conversation_->emit(app_, name, std::move(payload));
  }
  void set_status(AgentSessionStatus status) override { app::set_status(app_, status, *conversation_); }
  void activity(bool begin) override {
    if (begin) {
      emit_activity_begin(app_, "server", "llm");
    } else {
      emit_activity_end(app_, "server", "llm");
    }
  }
  void track_approval(const std::string& submission_id, const std::string& call_id) override {
    conversation_->track_approval(submission_id, call_id);
  }
  void track_symbol(const std::string& symbol) override {
    // The symbol is captured by value, so the callback does not depend on the event's string still
    // existing when it runs.
    conversation_->record_context(app_, [symbol](AgentContext& context, const AppState*) {
      context.track_symbol(symbol);
    });
  }
  void record_zir_run(vesko::ZirRunRecord run) override {
    // The lambda is not mutable, so the captured run is const inside it and its fields are copied
    // into the record rather than moved.
    conversation_->record_context(app_, [run = std::move(run)](AgentContext& context, const AppState* state) {
      ZirRunContext recorded;
      recorded.tool_name = run.tool;
      recorded.call_id = run.call_id;
      recorded.script_ref = run.script_ref;
      recorded.script_source =
          resolve_script_source_from_ref(state, context.workspace_id(), context.project_id(), run.script_ref);
      recorded.arguments = run.arguments.value();
      // The parsed result too: the tabs and reports of the run are built from it.
      if (run.result) recorded.result = run.result->value();
      recorded.recorded_at = run.at;
      // There is no default case: a kind without a case here would leave run_type at whatever
      // ZirRunContext starts with, so a new kind needs its own line.
      switch (run.kind) {
        case vesko::ZirRunKind::Backtest: recorded.run_type = ZirRunType::Backtest; break;
        case vesko::ZirRunKind::Scan: recorded.run_type = ZirRunType::Scan; break;
        case vesko::ZirRunKind::Explore: recorded.run_type = ZirRunType::Explore; break;
        case vesko::ZirRunKind::Analyze: recorded.run_type = ZirRunType::Analyze; break;
      }
      context.push_zir_run(std::move(recorded));
    });
  }
  void record_created_document(const ordano::McpToolCallEndEvent& event) override {
    // Failed calls, other tools and results without a usable document id give nullopt here and
    // leave the context untouched.
    if (auto document = extract_created_document_context(event)) {
      conversation_->record_context(app_, [document = std::move(*document)](AgentContext& context, const AppState*) {
        context.push_created_document(document);
      });
    }
  }

 private:
  App& app_;
  SharedConversation conversation_;
};

// The queued text as the turn's inputs: the JSON array submit_turn queues,
// else one text input of the whole text.
std::vector<ordano::UserInput> inputs_of(const std::string& queued) {
  try {
    // Text that is not JSON and JSON of another shape both throw and end in the fallback. A queued
    // hello, for example, becomes one text input "hello" without metadata, which is also how the
    // plain text that submit_turn queues after a failed serialization comes back.
    return codec::read_json_text<std::vector<ordano::UserInput>>(queued);
  } catch (const std::exception&) {
    std::vector<ordano::UserInput> one;
    one.push_back(ordano::UserInput{ordano::UserInput::Text{queued, std::nullopt}});
    return one;
  }
}

codec::JsonValue error_record(const vesko::AgentError& error) {
  codec::JsonValue out = codec::JsonValue::object();
  out["message"] = error.to_user_message();
  const auto hint = error.recovery_hint();
  // The key is present even without a hint, as null, so a reader of the record finds the same
  // three keys each time.
  out["recovery_hint"] = hint ? codec::JsonValue(*hint) : codec::JsonValue(nullptr);
  out["raw"] = error.display();
  return out;
}

// One turn through its attempts; whether it failed.
asio::awaitable<bool> run_turn(App& app, const SharedConversation& conversation, const std::string& queued) {
  // The references used across the suspensions stay valid because runner_loop keeps the
  // conversation and the dequeued text in its own frame while it awaits this coroutine.
  vesko::VeskoAgent& agent = *conversation->agent;
  const std::vector<ordano::UserInput> inputs = inputs_of(queued);
  // begin_turn comes before the token is fetched, and that one token serves all attempts, so an
  // interrupt applies to the turn as a whole and not to a single attempt.
  co_await agent.interrupts->begin_turn();
  const auto token = co_await agent.interrupts->token();
  const vesko::RetryPolicy policy = agent.retry.policy();
  // The handler captures references to this coroutine's parameters and must not be kept beyond the
  // turn.
  const vesko::TurnEventHandler handler = [&app, &conversation](const ordano::Event& event) {
    handle_event(app, conversation, event);
  };
  std::uint32_t attempt = 1;
  for (;;) {
    co_await agent.retry.update_state(attempt, std::nullopt);
    // The op is moved into the submission, so each attempt builds a new one from a copy of the
    // inputs.
    ordano::Op op{ordano::Op::UserInput{inputs}};
    auto result =
        co_await vesko::submit_op_and_stream_interruptible(*agent.port, *agent.interrupts, std::move(op), token, handler);
    if (result.ok()) {
      co_await agent.retry.update_state(attempt, std::nullopt);
      // Each co_return in this loop comes after a set_complete, the counterpart of begin_turn
      // above; a new exit path has to keep that pairing.
      co_await agent.interrupts->set_complete();
      const vesko::AgentOutput& output = result.value();
      // A completed answer with no error and no text counts as a failed turn, without a retry. An
      // output that carries an error or is not completed returns false instead; finish_turn still
      // settles on Error if the status is already Error by then.
      if (output.completed && !output.error && !vesko::non_empty(output.get_text())) {
        codec::JsonValue empty = codec::JsonValue::object();
        empty["message"] = "Model returned an empty response.";
        conversation->emit(app, "ordano_error", std::move(empty));
        co_return true;
      }
      co_return false;
    }
    vesko::AgentError error = std::move(result).error();
    // An interrupted turn is not a failure: nothing is emitted or notified and no retry follows,
    // whatever the attempt number.
    if (error.kind() == vesko::AgentError::Kind::Interrupted) {
      std::optional<std::string> interrupted = "interrupted";
      co_await agent.retry.update_state(attempt, std::move(interrupted));
      co_await agent.interrupts->set_complete();
      co_return false;
    }
    std::optional<std::string> failure = error.display();
    co_await agent.retry.update_state(attempt, std::move(failure));
    // With max_attempts at 3, failures of attempts 1 and 2 wait and go round again, while a
    // failure of attempt 3 falls through to the reporting below. A value of 0 or 1 gives a single
    // attempt. A failure that is not transient is reported at once.
    if (error.is_transient() && attempt < policy.max_attempts) {
      asio::steady_timer timer(co_await asio::this_coro::executor, agent.retry.delay_for_attempt(attempt));
      co_await timer.async_wait(asio::use_awaitable);
      if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
      continue;
    }
    co_await agent.interrupts->set_complete();
    // Reached once per failed turn, after the last attempt; earlier transient failures show up
    // only in the retry state.
    vesko::ErrorContext context;
    context.operation = "turn";
    context.conversation_id = conversation->conversation_id;
    context.attempt = attempt;
    co_await agent.errors.notify(error, std::move(context));
    conversation->emit(app, "ordano_error", error_record(error));
    log::warn("Agent execution failed: " + error.display());
    co_return true;
  }
}

asio::awaitable<void> runner_loop(App& app, SharedConversation conversation, RunnerEnds ends,
                                  async::OneShot<std::monostate>::Receiver stop) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // The operator consumes both receives, so each round makes new ones from the same two
    // receivers.
    auto stopped = stop.recv();
    auto woken = ends.wake_rx.recv();
    auto first = co_await (std::move(stopped) || std::move(woken));
    // The operators widen the stop's variant: its value, its end
    // (OneShotDropped), then the wake. The end counts as a stop too: a stop
    // that comes just after a wake, the wake winning the race, is taken by
    // the losing receive; every later receive then sees the end at once
    // (taken for a wake, the runner would spin for good).
    if (!std::holds_alternative<std::optional<std::monostate>>(first)) {
      // The stop is raced only against the wake. One that arrives while turns are running is
      // therefore noticed after the inner loop has found the queue empty.
      log::info("Agent runner stopped");
      co_return;
    }
    for (;;) {
      // One wake may stand for several queued turns, so the queue is drained before waiting again.
      // A wake that finds it empty, its turn having been taken in an earlier round, simply leads
      // back to the wait.
      std::optional<std::string> next;
      {
        // The scope releases the queue's lock before the turn runs; held longer, it would block
        // submit_turn from queuing another message until the turn ended.
        auto queue = co_await conversation->agent->queue->lock();
        next = queue->dequeue();
      }
      if (!next) break;
      const bool failed = co_await run_turn(app, conversation, *next);
      // True means finish_turn has already removed the conversation from the registry and shut it
      // down, so the runner ends without waiting for a stop.
      if (co_await finish_turn(app, conversation, failed)) co_return;
    }
  }
}

}  // namespace

void set_status(App& app, AgentSessionStatus status, AgentConversationState& conversation) {
  // Listeners are told only when store_status returns true, which keeps calls that it answers with
  // false from causing an event.
  if (conversation.store_status(status)) emit_sessions_changed(app);
}

void handle_event(App& app, const SharedConversation& conversation, const ordano::Event& event) {
  ConversationBridge bridge(app, conversation);
  vesko::handle_turn_event(event, bridge);
}

asio::awaitable<bool> finish_turn(App& app, const SharedConversation& conversation, bool failed) {
  // Takes one from the count but stops at zero, where a plain subtraction would wrap the unsigned
  // value. A failed exchange reloads previous, and the loop tests it again. With 2 pending,
  // previous ends as 2 and the count as 1, so the function returns early and leaves the status for
  // the turn still to come.
  std::uint64_t previous = conversation->pending_turns.load();
  while (previous != 0 && !conversation->pending_turns.compare_exchange_weak(previous, previous - 1)) {
  }
  if (previous > 1) co_return false;
  const AgentSessionStatus current = conversation->status();
  AgentSessionStatus next = AgentSessionStatus::Idle;
  // Error outranks a waiting approval, and it can come from the turn's result or from a status set
  // while its events were handled. Anything else but WaitingApproval, Working included, settles as
  // Idle.
  if (current == AgentSessionStatus::Error || failed) {
    next = AgentSessionStatus::Error;
  } else if (current == AgentSessionStatus::WaitingApproval) {
    next = AgentSessionStatus::WaitingApproval;
  }
  set_status(app, next, *conversation);
  bool removed = false;
  {
    // The mutex is an ordinary blocking one, so nothing is awaited in this scope; the shutdown
    // follows after its release.
    auto& s = agent_sessions();
    std::lock_guard held(s.mutex);
    const bool foreground = s.registry.active && *s.registry.active == conversation->conversation_id;
    const auto found = s.registry.sessions.find(conversation->conversation_id);
    // The handle comparison protects a newer conversation that register_session has put under the
    // same id, and the busy check keeps one that has received another turn meanwhile. The
    // foreground conversation stays registered even when idle.
    if (found != s.registry.sessions.end() && found->second == conversation && !foreground &&
        !conversation->is_busy()) {
      // Erasing drops just the registry's handle; the runner's own keeps the conversation alive
      // for the shutdown below.
      s.registry.sessions.erase(found);
      removed = true;
    }
  }
  if (!removed) co_return false;
  co_await conversation->shutdown();
  emit_sessions_changed(app);
  log::info("Background agent conversation " + conversation->conversation_id + " finished; runner stopped");
  co_return true;
}

void start_runner(App& app, const SharedConversation& conversation, RunnerEnds ends) {
  auto [stop_tx, stop_rx] = async::make_one_shot<std::monostate>();
  // The sender is stored before the loop is spawned, so the conversation can stop its runner from
  // the start. A sender stored earlier is replaced by this one.
  conversation->replace_runner_stop(std::move(stop_tx));
  app.runtime().spawn("agent runner", runner_loop(app, conversation, std::move(ends), std::move(stop_rx)));
  spawn_zir_credential_refresher(app, conversation);
}

namespace {

// Marks the App whose runtime lets go of the registry's conversations.
struct RegistryReleasedAtStop {};

// Conversations are not ended at exit, but their handles go once the
// runtime's threads have stopped and before its context does: a
// conversation's channels still wake tasks suspended on that context.
void release_registry_at_stop(App& app) {
  // register_session calls this for each conversation; the marker lets the later calls return
  // here, so the stop callback is added once per App.
  if (!app.manage(std::make_shared<RegistryReleasedAtStop>())) return;
  app.runtime().at_stop([] {
    // The handles are moved out under the mutex and released after it is unlocked, so no
    // conversation's destructor runs while the registry is locked.
    std::vector<SharedConversation> held;
    {
      auto& s = agent_sessions();
      std::lock_guard lock(s.mutex);
      s.registry.active.reset();
      for (auto& entry : s.registry.sessions) held.push_back(std::move(entry.second));
      s.registry.sessions.clear();
    }
    held.clear();
  });
}

}  // namespace

asio::awaitable<void> register_session(App& app, SharedConversation conversation, RunnerEnds ends,
                                       bool make_active) {
  release_registry_at_stop(app);
  start_runner(app, conversation, std::move(ends));
  SharedConversation replaced;
  {
    auto& s = agent_sessions();
    std::lock_guard held(s.mutex);
    // The active id and the entry change under one lock, so finish_turn cannot see the new
    // conversation registered but not yet in the foreground.
    if (make_active) s.registry.active = conversation->conversation_id;
    // For an unknown id this creates an empty slot, and the exchange then yields a null handle,
    // meaning that nothing was replaced.
    auto& slot = s.registry.sessions[conversation->conversation_id];
    replaced = std::exchange(slot, conversation);
  }
  // Registering the same conversation again must not shut it down, hence the comparison. The
  // shutdown is awaited outside the registry's lock.
  if (replaced && replaced != conversation) {
    std::vector<SharedConversation> ending;
    ending.push_back(std::move(replaced));
    co_await shutdown_sessions(std::move(ending));
  }
}

}  // namespace quenlor::app
