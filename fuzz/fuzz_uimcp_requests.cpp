// What the UI-control server reads from outside: an HTTP request as a
// connection reads it, checked by the request guard (its Host, Origin and
// token, its query); its body as one MCP message through the server's
// dispatch (the handshake, the lists, every tool's arguments, resource and
// prompt reads); and the body read as every record the web view sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/jsonrpc/http/http_server.h"
#include "common/jsonrpc/http/request_guard.h"
#include "uimcp/models/ag_ui_event.h"
#include "uimcp/models/tool_params.h"
#include "uimcp/models/ui_records.h"
#include "uimcp/server/ag_ui_mcp_server.h"
#include "uimcp/server/mcp_dispatch.h"

namespace {

using namespace quenlor;
using namespace quenlor::uimcp;

template <class T>
void read_as(std::string_view text) {
  try {
    codec::read_json_value<T>(codec::JsonValue::parse(text));
  } catch (const std::exception&) {
  }
}

boost::asio::awaitable<void> serve(std::shared_ptr<jsonrpc::McpConnection> connection, jsonrpc::Incoming message) {
  co_await connection->serve(std::move(message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const jsonrpc::http::RequestGuard guard(jsonrpc::http::SocketAddress{"127.0.0.1", 8805, false},
                                                 std::string(64, 'a'));

  std::string body(bytes);
  if (auto request = jsonrpc::http::parse_http_request(bytes)) {
    (void)guard.check(*request);
    (void)request->query_value("sessionId");
    body = request->body;
  }
  try {
    (void)jsonrpc::http::parse_socket_address(bytes.substr(0, 64));
  } catch (const std::invalid_argument&) {
  }

  auto parsed = jsonrpc::McpConnection::parse(body);
  if (parsed.message) {
    // Tools that wait for the interface would wait here: their names pass
    // through the dispatch, but the call itself is not made.
    const auto method = jsonrpc::method_of(parsed.message->value);
    const std::string text = parsed.message->value.dump();
    if (text.find("trigger_ui_action") == std::string::npos) {
      boost::asio::io_context context;
      const AgUiMcpServer server(std::make_shared<BookStore>());
      auto connection = std::make_shared<jsonrpc::McpConnection>(std::make_shared<AgUiMcpHandler>(server.for_connection()));
      boost::asio::co_spawn(context, serve(connection, std::move(*parsed.message)), boost::asio::detached);
      context.run();
    }
  }
  read_as<AgUiEvent>(body);
  read_as<McpServerStartRequest>(body);
  read_as<ExecuteActionRequest>(body);
  read_as<GetPromptRequest>(body);
  read_as<RegisterActionRequest>(body);
  read_as<RegisterPromptRequest>(body);
  read_as<RegisterResourceRequest>(body);
  read_as<TriggerUiActionParams>(body);
  read_as<CreateZirActionParams>(body);
  // The body as a prompt template filled with itself as the arguments: the
  // text grows only by what the arguments bring.
  const auto arguments = codec::JsonValue::parse(body, nullptr, false);
  if (!arguments.is_discarded() && arguments.is_object() && body.size() < 4096) {
    (void)fill_prompt_template(body, arguments);
  }
  return 0;
}
