#pragma once
// Zirserve: the formula tool server's request handler. One JSON-RPC message
// comes in, at most one reply goes back, in the shape of the Model Context
// Protocol, revision "2025-06-18".
//
//   auto server = std::make_shared<Zirserve>(config, guard, progress_sink);
//   std::optional<Json> reply = co_await server->handle_request(std::move(message));
//
// Methods: "ping" ({}), "initialize" (the same result every time; nothing is
// negotiated), "tools/list" (the tools in their published order) and
// "tools/call", the only one that needs a signed-in user. A notification (no
// id, or a null one) gets no reply; "auth/set" notifications go to the guard.
//
// Error replies (code, message):
//   -32600 "Missing method"        "method" absent or not a string (a message
//                                  that is not an object at all is answered
//                                  with id null; an object without id not at all)
//   -32601 "Method not found: X"   any other method of a request
//   -32602 "Missing tool name"     "tools/call" without a string "name"
//   -32001 "auth check failed: ..." not signed in, or refused
//   -32002 "auth check failed: ..." the sign-in check could not complete
//   -32000 the tool error's outermost message
// A tool result is {"structuredContent": payload, "content": [{"type":"text",
// "text": payload pretty-printed}]}; a failed call is an error reply, never
// "isError".
//
// While a call whose params carry "_meta": {"progressToken": t} runs, each
// progress report of the tool becomes one "notifications/progress" message
// ({"progressToken": t, "progress": p, "total": n or null, "message": m})
// handed to the progress sink, which writes it under the same lock as the
// replies, so its lines always precede the call's reply.
//
// Errors: handle_request never throws (every failure becomes an error reply).
// The server holds no per-client state; several requests may run at once.
// This header brings in Boost.Asio: include it only where coroutines live.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/jsonrpc/jsonrpc.h"
#include "zir/context/fetch_progress.h"
#include "zir/toolserver/auth_guard.h"
#include "zir/toolserver/server_config.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace zir::toolserver {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "zirserve";
inline constexpr std::string_view kServerVersion = "0.1.0";

// Takes each notification the server sends while a tool runs; called from any
// thread the tool runs on. A sink that cannot write drops the line.
using NotificationSink = std::function<void(const Json& notification)>;

class Zirserve {
 public:
  Zirserve(ServerConfig config, std::shared_ptr<AuthGuard> guard, NotificationSink notifications);

  boost::asio::awaitable<std::optional<Json>> handle_request(Json message) const;

  const ServerConfig& config() const { return config_; }
  const std::shared_ptr<AuthGuard>& guard() const { return guard_; }
  // The one resolver of this server, built from config.watchlist_store
  // and the data service's base address, with the server's guard.
  WatchlistResolver& resolver() const { return *resolver_; }

 private:
  boost::asio::awaitable<Json> call_tool(Json id, Json params) const;

  ServerConfig config_;
  std::shared_ptr<AuthGuard> guard_;
  std::shared_ptr<WatchlistResolver> resolver_;
  NotificationSink notifications_;
};

// The tool definitions ("name", "description", "inputSchema"), built afresh,
// in the published order.
std::vector<Json> list_tools();

// The success reply of a tool call.
Json tool_success_reply(Json id, Json payload);

// The progress callback of one call: each report becomes one
// "notifications/progress" message for `token` (any JSON value, kept as given).
SharedProgressCallback make_progress_reporter(Json token, NotificationSink sink);

}  // namespace zir::toolserver
