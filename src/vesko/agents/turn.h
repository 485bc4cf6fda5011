#pragma once
// A whole agent turn around the attempt of turn_stream.h, and the two
// commands that reach a running turn from other tasks.
//
// execute_interruptible_user_inputs_streaming (the retrying wrapper): the
// interrupt controller begins the turn (a fresh token); each attempt
// (counted from 1, stored in the retry state with no error) runs the
// attempt with a copy of the operation and the token:
//   success          -> Completed with the output (the controller completes)
//   Interrupted      -> Interrupted with the controller's events of the turn
//   another error    -> retried after delay_for_attempt while attempts are
//                       below max_attempts and the error is transient; else
//                       reported once to the error notifier and returned
// A caller loops around one attempt or the wrapper, never both.
//
// interrupt: the controller is asked (state 2, the token cancelled), an
// Interrupt goes to the conversation, then at most interrupt_grace_ms for the
// turn to end: success, or "Interruption timeout after 200ms".
//
// Steering: promote_queued_message moves the first queued message the
// predicate matches to the front; steer_matches is the rule for a client's
// message id (a JSON array of user inputs with a text part whose metadata's
// clientMessageId is exactly the id).

#include <functional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ordano/records/submission.h"
#include "vesko/agents/agent.h"
#include "vesko/agents/turn_stream.h"

namespace vesko {

struct InterruptibleOutput {
  enum class Outcome : std::uint8_t { Completed, Interrupted };
  Outcome outcome = Outcome::Completed;
  AgentOutput output;                 // Completed
  std::vector<ordano::Event> events;  // Interrupted: what the turn recorded
};

boost::asio::awaitable<Result<InterruptibleOutput, AgentError>> execute_interruptible_user_inputs_streaming(
    VeskoAgent& agent, ordano::Op op, const TurnEventHandler& handler);

boost::asio::awaitable<Result<std::monostate, AgentError>> interrupt(VeskoAgent& agent);

boost::asio::awaitable<bool> promote_queued_message(VeskoAgent& agent,
                                                    const std::function<bool(const QueuedMessage&)>& matches);

bool steer_matches(const QueuedMessage& message, std::string_view client_message_id);

}  // namespace vesko
