#pragma once
// Where a tool call in the model's output enters the tool machinery. One
// router per sampling request, built from the turn's tool settings and the
// tool servers' tools of that moment, shared by the turn loop and the
// running calls; it never changes once built.
//
//   build_tool_call     an output item into a ToolCall: a function call
//                       whose name a tool server lists becomes an Mcp call
//                       (before any built-in of that name), a local shell
//                       call takes its call id or else its id; other items
//                       give none
//   dispatch_tool_call  the handler under the call's name, its payload
//                       check, the call budget, the tool gate for mutating
//                       calls, the handler, telemetry ("ordano.tool_result"),
//                       and the answer item
//
// Errors: build_tool_call gives MissingCallId ("LocalShellCall without
// call_id or id"); dispatch gives only Fatal ("tool NAME invoked with
// incompatible payload", the budget's refusal, a handler's fatal error,
// "tool produced no output"). Every other failure is answered to the model:
// "unsupported call: NAME", "unsupported custom tool call: NAME", or the
// handler's message, with success false.

#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ordano/records/response_input.h"
#include "ordano/records/response_item.h"
#include "ordano/tools/tool_registry.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

using BuiltToolCall = std::variant<std::optional<ToolCall>, FunctionCallError>;
using DispatchResult = std::variant<ResponseInputItem, FunctionCallError>;

class ToolRouter {
 public:
  ToolRouter(std::vector<ConfiguredToolSpec> specs, ToolRegistry registry)
      : specs_(std::move(specs)), registry_(std::move(registry)) {}

  // The tool set of the settings, its specs kept only where the budget's
  // admitted set (when it has one) names them; the handlers stay.
  static std::shared_ptr<ToolRouter> from_config(const ToolsConfig& config, const mcp::ToolMap* mcp_tools,
                                                 const ToolHandlers& handlers);

  const std::vector<ConfiguredToolSpec>& specs() const noexcept { return specs_; }
  const ToolRegistry& registry() const noexcept { return registry_; }
  // What the model is offered, in order.
  std::vector<ToolSpec> offered_specs() const;
  // Whether a spec of this name allows parallel calls.
  bool supports_parallel(std::string_view tool_name) const;

  static boost::asio::awaitable<BuiltToolCall> build_tool_call(ToolSession& session, const ResponseItem& item);

  boost::asio::awaitable<DispatchResult> dispatch_tool_call(std::shared_ptr<ToolSession> session,
                                                            std::shared_ptr<const ToolTurn> turn,
                                                            std::shared_ptr<SharedTurnDiffTracker> diff_tracker,
                                                            ToolCall call) const;

 private:
  std::vector<ConfiguredToolSpec> specs_;
  ToolRegistry registry_;
};

}  // namespace ordano
