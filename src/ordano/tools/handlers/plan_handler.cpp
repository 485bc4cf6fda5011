/*
 * Answers "update_plan" by reading the plan and sending it on as an event. PlanHandler::handle
 * unpacks the payload and leaves the work to handle_update_plan, which runs without suspending and
 * returns either the output text or the error.
 */
#include "ordano/tools/handlers/plan_handler.h"

#include "ordano/records/event_msg.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

std::variant<std::string, FunctionCallError> handle_update_plan(ToolSession& session, const ToolTurn& turn,
                                                                std::string_view arguments) {
  UpdatePlanArgs args;
  try {
    args = parse_update_plan_arguments(arguments);
  } catch (const std::exception& error) {
    return FunctionCallError::message(std::string("failed to parse function arguments: ") + error.what());
  }
  // Sent outside the try block, so an exception from sending is not reported to the model as a
  // parse failure.
  session.send_event(turn, EventMsg{std::move(args)});
  return std::string("Plan updated");
}

boost::asio::awaitable<ToolHandlerResult> PlanHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return FunctionCallError::message("update_plan handler received unsupported payload");
  auto answer = handle_update_plan(*invocation.session, *invocation.turn, function->arguments);
  if (auto* failure = std::get_if<FunctionCallError>(&answer)) co_return std::move(*failure);
  co_return ToolOutput::text(std::get<std::string>(std::move(answer)), true);
}

}  // namespace ordano
