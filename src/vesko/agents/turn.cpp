#include "vesko/agents/turn.h"

#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/codec/record.h"
#include "ordano/common/ordano_err.h"
#include "ordano/records/user_input.h"

namespace vesko {

boost::asio::awaitable<Result<InterruptibleOutput, AgentError>> execute_interruptible_user_inputs_streaming(
    VeskoAgent& agent, ordano::Op op, const TurnEventHandler& handler) {
  co_await agent.interrupts->begin_turn();
  const auto token = co_await agent.interrupts->token();
  const RetryPolicy policy = agent.retry.policy();
  std::uint32_t attempt = 0;
  for (;;) {
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    co_await agent.retry.update_state(attempt, std::nullopt);
    ordano::Op attempt_op = op;
    auto result = co_await submit_op_and_stream_interruptible(*agent.port, *agent.interrupts, std::move(attempt_op),
                                                              token, handler);
    if (result.ok()) {
      co_await agent.retry.update_state(attempt, std::nullopt);
      co_await agent.interrupts->set_complete();
      co_return InterruptibleOutput{InterruptibleOutput::Outcome::Completed, std::move(result).value(), {}};
    }
    AgentError error = std::move(result).error();
    if (error.kind() == AgentError::Kind::Interrupted) {
      std::optional<std::string> interrupted = "interrupted";
      co_await agent.retry.update_state(attempt, std::move(interrupted));
      co_await agent.interrupts->set_complete();
      InterruptibleOutput out;
      out.outcome = InterruptibleOutput::Outcome::Interrupted;
      out.events = co_await agent.interrupts->events();
      co_return out;
    }
    std::optional<std::string> failure = error.display();
    co_await agent.retry.update_state(attempt, std::move(failure));
    if (attempt < policy.max_attempts && error.is_transient()) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      agent.retry.delay_for_attempt(attempt));
      co_await timer.async_wait(boost::asio::use_awaitable);
      continue;
    }
    co_await agent.interrupts->set_complete();
    // Made apart: g++ 12 destroys a temporary of an awaited call twice.
    // notify adds the request id, status, user's message and hint.
    ErrorContext context;
    context.operation = "turn";
    context.conversation_id = agent.conversation_id.to_string();
    context.attempt = attempt;
    co_await agent.errors.notify(error, std::move(context));
    co_return error;
  }
}

boost::asio::awaitable<Result<std::monostate, AgentError>> interrupt(VeskoAgent& agent) {
  {
    // A turn that ends meanwhile (its own stream sends an interrupt too)
    // cannot let the next turn's input reach the core before this one.
    auto sends = co_await agent.interrupts->hold_interrupt_sends();
    co_await agent.interrupts->request_interrupt();
    try {
      ordano::Op stop{ordano::Op::Interrupt{}};
      (void)co_await agent.port->submit(std::move(stop));
    } catch (const ordano::OrdanoErr& e) {
      co_return AgentError::core(e);
    }
  }
  const std::uint64_t grace = agent.config.interrupt_grace_ms;
  // A grace time past any clock's reach is no limit.
  constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 60;
  if (grace >= kNoLimit) {
    co_await agent.interrupts->wait_graceful();
    co_return std::monostate{};
  }
  const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(grace));
  if (co_await agent.interrupts->wait_graceful_for(limit)) co_return std::monostate{};
  co_return AgentError::interrupt_timeout(limit);
}

boost::asio::awaitable<bool> promote_queued_message(VeskoAgent& agent,
                                                    const std::function<bool(const QueuedMessage&)>& matches) {
  auto queue = co_await agent.queue->lock();
  co_return queue->promote_first_matching(matches);
}

bool steer_matches(const QueuedMessage& message, std::string_view client_message_id) {
  std::vector<ordano::UserInput> inputs;
  try {
    inputs = quenlor::codec::read_json_text<std::vector<ordano::UserInput>>(message.content);
  } catch (const std::exception&) {
    return false;
  }
  for (const auto& input : inputs) {
    const auto* text = std::get_if<ordano::UserInput::Text>(&input.value);
    if (text != nullptr && text->metadata && text->metadata->client_message_id == client_message_id) return true;
  }
  return false;
}

}  // namespace vesko
