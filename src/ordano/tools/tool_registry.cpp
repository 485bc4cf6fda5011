#include "ordano/tools/tool_registry.h"

#include "common/log/log.h"

namespace ordano {

void ToolRegistryBuilder::register_handler(std::string name, std::shared_ptr<ToolHandler> handler) {
  auto [it, inserted] = handlers_.try_emplace(std::move(name), handler);
  if (!inserted) {
    quenlor::log::warn("overwriting handler for tool " + it->first);
    it->second = std::move(handler);
  }
}

}  // namespace ordano
