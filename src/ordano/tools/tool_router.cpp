#include "ordano/tools/tool_router.h"

#include <chrono>
#include <mutex>

#include "common/log/log.h"
#include "ordano/model/client/otel_manager.h"
#include "ordano/tools/tool_set.h"

namespace ordano {

namespace {

void record_result(const ToolTurn& turn, const std::string& tool_name, const std::string& call_id,
                   const std::string& log_text, std::chrono::nanoseconds duration, bool success,
                   std::string_view output) {
  if (turn.otel) turn.otel->tool_result(tool_name, call_id, log_text, duration, success, output);
}

}  // namespace

std::shared_ptr<ToolRouter> ToolRouter::from_config(const ToolsConfig& config, const mcp::ToolMap* mcp_tools,
                                                    const ToolHandlers& handlers) {
  auto [specs, registry] = build_specs(config, mcp_tools, handlers).build();
  if (config.tool_call_budget && config.tool_call_budget->admitted_tools()) {
    const auto& admitted = *config.tool_call_budget->admitted_tools();
    std::erase_if(specs, [&](const ConfiguredToolSpec& c) { return !admitted.contains(c.spec.spec_name()); });
  }
  return std::make_shared<ToolRouter>(std::move(specs), std::move(registry));
}

std::vector<ToolSpec> ToolRouter::offered_specs() const {
  std::vector<ToolSpec> out;
  out.reserve(specs_.size());
  for (const auto& c : specs_) out.push_back(c.spec);
  return out;
}

bool ToolRouter::supports_parallel(std::string_view tool_name) const {
  for (const auto& c : specs_) {
    if (c.supports_parallel_tool_calls && c.spec.spec_name() == tool_name) return true;
  }
  return false;
}

boost::asio::awaitable<BuiltToolCall> ToolRouter::build_tool_call(ToolSession& session, const ResponseItem& item) {
  if (const auto* f = std::get_if<ResponseItem::FunctionCall>(&item.value)) {
    const McpToolListing listing = co_await session.list_all_mcp_tools();
    if (const auto it = listing.find(f->name); it != listing.end()) {
      co_return std::optional<ToolCall>(
          ToolCall{f->name, f->call_id, ToolPayload{ToolPayload::Mcp{it->second.server_name, it->second.tool_name,
                                                                     f->arguments}}});
    }
    co_return std::optional<ToolCall>(ToolCall{f->name, f->call_id, ToolPayload{ToolPayload::Function{f->arguments}}});
  }
  if (const auto* c = std::get_if<ResponseItem::CustomToolCall>(&item.value)) {
    co_return std::optional<ToolCall>(ToolCall{c->name, c->call_id, ToolPayload{ToolPayload::Custom{c->input}}});
  }
  if (const auto* l = std::get_if<ResponseItem::LocalShellCall>(&item.value)) {
    std::optional<std::string> call_id = l->call_id ? l->call_id : l->id;
    if (!call_id) {
      const auto error = FunctionCallError::missing_call_id();
      quenlor::log::error("tool call failed", {{"error", error.display()}});
      co_return error;
    }
    const auto& exec = std::get<LocalShellExecAction>(l->action.value);
    ShellToolCallParams params;
    params.command = exec.command;
    params.workdir = exec.working_directory;
    params.timeout_ms = exec.timeout_ms;
    co_return std::optional<ToolCall>(
        ToolCall{"local_shell", std::move(*call_id), ToolPayload{ToolPayload::LocalShell{std::move(params)}}});
  }
  co_return std::optional<ToolCall>();
}

boost::asio::awaitable<DispatchResult> ToolRouter::dispatch_tool_call(
    std::shared_ptr<ToolSession> session, std::shared_ptr<const ToolTurn> turn,
    std::shared_ptr<SharedTurnDiffTracker> diff_tracker, ToolCall call) const {
  quenlor::log::Span span(quenlor::log::Level::trace, "dispatch_tool_call");
  const bool is_custom = call.payload.is_custom();
  const std::string call_id = call.call_id;
  const std::string tool_name = call.tool_name;
  const ToolPayload payload = call.payload;
  const std::string log_text = payload.log_text();

  std::optional<FunctionCallError> failure;
  std::optional<ToolOutput> output;
  const auto handler_it = registry_.find(tool_name);
  if (handler_it == registry_.end()) {
    std::string message = (is_custom ? "unsupported custom tool call: " : "unsupported call: ") + tool_name;
    record_result(*turn, tool_name, call_id, log_text, std::chrono::nanoseconds(0), false, message);
    failure = FunctionCallError::message(std::move(message));
  } else if (const auto& handler = handler_it->second; !handler->matches_kind(payload)) {
    std::string message = "tool " + tool_name + " invoked with incompatible payload";
    record_result(*turn, tool_name, call_id, log_text, std::chrono::nanoseconds(0), false, message);
    failure = FunctionCallError::fatal(std::move(message));
  } else {
    std::optional<std::string> refusal;
    if (turn->tools_config.tool_call_budget) refusal = turn->tools_config.tool_call_budget->admit_tool(tool_name);
    if (refusal) {
      failure = FunctionCallError::fatal(std::move(*refusal));
    } else {
      ToolInvocation invocation{session, turn, std::move(diff_tracker), call_id, tool_name, std::move(call.payload)};
      const auto started = std::chrono::steady_clock::now();
      const bool mutating = co_await handler->is_mutating(invocation);
      if (mutating && turn->tool_call_gate) {
        quenlor::log::trace("waiting for tool gate");
        co_await turn->tool_call_gate->wait_ready();
        quenlor::log::trace("tool gate released");
      }
      // The handler's output goes into this dispatch's own slot.
      std::mutex slot_mutex;
      std::optional<ToolOutput> slot;
      auto pending = handler->handle(std::move(invocation));
      ToolHandlerResult result = co_await std::move(pending);
      bool success = false;
      std::string preview;
      if (auto* out = std::get_if<ToolOutput>(&result)) {
        preview = out->log_preview();
        success = out->success_for_logging();
        std::lock_guard held(slot_mutex);
        slot = std::move(*out);
      } else {
        failure = std::move(std::get<FunctionCallError>(result));
        preview = failure->display();
      }
      const auto elapsed = std::chrono::steady_clock::now() - started;
      record_result(*turn, tool_name, call_id, log_text, elapsed, success, preview);
      if (!failure) {
        std::lock_guard held(slot_mutex);
        if (!slot) {
          failure = FunctionCallError::fatal("tool produced no output");
        } else {
          output = std::move(slot);
        }
      }
    }
  }

  if (output) co_return std::move(*output).into_response(call_id, payload);
  if (failure->is_fatal()) {
    quenlor::log::error("tool call failed", {{"error", failure->display()}});
    co_return std::move(*failure);
  }
  co_return failure_response(call_id, is_custom, *failure);
}

}  // namespace ordano
