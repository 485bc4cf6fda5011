#include "vesko/agents/turn_stream.h"

#include "ordano/common/ordano_err.h"

namespace vesko {
namespace {

bool is_turn_kind(const ordano::EventMsg& msg) {
  return std::holds_alternative<ordano::ErrorEvent>(msg.value) ||
         std::holds_alternative<ordano::TaskStartedEvent>(msg.value) ||
         std::holds_alternative<ordano::TaskCompleteEvent>(msg.value) ||
         std::holds_alternative<ordano::TurnAbortedEvent>(msg.value);
}

}  // namespace

boost::asio::awaitable<std::string> OrdanoConversationPort::submit(ordano::Op op) {
  co_return co_await conversation_->ordano->submit(std::move(op));
}

boost::asio::awaitable<ordano::Event> OrdanoConversationPort::next_event() {
  co_return co_await conversation_->ordano->next_event();
}

boost::asio::awaitable<Result<AgentOutput, AgentError>> submit_op_and_stream_interruptible(
    ConversationPort& port, InterruptController& controller, ordano::Op op, quenlor::async::CancellationToken token,
    const TurnEventHandler& handler) {
  std::string submission;
  try {
    submission = co_await port.submit(std::move(op));
  } catch (const ordano::OrdanoErr& e) {
    co_return AgentError::core(e);
  }
  bool task_started = false;
  bool interrupt_sent = false;
  AgentOutput output;
  // The core's error behind the last error event, when it kept one.
  std::shared_ptr<const ordano::OrdanoErr> last_cause;
  for (;;) {
    // Sent even when interrupt() sent one: that one may have reached the
    // core before this attempt's input (during a retry wait). A second one
    // is harmless: it is in the core's queue before this turn ends, so
    // before any next turn's input.
    if (!interrupt_sent && token.is_cancelled()) {
      try {
        ordano::Op stop{ordano::Op::Interrupt{}};
        (void)co_await port.submit(std::move(stop));
      } catch (const ordano::OrdanoErr&) {
        // The request stands: the interrupt command sent its own.
      }
      interrupt_sent = true;
    }
    std::optional<ordano::Event> next;
    try {
      next = co_await port.next_event();
    } catch (const ordano::OrdanoErr& e) {
      co_return AgentError::core(e);
    }
    ordano::Event& event = *next;
    bool terminal = false;
    if (event.id == submission) {
      const auto& value = event.msg.value;
      if (std::holds_alternative<ordano::ErrorEvent>(value)) {
        terminal = !task_started;
      } else if (std::holds_alternative<ordano::TaskStartedEvent>(value)) {
        task_started = true;
      } else if (std::holds_alternative<ordano::TaskCompleteEvent>(value) ||
                 std::holds_alternative<ordano::TurnAbortedEvent>(value)) {
        terminal = true;
      }
    } else if (!event.id.empty() || is_turn_kind(event.msg)) {
      continue;
    }
    if (const auto* error = std::get_if<ordano::ErrorEvent>(&event.msg.value)) last_cause = error->cause;
    co_await controller.record(event);
    handler(event);
    output.add_event(std::move(event));
    if (!terminal) continue;
    if (output.aborted) co_return AgentError::plain(AgentError::Kind::Interrupted);
    if (output.error) co_return AgentError::task_execution(*output.error, std::move(last_cause));
    co_return output;
  }
}

}  // namespace vesko
