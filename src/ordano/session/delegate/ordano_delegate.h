#pragma once
// A sub-agent: a second, complete session in the same process doing part of
// a parent session's job, behind a relay.
//
//   auto handle = co_await run_ordano_conversation_one_shot(config, auth, models, input,
//                                                           parent, parent_turn, token);
//   for (;;) Event e = co_await handle->next_event();   // until InternalAgentDied
//
// The relay between the consumer and the sub-agent:
//   events      the sub-agent's events go to the consumer (bounded, 64) with
//               their own ids, except "session_configured" and the
//               message and reasoning deltas; its approval requests are
//               raised in the parent session under the parent turn's id,
//               and the decision goes back to the sub-agent under the id
//               of the request's event. While an approval is pending
//               nothing else is relayed.
//   operations  the consumer's operations go to the sub-agent under the
//               sub-agent's own ids (interactive form only).
//   cancelling  the caller's token (or one above it) stops both relays and
//               shuts the sub-agent down; an approval still pending is
//               answered Abort in the parent and to the sub-agent.
// The one-shot form submits one input, relays until the sub-agent's first
// "task_complete" or "turn_aborted" (the last event the consumer sees),
// then shuts the sub-agent down itself; its handle takes no submissions.
//
// shutdown_delegate interrupts and shuts a sub-agent down and reads its
// events for at most 500 ms, until its turn ends, it reports its shutdown
// or its queue closes.
//
// Errors: the start operations throw OrdanoErr (the sub-agent's spawn, or
// the one-shot input that could not be submitted). Everything later is
// absorbed: the consumer sees its stream end (InternalAgentDied).
//
// Threads: the relay runs as detached coroutines on the parent's executor.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "ordano/records/submission.h"
#include "ordano/session/ordano.h"

namespace ordano {

// What the relay asks of the parent session.
class DelegateParent {
 public:
  virtual ~DelegateParent() = default;
  virtual boost::asio::awaitable<ReviewDecision> request_command_approval(
      std::shared_ptr<const ToolTurn> turn, std::string call_id, std::vector<std::string> command,
      std::filesystem::path cwd, std::optional<std::string> reason,
      std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment) = 0;
  virtual boost::asio::awaitable<ReviewDecision> request_patch_approval(std::shared_ptr<const ToolTurn> turn,
                                                                        std::string call_id, FileChanges changes,
                                                                        std::optional<std::string> reason,
                                                                        std::optional<std::filesystem::path> grant_root) = 0;
  virtual void notify_approval(const std::string& id, ReviewDecision decision) = 0;
};

std::shared_ptr<DelegateParent> delegate_parent_of(std::shared_ptr<Session> session);

// Starts the sub-agent (session source: a review sub-agent) on the
// parent's runtime and tools, and the relay in front of it.
std::shared_ptr<Ordano> run_ordano_conversation_interactive(Config config, std::shared_ptr<AuthManager> auth_manager,
                                                            std::shared_ptr<ModelsManager> models_manager,
                                                            std::shared_ptr<Session> parent,
                                                            std::shared_ptr<const TurnContext> parent_turn,
                                                            quenlor::async::CancellationToken cancellation,
                                                            std::optional<InitialHistory> history = std::nullopt);

boost::asio::awaitable<std::shared_ptr<Ordano>> run_ordano_conversation_one_shot(
    Config config, std::shared_ptr<AuthManager> auth_manager, std::shared_ptr<ModelsManager> models_manager,
    std::vector<UserInput> input, std::shared_ptr<Session> parent, std::shared_ptr<const TurnContext> parent_turn,
    quenlor::async::CancellationToken cancellation, std::optional<InitialHistory> history = std::nullopt);

boost::asio::awaitable<void> shutdown_delegate(std::shared_ptr<Ordano> sub_agent);

// The relays alone, around a sub-agent already running (the start
// operations above are these after the spawn).
std::shared_ptr<Ordano> start_delegate_relay(boost::asio::any_io_executor executor, std::shared_ptr<Ordano> sub_agent,
                                             std::shared_ptr<DelegateParent> parent,
                                             std::shared_ptr<const ToolTurn> parent_turn,
                                             quenlor::async::CancellationToken cancellation);
// Submits `input` on the interactive handle; throws OrdanoErr when it cannot.
boost::asio::awaitable<std::shared_ptr<Ordano>> start_one_shot_relay(std::shared_ptr<Ordano> interactive,
                                                                     std::vector<UserInput> input,
                                                                     quenlor::async::CancellationToken one_shot);

}  // namespace ordano
