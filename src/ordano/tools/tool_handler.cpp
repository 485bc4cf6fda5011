#include "ordano/tools/tool_handler.h"

namespace ordano {

bool ToolHandler::matches_kind(const ToolPayload& payload) const {
  switch (kind()) {
    case ToolKind::Function: return std::holds_alternative<ToolPayload::Function>(payload.value);
    case ToolKind::Mcp: return std::holds_alternative<ToolPayload::Mcp>(payload.value);
  }
  return false;
}

boost::asio::awaitable<bool> ToolHandler::is_mutating(const ToolInvocation&) const { co_return false; }

}  // namespace ordano
