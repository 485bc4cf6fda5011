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
//   -32600 "Invalid Request: duplicate key `K`"
//                                  a key repeated in the message itself (id
//                                  null when "id" is the key; a notification
//                                  gets no reply)
//   -32600 "Missing method"        "method" absent or not a string (a message
//                                  that is not an object at all is answered
//                                  with id null; an object without id not at all)
//   -32601 "Method not found: X"   any other method of a request
//   -32602 "Invalid params: duplicate field `K`"
//                                  a key repeated in the params of a known
//                                  method, outside a tool call's "arguments"
//   -32602 "Missing tool name"     "tools/call" without a string "name"
//   -32001 "auth check failed: ..." not signed in, or refused
//   -32002 "auth check failed: ..." the sign-in check could not complete
//   -32000 the tool error's outermost message
//   -32000 "zir_X result of N bytes is more than the L bytes a tool result
//          may hold; ..." a payload whose pretty-printed text is longer
//          than the config's max_result_bytes
//   -32000 "Invalid arguments for zir_X" (zir_prepare_backtest_script: no
//          lead-in) for a key repeated anywhere in a tool call's "arguments",
//          after the sign-in, before the tool runs
// A tool result is {"structuredContent": payload, "content": [{"type":"text",
// "text": payload pretty-printed}]}; a failed call is an error reply, never
// "isError". Repeated keys are known only to handle_request(Incoming), the
// entry of servers that read JSON text; a JSON value built in the process
// cannot hold them.
//
// While a call whose params carry "_meta": {"progressToken": t} runs, the
// tool's progress reports become "notifications/progress" messages
// ({"progressToken": t, "progress": p, "total": n or null, "message": m})
// handed to the progress sink, which writes them under the same lock as the
// replies. Every stream rises strictly, as the protocol demands, although
// the tools' parallel work reports out of order (see ProgressStream); the
// stream is closed when the call ends, so its lines always precede the
// call's reply.
//
// Errors: handle_request never throws (every failure becomes an error reply).
// The server holds no per-client state; several requests may run at once.
// This header brings in Boost.Asio: include it only where coroutines live.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  boost::asio::awaitable<std::optional<Json>> handle_request(quenlor::jsonrpc::Incoming message) const;

  // The reply to a message that may be answered at once, ahead of requests
  // read before it, because it depends on nothing else: a "ping" request.
  // Nothing for every other message.
  static std::optional<Json> answer_at_once(const quenlor::jsonrpc::Incoming& message);

  const ServerConfig& config() const { return config_; }
  const std::shared_ptr<AuthGuard>& guard() const { return guard_; }
  // The one resolver of this server, built from config.watchlist_store
  // and the data service's base address, with the server's guard.
  WatchlistResolver& resolver() const { return *resolver_; }

 private:
  boost::asio::awaitable<std::optional<Json>> handle(Json message,
                                                     std::vector<quenlor::jsonrpc::RepeatedKey> repeated) const;
  boost::asio::awaitable<Json> call_tool(Json id, Json params,
                                         std::vector<quenlor::jsonrpc::RepeatedKey> repeated) const;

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
// The same with the payload's pretty-printed text already made.
Json tool_success_reply(Json id, Json payload, std::string text);

// The progress notifications of one call, for its `token` (any JSON value,
// kept as given). Each report becomes at most one "notifications/progress"
// message, so that the stream's "progress" rises strictly:
//   - a value above the last one sent goes out as it is;
//   - a value equal to the last one sent goes out just above it (the next
//     double) when its message is new (a new phase at the same count, such
//     as "Interpreter inference" after the last ticker's bars), and is
//     skipped when its message is empty or the same as the last one's;
//   - a value below the last one sent is skipped: it is older news (parallel
//     fetches that finish out of order), already told by a later count;
//   - a value that is not finite counts as the last one sent (0 at first);
// "total" is raised to "progress" when it would fall below it, and is null
// when the report has none or it is not finite. Reports may come from any
// thread; one lock orders them with their lines, so what reaches the sink
// rises. After close() nothing more is sent.
class ProgressStream : public std::enable_shared_from_this<ProgressStream> {
 public:
  static std::shared_ptr<ProgressStream> open(Json token, NotificationSink sink);

  // The callback a tool reports through; it keeps the stream alive.
  SharedProgressCallback callback();
  void report(ZirExecutionProgress update);
  void close();

  ProgressStream(Json token, NotificationSink sink);

 private:
  std::mutex mutex_;
  Json token_;
  NotificationSink sink_;
  std::optional<double> last_;
  std::string last_message_;
  bool closed_ = false;
};

// The callback of a stream that is never closed.
SharedProgressCallback make_progress_reporter(Json token, NotificationSink sink);

}  // namespace zir::toolserver
