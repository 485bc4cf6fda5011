#pragma once
// "update_plan": the model's plan (an optional explanation and every step
// with its status) sent unchanged as the turn's "plan_update" event, and the
// answer "Plan updated". Nothing beyond the record's reader is checked: any
// number of steps, in progress or not, is passed on.
//
// Errors are answers to the model, and send no event: "update_plan handler
// received unsupported payload", "failed to parse function arguments: " and
// the reader's text (bad JSON, trailing text, a missing `plan`, a key other
// than `explanation` and `plan`, an unknown status).

#include <memory>
#include <string>
#include <variant>

#include "ordano/records/plan.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

class ToolSession;
struct ToolTurn;

// Reads the arguments and sends the event; the output text or the message.
std::variant<std::string, FunctionCallError> handle_update_plan(ToolSession& session, const ToolTurn& turn,
                                                                std::string_view arguments);

class PlanHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

}  // namespace ordano
