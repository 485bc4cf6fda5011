#pragma once
// Shared pieces of the UI-control server's tests: a runtime of a few
// threads to run coroutines on, and calls through the MCP dispatch.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/jsonrpc/mcp_session.h"
#include "uimcp/server/ag_ui_mcp_server.h"
#include "uimcp/server/mcp_dispatch.h"

namespace uimcp_testing {

using quenlor::codec::JsonValue;
using quenlor::jsonrpc::Json;

class Runtime {
 public:
  explicit Runtime(int threads = 3) : work_(context_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~Runtime() {
    work_.reset();
    context_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }

  // Each task on a strand of its own, as the transports run requests: a
  // wait that races a timer or a cancellation must not have its two sides
  // complete on two threads at once.
  template <class T>
  T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto done = boost::asio::co_spawn(boost::asio::make_strand(context_), std::move(task), boost::asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timed out");
    return done.get();
  }
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(context_), std::move(task), boost::asio::use_future);
  }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// A JSON-RPC request line.
inline std::string request_line(int id, const std::string& method, const Json& params = Json::object()) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = method;
  message["params"] = params;
  return message.dump();
}

inline Json call_params(const std::string& tool, const Json& arguments) {
  Json params = Json::object();
  params["name"] = tool;
  params["arguments"] = arguments;
  return params;
}

// One connection of a server, answering a request text with its reply.
class Connection {
 public:
  Connection(Runtime& runtime, const quenlor::uimcp::AgUiMcpServer& server)
      : runtime_(runtime),
        connection_(std::make_shared<quenlor::jsonrpc::McpConnection>(
            std::make_shared<quenlor::uimcp::AgUiMcpHandler>(server.for_connection()))) {}

  Json send(const std::string& text) {
    auto parsed = quenlor::jsonrpc::McpConnection::parse(text);
    if (!parsed.message) return *parsed.refusal;
    auto line = runtime_.run(connection_->serve(std::move(*parsed.message)));
    return line ? Json::parse(*line) : Json();
  }
  Json call(int id, const std::string& method, const Json& params = Json::object()) {
    return send(request_line(id, method, params));
  }
  Json tool(const std::string& name, const Json& arguments) { return call(1, "tools/call", call_params(name, arguments)); }
  // The text of a tool's one content item.
  std::string tool_text(const std::string& name, const Json& arguments) {
    Json reply = tool(name, arguments);
    if (!reply.contains("result")) return "error: " + reply.dump();
    return reply["result"]["content"][0]["text"].get<std::string>();
  }
  std::future<std::optional<std::string>> start(const std::string& text) {
    auto parsed = quenlor::jsonrpc::McpConnection::parse(text);
    return runtime_.start(connection_->serve(std::move(*parsed.message)));
  }
  quenlor::jsonrpc::McpConnection& raw() { return *connection_; }

 private:
  Runtime& runtime_;
  std::shared_ptr<quenlor::jsonrpc::McpConnection> connection_;
};

}  // namespace uimcp_testing
