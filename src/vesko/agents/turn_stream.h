#pragma once
// One attempt of an agent turn: submit the turn's operation, read the
// conversation's events until this submission's turn ends, hand each event
// of the turn to the handler and fold it into the turn's AgentOutput.
//
//   1  submit `op`; a failure is AgentError::Core and nothing is read
//   2  loop: when the token is cancelled, submit Interrupt once (its result
//      ignored); the token is looked at only between events
//   3  the next event; a closed queue is InternalAgentDied
//   4  filter: an event of another submission is dropped; an id-less one is
//      taken unless it is error, task_started, task_complete or
//      turn_aborted; terminal: task_complete, turn_aborted, and error
//      before this turn's task_started
//   5  record with the interrupt controller, the handler, the fold
//   6  at the end: aborted -> Interrupted; an error folded in ->
//      TaskExecution with the last error's message (and the core's error
//      behind it); else the output
//
// ConversationPort is the conversation as the attempt sees it: the agent
// core's conversation, or a scripted one in tests.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "ordano/records/event_msg.h"
#include "ordano/records/submission.h"
#include "ordano/session/ordano.h"
#include "vesko/agents/error.h"
#include "vesko/agents/interruption.h"
#include "vesko/agents/output.h"
#include "vesko/vesko.h"

namespace vesko {

class ConversationPort {
 public:
  virtual ~ConversationPort() = default;
  // The submission id; throws ordano::OrdanoErr.
  virtual boost::asio::awaitable<std::string> submit(ordano::Op op) = 0;
  // Throws ordano::OrdanoErr (InternalAgentDied once the events end).
  virtual boost::asio::awaitable<ordano::Event> next_event() = 0;
};

class OrdanoConversationPort final : public ConversationPort {
 public:
  explicit OrdanoConversationPort(std::shared_ptr<ordano::OrdanoConversation> conversation)
      : conversation_(std::move(conversation)) {}
  boost::asio::awaitable<std::string> submit(ordano::Op op) override;
  boost::asio::awaitable<ordano::Event> next_event() override;

 private:
  std::shared_ptr<ordano::OrdanoConversation> conversation_;
};

// Called with each event of the turn, before the next is read.
using TurnEventHandler = std::function<void(const ordano::Event&)>;

boost::asio::awaitable<Result<AgentOutput, AgentError>> submit_op_and_stream_interruptible(
    ConversationPort& port, InterruptController& controller, ordano::Op op, quenlor::async::CancellationToken token,
    const TurnEventHandler& handler);

}  // namespace vesko
