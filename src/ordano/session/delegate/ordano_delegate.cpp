/*
 * Puts a relay between a consumer and a sub-agent session, so that the consumer holds an ordinary
 * Ordano handle whose channels end in coroutines here. forward_events carries events out and
 * diverts approval requests to the parent; forward_ops carries operations in. The one-shot form
 * stacks a second relay, one_shot_bridge, on the interactive handle to find the end of the turn.
 * Cancellation tokens tie the parts together: both forwarders watch a child of the caller's token,
 * and forward_events alone answers a cancellation by running shutdown_delegate.
 */
#include "ordano/session/delegate/ordano_delegate.h"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/channel.h"
#include "common/log/log.h"

namespace ordano {

namespace asio = boost::asio;
using quenlor::async::CancelErr;
using quenlor::async::CancellationToken;

namespace {

// Applies to each channel separately. The one-shot form has two event channels in series, each
// with this bound.
constexpr std::size_t kRelayCapacity = 64;
// One budget for the whole of shutdown_delegate, shared by its two submissions and the reading
// after them.
constexpr auto kShutdownDrain = std::chrono::milliseconds(500);

// Adapts a Session to the interface the relay uses. It shares ownership, so the parent session
// stays alive for as long as forward_events holds this object.
class SessionParent final : public DelegateParent {
 public:
  explicit SessionParent(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  asio::awaitable<ReviewDecision> request_command_approval(
      std::shared_ptr<const ToolTurn> turn, std::string call_id, std::vector<std::string> command,
      std::filesystem::path cwd, std::optional<std::string> reason,
      std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment) override {
    return session_->request_command_approval(std::move(turn), std::move(call_id), std::move(command), std::move(cwd),
                                              std::move(reason), std::move(proposed_execpolicy_amendment));
  }
  asio::awaitable<ReviewDecision> request_patch_approval(std::shared_ptr<const ToolTurn> turn, std::string call_id,
                                                         FileChanges changes, std::optional<std::string> reason,
                                                         std::optional<std::filesystem::path> grant_root) override {
    return session_->request_patch_approval(std::move(turn), std::move(call_id), std::move(changes), std::move(reason),
                                            std::move(grant_root));
  }
  void notify_approval(const std::string& id, ReviewDecision decision) override {
    session_->notify_approval(id, std::move(decision));
  }

 private:
  std::shared_ptr<Session> session_;
};

// Marks the last event of a one-shot conversation, after which one_shot_bridge stops. An aborted
// turn counts as much as a completed one.
bool ends_turn(const Event& event) {
  return std::holds_alternative<TaskCompleteEvent>(event.msg.value) ||
         std::holds_alternative<TurnAbortedEvent>(event.msg.value);
}

// A sub-agent that has reported its shutdown ends no turn after it: waiting
// on would only hold it (and its session) alive until the drain's deadline.
bool ends_drain(const Event& event) {
  return ends_turn(event) || std::holds_alternative<ShutdownComplete>(event.msg.value);
}

// The decision, or Abort once the token fires; the token is looked at
// first, so a cancellation that comes with the decision wins. On Abort the
// parent's pending approval is settled, so it does not stay asked.
asio::awaitable<ReviewDecision> await_approval_with_cancel(asio::awaitable<ReviewDecision> approval,
                                                           std::shared_ptr<DelegateParent> parent,
                                                           std::string parent_turn_id, CancellationToken token) {
  // With a token that has already fired, the approval is never started, but the parent is still
  // notified below and Abort is returned.
  bool cancelled = token.is_cancelled();
  // Denied is the starting value, so a path that brings no answer can never approve anything.
  ReviewDecision decision{ReviewDecision::Denied{}};
  if (!cancelled) {
    const auto executor = co_await asio::this_coro::executor;
    auto fired = token.cancelled();
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(approval), asio::deferred),
                                                         asio::co_spawn(executor, std::move(fired), asio::deferred));
    // wait_for_one cancels the slower operation, and the group resumes only when both have
    // finished. order[0] is the index of the one that finished first: 0 for the approval, 1 for
    // the token.
    auto [order, failure, answered, fired_failure, fired_value] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)fired_failure;
    (void)fired_value;
    // The token is read again because it may fire after the approval has finished but before this
    // coroutine resumes. With order[0] at 0 and the token fired, the answer is dropped and Abort
    // is returned.
    cancelled = order[0] == 1 || token.is_cancelled();
    // A failed wait is no answer: Denied.
    if (!cancelled && !failure) decision = std::move(answered);
  }
  if (cancelled) {
    ReviewDecision abort{ReviewDecision::Abort{}};
    // The id is the parent turn's sub_id, not the sub-agent's event id, which means nothing to the
    // parent.
    parent->notify_approval(parent_turn_id, abort);
    co_return abort;
  }
  co_return decision;
}

// Takes the handle by reference, so the caller must keep it alive until this finishes. Failures
// stop here and the caller is not told, so a relay loop goes on to find the end of the stream by
// itself.
asio::awaitable<void> submit_quietly(const std::shared_ptr<Ordano>& sub_agent, Op op) {
  try {
    auto submitting = sub_agent->submit(std::move(op));
    co_await std::move(submitting);
  } catch (const std::exception&) {
    // the sub-agent is gone: nothing to tell it
  }
}

// Asks the parent, waits for the decision or the token, then answers the sub-agent. Two ids are in
// play: the request's call_id goes to the parent, while event_id is kept for the answer.
asio::awaitable<void> handle_exec_approval(const std::shared_ptr<Ordano>& sub_agent, std::string event_id,
                                           ExecApprovalRequestEvent request,
                                           const std::shared_ptr<DelegateParent>& parent,
                                           const std::shared_ptr<const ToolTurn>& parent_turn, CancellationToken token) {
  auto asking = parent->request_command_approval(parent_turn, std::move(request.call_id), std::move(request.command),
                                                 std::move(request.cwd), std::move(request.reason),
                                                 std::move(request.proposed_execpolicy_amendment));
  auto deciding = await_approval_with_cancel(std::move(asking), parent, parent_turn->sub_id, std::move(token));
  ReviewDecision decision = co_await std::move(deciding);
  // This submission is not raced against the token, so an Abort caused by the cancellation is
  // still sent to the sub-agent.
  auto answering = submit_quietly(sub_agent, Op{Op::ExecApproval{std::move(event_id), std::move(decision)}});
  co_await std::move(answering);
}

// Follows the same path as handle_exec_approval, with file changes and a grant root in place of a
// command and its directory, and answers with PatchApproval.
asio::awaitable<void> handle_patch_approval(const std::shared_ptr<Ordano>& sub_agent, std::string event_id,
                                            ApplyPatchApprovalRequestEvent request,
                                            const std::shared_ptr<DelegateParent>& parent,
                                            const std::shared_ptr<const ToolTurn>& parent_turn, CancellationToken token) {
  auto asking = parent->request_patch_approval(parent_turn, std::move(request.call_id), std::move(request.changes),
                                               std::move(request.reason), std::move(request.grant_root));
  auto deciding = await_approval_with_cancel(std::move(asking), parent, parent_turn->sub_id, std::move(token));
  ReviewDecision decision = co_await std::move(deciding);
  auto answering = submit_quietly(sub_agent, Op{Op::PatchApproval{std::move(event_id), std::move(decision)}});
  co_await std::move(answering);
}

// Handles one event at a time and leaves the loop in three ways. A cancellation or a failed send
// breaks out to shutdown_delegate; the end of the sub-agent's events returns at once. This
// coroutine owns the sending end of the consumer's channel.
asio::awaitable<void> forward_events(std::shared_ptr<Ordano> sub_agent, quenlor::async::Channel<Event>::Sender out,
                                     std::shared_ptr<DelegateParent> parent,
                                     std::shared_ptr<const ToolTurn> parent_turn, CancellationToken token) {
  for (;;) {
    std::optional<Event> next;
    // A flag is needed because co_await is not allowed inside a catch handler, so the shutdown has
    // to wait until after the loop.
    bool cancelled = false;
    try {
      auto receiving = quenlor::async::or_cancel(sub_agent->next_event(), token);
      next = co_await std::move(receiving);
    } catch (const CancelErr&) {
      cancelled = true;
    } catch (const std::exception&) {
      next.reset();  // the sub-agent's events have ended
    }
    if (cancelled) break;
    // The sub-agent's stream is already over, so there is nothing left to interrupt or drain.
    if (!next) co_return;
    Event& event = *next;
    auto& msg = event.msg.value;
    // These are taken from the sub-agent and dropped, so they use no room in the consumer's
    // channel.
    if (std::holds_alternative<AgentMessageDeltaEvent>(msg) || std::holds_alternative<AgentReasoningDeltaEvent>(msg) ||
        std::holds_alternative<SessionConfiguredEvent>(msg)) {
      continue;
    }
    // Awaited in place, so no further event is read until the decision has been sent back. The
    // request itself never reaches the consumer.
    if (auto* exec = std::get_if<ExecApprovalRequestEvent>(&msg)) {
      auto handling = handle_exec_approval(sub_agent, event.id, std::move(*exec), parent, parent_turn, token);
      co_await std::move(handling);
      continue;
    }
    if (auto* patch = std::get_if<ApplyPatchApprovalRequestEvent>(&msg)) {
      auto handling = handle_patch_approval(sub_agent, event.id, std::move(*patch), parent, parent_turn, token);
      co_await std::move(handling);
      continue;
    }
    bool sent = false;
    try {
      // Raced against the token because a send into a full channel waits; a consumer that has
      // stopped reading must not hold up a cancellation.
      auto sending = quenlor::async::or_cancel(out.send(std::move(event)), token);
      sent = co_await std::move(sending);
    } catch (const CancelErr&) {
      sent = false;
    }
    if (!sent) break;  // cancelled, or the consumer is gone
  }
  // Runs in this coroutine, the one that reads the sub-agent's events, so no second reader
  // competes for them during the drain. What the drain reads is not relayed.
  auto stopping = shutdown_delegate(sub_agent);
  co_await std::move(stopping);
}

// Passes operations on in the order they arrive, finishing one submission before taking the next.
// It ends without shutting the sub-agent down; that is left to forward_events.
asio::awaitable<void> forward_ops(std::shared_ptr<Ordano> sub_agent,
                                  quenlor::async::Channel<Submission>::Receiver submissions, CancellationToken token) {
  for (;;) {
    std::optional<Submission> next;
    try {
      auto receiving = quenlor::async::or_cancel(submissions.recv(), token);
      next = co_await std::move(receiving);
    } catch (const CancelErr&) {
      next.reset();
    }
    if (!next) co_return;  // cancelled, or every consumer handle is gone
    // The sub-agent numbers it under its own ids.
    auto submitting = submit_quietly(sub_agent, std::move(next->op));
    co_await std::move(submitting);
  }
}

// Reads from the interactive handle, so approvals and filtered events have already been dealt with
// by forward_events. It does not wait on the token itself: after a cancellation it ends when the
// interactive stream does.
asio::awaitable<void> one_shot_bridge(std::shared_ptr<Ordano> interactive, quenlor::async::Channel<Event>::Sender out,
                                      CancellationToken one_shot) {
  for (;;) {
    std::optional<Event> next;
    try {
      auto receiving = interactive->next_event();
      next = co_await std::move(receiving);
    } catch (const std::exception&) {
      next.reset();
    }
    if (!next) co_return;
    // Worked out before the send, which moves the event away.
    const bool last = ends_turn(*next);
    auto sending = out.send(std::move(*next));
    // The result is ignored on purpose of the loop's ending: reading goes on without a consumer,
    // so the end of the turn still leads to the shutdown below.
    co_await std::move(sending);  // a consumer that has gone is not an error
    if (last) {
      try {
        // Goes through the interactive handle and so through forward_ops, which drops the id
        // "shutdown" and submits the op under the sub-agent's own.
        auto stopping = interactive->submit_with_id(Submission{"shutdown", Op{Op::Shutdown{}}});
        co_await std::move(stopping);
      } catch (const std::exception&) {
      }
      // Stops both forwarders. forward_events then runs shutdown_delegate, which submits a
      // Shutdown directly, so the sub-agent is told even if forward_ops stopped before passing on
      // the one above.
      one_shot.cancel();
      co_return;
    }
  }
}

// The next event, or none when the deadline passes first or the events end.
asio::awaitable<std::optional<Event>> next_event_before(const std::shared_ptr<Ordano>& sub_agent,
                                                        std::chrono::steady_clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  // The lambda captures nothing and takes the handle by value, so the coroutine's own frame keeps
  // the sub-agent alive while it waits.
  auto receive = [](std::shared_ptr<Ordano> agent) -> asio::awaitable<Event> {
    auto receiving = agent->next_event();
    co_return co_await std::move(receiving);
  };
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, receive(sub_agent), asio::deferred),
                                                       timer.async_wait(asio::deferred));
  auto [order, failure, event, timer_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  // Index 0 is the receive and 1 the timer. A receive that finished first but threw also gives
  // none, so shutdown_delegate treats a closed queue like a passed deadline.
  if (order[0] != 0 || failure) co_return std::nullopt;
  co_return std::move(event);
}

// Submits `op` unless the deadline passes first (a sub-agent whose queue is
// full and stays full is not waited for).
asio::awaitable<void> submit_before(const std::shared_ptr<Ordano>& sub_agent, Op op,
                                    std::chrono::steady_clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  // The group resumes only after both operations have finished, the slower one cancelled, so the
  // reference given to submit_quietly stays valid. If the deadline has already passed, the timer
  // is due at once and the call adds no real wait.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, submit_quietly(sub_agent, std::move(op)), asio::deferred),
      timer.async_wait(asio::deferred));
  auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)outcome;
}

}  // namespace

// Keeps SessionParent private to these sources. The relay knows only the interface, so
// start_delegate_relay also works with another DelegateParent.
std::shared_ptr<DelegateParent> delegate_parent_of(std::shared_ptr<Session> session) {
  return std::make_shared<SessionParent>(std::move(session));
}

// Takes the handle by value because the helpers it awaits hold only references to it; this frame
// keeps the sub-agent alive for them.
asio::awaitable<void> shutdown_delegate(std::shared_ptr<Ordano> sub_agent) {
  // Bounded as a whole: a sub-agent that never ends its turn, or never takes
  // its submissions, is left to finish on its own.
  const auto deadline = std::chrono::steady_clock::now() + kShutdownDrain;
  // The interrupt goes first, so a running turn is asked to stop before the session is. Both calls
  // get the same deadline: if they take 120 ms together, 380 ms remain for reading.
  auto interrupting = submit_before(sub_agent, Op{Op::Interrupt{}}, deadline);
  co_await std::move(interrupting);
  auto stopping = submit_before(sub_agent, Op{Op::Shutdown{}}, deadline);
  co_await std::move(stopping);
  // The clock is checked on every round, so a sub-agent that keeps producing events cannot stretch
  // the drain. The events read here are discarded.
  while (std::chrono::steady_clock::now() < deadline) {
    auto reading = next_event_before(sub_agent, deadline);
    std::optional<Event> event = co_await std::move(reading);
    if (!event || ends_drain(*event)) break;
  }
}

// Crosses two channels: the relay keeps the sending end for events and the receiving end for
// operations, and the returned handle gets the opposite ends.
std::shared_ptr<Ordano> start_delegate_relay(asio::any_io_executor executor, std::shared_ptr<Ordano> sub_agent,
                                             std::shared_ptr<DelegateParent> parent,
                                             std::shared_ptr<const ToolTurn> parent_turn,
                                             CancellationToken cancellation) {
  auto [events_tx, events_rx] = quenlor::async::make_channel<Event>(kRelayCapacity);
  auto [ops_tx, ops_rx] = quenlor::async::make_channel<Submission>(kRelayCapacity);
  // Both coroutines hold their own copy of the sub-agent pointer, so it lives until the later one
  // ends. They are detached and nobody awaits them, so their outcome shows only through the
  // channels.
  asio::co_spawn(executor,
                 forward_events(sub_agent, std::move(events_tx), std::move(parent), std::move(parent_turn),
                                cancellation.child_token()),
                 asio::detached);
  asio::co_spawn(executor, forward_ops(sub_agent, std::move(ops_rx), cancellation.child_token()), asio::detached);
  return std::make_shared<Ordano>(std::move(ops_tx), std::move(events_rx));
}

// Submits the input before creating the bridge, so a failure reaches the caller as an exception
// with no bridge running.
asio::awaitable<std::shared_ptr<Ordano>> start_one_shot_relay(std::shared_ptr<Ordano> interactive,
                                                              std::vector<UserInput> input, CancellationToken one_shot) {
  try {
    auto submitting = interactive->submit(Op{Op::UserInput{std::move(input)}});
    co_await std::move(submitting);
  } catch (const std::exception&) {
    one_shot.cancel();  // no turn will end the relay: stop it now
    throw;
  }
  auto [bridge_tx, bridge_rx] = quenlor::async::make_channel<Event>(kRelayCapacity);
  const auto executor = co_await asio::this_coro::executor;
  // The bridge takes over the interactive handle, and the caller gets only the outer one. The
  // input may already be producing events by now; they wait in the interactive channel until the
  // bridge reads them.
  asio::co_spawn(executor, one_shot_bridge(std::move(interactive), std::move(bridge_tx), std::move(one_shot)),
                 asio::detached);
  // Its receiving end dropped at once: a one-shot conversation takes no
  // further operations.
  auto [dead_tx, dead_rx] = quenlor::async::make_channel<Submission>(kRelayCapacity);
  dead_rx.close();
  co_return std::make_shared<Ordano>(std::move(dead_tx), std::move(bridge_rx));
}

// A plain function, not a coroutine: a failing spawn throws straight to the caller, before any
// relay exists.
std::shared_ptr<Ordano> run_ordano_conversation_interactive(Config config, std::shared_ptr<AuthManager> auth_manager,
                                                            std::shared_ptr<ModelsManager> models_manager,
                                                            std::shared_ptr<Session> parent,
                                                            std::shared_ptr<const TurnContext> parent_turn,
                                                            CancellationToken cancellation,
                                                            std::optional<InitialHistory> history) {
  SpawnOptions options;
  // The sub-agent works with the parent's runtime, records, handlers and skills manager, while the
  // config, the two managers and the history come from the caller.
  options.runtime = parent->runtime();
  options.record = parent->records();
  options.handlers = parent->handlers();
  options.skills = parent->skills_manager();
  SessionSource source{SubAgentSource{SubAgentSource::Review{}}};
  auto spawned = Ordano::spawn(std::move(config), std::move(auth_manager), std::move(models_manager),
                               history ? std::move(*history) : InitialHistory{}, std::move(source), std::move(options));
  // Read in its own statement because the next call moves parent away, and the order in which a
  // call's arguments are evaluated is not fixed.
  auto executor = parent->runtime().executor;
  return start_delegate_relay(std::move(executor), std::move(spawned.ordano), delegate_parent_of(std::move(parent)),
                              std::move(parent_turn), std::move(cancellation));
}

// As a coroutine it does nothing until awaited; the spawn and its possible exception come at that
// point.
asio::awaitable<std::shared_ptr<Ordano>> run_ordano_conversation_one_shot(
    Config config, std::shared_ptr<AuthManager> auth_manager, std::shared_ptr<ModelsManager> models_manager,
    std::vector<UserInput> input, std::shared_ptr<Session> parent, std::shared_ptr<const TurnContext> parent_turn,
    CancellationToken cancellation, std::optional<InitialHistory> history) {
  // A child token lets the bridge end this conversation without cancelling the caller's token,
  // while a cancellation by the caller still reaches it.
  CancellationToken one_shot = cancellation.child_token();
  // Gets a copy of one_shot, and the bridge later gets the same token, so its cancel reaches the
  // forwarders started here.
  auto interactive = run_ordano_conversation_interactive(std::move(config), std::move(auth_manager),
                                                         std::move(models_manager), std::move(parent),
                                                         std::move(parent_turn), one_shot, std::move(history));
  auto starting = start_one_shot_relay(std::move(interactive), std::move(input), std::move(one_shot));
  co_return co_await std::move(starting);
}

}  // namespace ordano
