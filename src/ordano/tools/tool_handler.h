#pragma once
// The interface every tool handler implements, and what it is handed for
// one call.
//
// Rules for handler authors:
// - A handler object is shared: one object may serve several names and
//   several calls at once (parallel tools); keep per-call state in the
//   coroutine, never in members.
// - handle() consumes the invocation. Errors the model should read are
//   FunctionCallError::message (or other_message); fatal() ends the turn's
//   call with an error and is for broken invariants only.
// - matches_kind() defaults to the handler's kind: Function accepts exactly
//   Function payloads, Mcp exactly Mcp payloads. The shell handler adds
//   LocalShell, the patch handler Custom.
// - is_mutating() defaults to false; true makes the call wait for the
//   turn's tool gate before it runs.
// - g++ 12: never put co_await inside ?: and never co_await an expression
//   that builds temporaries (name them first): both are mis-compiled.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_mutex.h"
#include "ordano/tools/tool_call.h"

namespace ordano {

class ToolSession;
struct ToolTurn;
class TurnDiffTracker;

// The turn's diff tracker behind the turn's asynchronous lock; every
// invocation of the turn shares it. `tracker` may be null (no tracking).
struct SharedTurnDiffTracker {
  quenlor::async::AsyncMutex lock;
  std::shared_ptr<TurnDiffTracker> tracker;
};

enum class ToolKind { Function, Mcp };

struct ToolInvocation {
  std::shared_ptr<ToolSession> session;
  std::shared_ptr<const ToolTurn> turn;
  std::shared_ptr<SharedTurnDiffTracker> diff_tracker;  // may be null
  std::string call_id;
  std::string tool_name;
  ToolPayload payload;
};

class ToolHandler {
 public:
  virtual ~ToolHandler() = default;
  virtual ToolKind kind() const = 0;
  virtual bool matches_kind(const ToolPayload& payload) const;
  virtual boost::asio::awaitable<bool> is_mutating(const ToolInvocation& invocation) const;
  virtual boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const = 0;
};

}  // namespace ordano
