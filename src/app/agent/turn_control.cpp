// Queuing, resuming, steering and interrupting turns, and answering
// approvals.
#include <functional>

#include <nlohmann/json.hpp>

#include "app/agent/conversation.h"
#include "app/shell/app_error.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/json_value_codec.h"
#include "ordano/common/ordano_err.h"
#include "vesko/agents/turn.h"

namespace quenlor::app {

boost::asio::awaitable<void> submit_turn(App& app, AgentConversationState& conversation,
                                         std::vector<ordano::UserInput> inputs) {
  std::string queued;
  try {
    queued = codec::to_json_text(inputs);
  } catch (const std::exception&) {
    // If the inputs cannot be serialized, the first text input is queued as bare text, without its
    // metadata; inputs_of in the runner turns it back into a text input. With no text input, the
    // empty string is queued.
    for (const auto& input : inputs) {
      if (const auto* text = std::get_if<ordano::UserInput::Text>(&input.value)) {
        queued = text->text;
        break;
      }
    }
  }
  // Counted before the turn can be dequeued. finish_turn does not go below zero, so a count added
  // after a quick turn had ended would stay one too high.
  conversation.pending_turns.fetch_add(1);
  std::optional<vesko::AgentError> refused;
  {
    auto queue = co_await conversation.agent->queue->lock();
    refused = queue->enqueue(std::move(queued), vesko::MessagePriority::Normal);
    // Still under the queue's lock: the runner cannot have taken the turn
    // yet, so its settling of the status always comes after this one (set
    // after the wake, a quick turn could end first and leave "working").
    if (!refused) set_status(app, AgentSessionStatus::Working, conversation);
  }
  if (refused) {
    // A refused message takes back its count and leaves without a status change or a wake.
    conversation.pending_turns.fetch_sub(1);
    throw AppError("Failed to enqueue message: " + refused->display());
  }
  // The wake follows the enqueue, so the runner it rouses finds the turn in the queue.
  conversation.wake();
}

std::vector<ordano::UserInput> resume_turn_inputs(std::string_view requested, std::optional<std::string_view> found) {
  // A missing, empty or different id is refused, which means an empty requested id cannot match
  // either.
  if (!found || found->empty() || *found != requested) throw AppError(std::string(kConversationGoneText));
  std::vector<ordano::UserInput> inputs;
  inputs.push_back(ordano::UserInput{ordano::UserInput::Text{std::string(kResumePrompt), std::nullopt}});
  return inputs;
}

namespace {

ordano::ReviewDecision decision_of(std::string_view text) {
  if (text == "approved") return {ordano::ReviewDecision::Approved{}};
  if (text == "approved_for_session") return {ordano::ReviewDecision::ApprovedForSession{}};
  if (text == "abort") return {ordano::ReviewDecision::Abort{}};
  // Comparison is exact and any other text denies, so a misspelt decision such as "Approved" does
  // not grant anything.
  return {ordano::ReviewDecision::Denied{}};
}

}  // namespace

boost::asio::awaitable<void> submit_approval(App& app, AgentConversationState& conversation,
                                             const std::string& approval_id, std::string_view decision,
                                             bool is_exec) {
  const ordano::ReviewDecision review = decision_of(decision);
  // Taking the approval yields the id that the op must carry; an unknown approval stops here,
  // before anything is submitted.
  const auto id = conversation.take_approval(approval_id);
  if (!id) throw AppError("Approval not found");
  try {
    ordano::Op op = is_exec ? ordano::Op{ordano::Op::ExecApproval{*id, review}}
                            : ordano::Op{ordano::Op::PatchApproval{*id, review}};
    (void)co_await conversation.agent->port->submit(std::move(op));
  } catch (const ordano::OrdanoErr& e) {
    throw AppError("Failed to submit approval: " + ordano_err_debug(e));
  }
  // With two approvals open, answering the first leaves the status alone; answering the second
  // sets it to Working.
  if (!conversation.approvals_pending()) set_status(app, AgentSessionStatus::Working, conversation);
}

boost::asio::awaitable<void> interrupt_vesko_agent(vesko::VeskoAgent& agent) {
  auto result = co_await vesko::interrupt(agent);
  if (result.ok()) co_return;
  const auto kind = result.error().kind();
  // Both kinds count as done for the caller: an interruption reported as an error, and a wait for
  // it that timed out.
  if (kind == vesko::AgentError::Kind::Interrupted || kind == vesko::AgentError::Kind::InterruptTimeout) co_return;
  throw AppError("Failed to interrupt agent: " + result.error().display());
}

boost::asio::awaitable<void> steer_queued_message(AgentConversationState& conversation, std::string_view id) {
  // Copied because a coroutine's frame keeps only the view, not the characters behind it; the
  // matcher then refers to this copy across the await.
  const std::string wanted(id);
  // Made apart: g++ 12 destroys a temporary argument of an awaited call twice.
  const std::function<bool(const vesko::QueuedMessage&)> matches = [&wanted](const vesko::QueuedMessage& m) {
    return vesko::steer_matches(m, wanted);
  };
  const bool moved = co_await vesko::promote_queued_message(*conversation.agent, matches);
  // Checked before the interrupt, so a message that has already left the queue does not cost the
  // running turn.
  if (!moved) throw AppError("Queued message is no longer waiting to run");
  // Promotion comes before the interrupt, so the message is already moved when the runner returns
  // to the queue. The wake serves a runner that is waiting rather than in a turn.
  conversation.wake();
  co_await interrupt_vesko_agent(*conversation.agent);
}

}  // namespace quenlor::app
