#pragma once
// Tools the host application adds to the model's tool set without the core
// knowing them: it registers an ExternalToolDefinition in the process-wide
// registry and lists the name among a session's external tools. The tool
// set resolves the listed names; each definition found is offered as a
// function tool (not strict) and its calls go to an ExternalToolAdapter,
// which hands the call's raw argument text to the application's handler and
// its answer back to the model.
//
// The registry only grows or replaces entries; registration takes its lock
// exclusively, resolution shared. Handlers are shared between turns and,
// for parallel tools, between calls of one turn: they must be safe to call
// concurrently.
//
// Texts: "external tool 'NAME' requested but not registered; skipping"
// (warning), "NAME handler received unsupported payload" (to the model).

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ordano/model/tool_definitions.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

struct ExternalToolFailure {
  std::string message;  // reaches the model unchanged
};
using ExternalToolAnswer = std::variant<std::string, ExternalToolFailure>;

class ExternalToolHandler {
 public:
  virtual ~ExternalToolHandler() = default;
  // The raw argument text of one call: the output text, or a failure.
  // `conversation_id` names the calling conversation when the caller knows
  // it, so that a handler reaching the maker's services uses that
  // conversation's credentials rather than whichever sign-in came last.
  virtual boost::asio::awaitable<ExternalToolAnswer> call(std::string arguments,
                                                          std::optional<std::string> conversation_id) = 0;
};

struct ExternalToolDefinition {
  std::string name;
  std::string description;
  ToolJson parameters;  // the arguments' JSON Schema as the application wrote it
  std::shared_ptr<ExternalToolHandler> handler;  // copies share it
  bool supports_parallel_tool_calls = false;
};

// Stores the definition under its name, replacing an earlier one.
void register_external_tool(ExternalToolDefinition definition);
// Copies of the registered definitions in the order of `names` (twice when
// listed twice); names without a definition are left out with a warning.
std::vector<ExternalToolDefinition> resolve_external_tools(const std::vector<std::string>& names);

class ExternalToolAdapter final : public ToolHandler {
 public:
  explicit ExternalToolAdapter(std::shared_ptr<ExternalToolHandler> handler) : handler_(std::move(handler)) {}
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;

 private:
  std::shared_ptr<ExternalToolHandler> handler_;
};

}  // namespace ordano
