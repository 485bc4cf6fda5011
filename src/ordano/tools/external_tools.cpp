#include "ordano/tools/external_tools.h"

#include <map>
#include <shared_mutex>

#include "common/log/log.h"

namespace ordano {

namespace {

struct ExternalRegistry {
  std::shared_mutex mutex;
  std::map<std::string, ExternalToolDefinition> tools;  // under mutex
};

ExternalRegistry& external_registry() {
  static ExternalRegistry registry;
  return registry;
}

}  // namespace

void register_external_tool(ExternalToolDefinition definition) {
  auto& registry = external_registry();
  std::unique_lock held(registry.mutex);
  std::string name = definition.name;
  registry.tools.insert_or_assign(std::move(name), std::move(definition));
}

std::vector<ExternalToolDefinition> resolve_external_tools(const std::vector<std::string>& names) {
  auto& registry = external_registry();
  std::vector<ExternalToolDefinition> out;
  std::shared_lock held(registry.mutex);
  for (const auto& name : names) {
    if (const auto it = registry.tools.find(name); it != registry.tools.end()) {
      out.push_back(it->second);
    } else {
      quenlor::log::warn("external tool '" + name + "' requested but not registered; skipping");
    }
  }
  return out;
}

boost::asio::awaitable<ToolHandlerResult> ExternalToolAdapter::handle(ToolInvocation invocation) const {
  auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (!function) co_return FunctionCallError::message(invocation.tool_name + " handler received unsupported payload");
  std::string arguments = std::move(function->arguments);
  // The call is made before the co_await so that no temporary lives in the
  // awaited expression (g++ 12 destroys those twice).
  auto pending = handler_->call(std::move(arguments), std::nullopt);
  ExternalToolAnswer answer = co_await std::move(pending);
  if (auto* failure = std::get_if<ExternalToolFailure>(&answer)) {
    co_return FunctionCallError::message(std::move(failure->message));
  }
  co_return ToolOutput::text(std::move(std::get<std::string>(answer)), true);
}

}  // namespace ordano
