#pragma once
// Shared pieces of the UI-control server's tests: a runtime of a few
// threads to run coroutines on, and calls through the MCP dispatch.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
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

// What a task on the runtime ended with: its value, or the text of what it
// threw. The thrown object stays on the thread that threw it: its reference
// count lives in the C++ runtime library, which the thread sanitizer cannot
// see into, so an exception freed by an I/O thread after the test's thread
// read it would look like a race.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::optional<std::string> failure;
};
template <>
struct Outcome<void> {
  std::optional<std::string> failure;
};

template <class T>
boost::asio::awaitable<Outcome<T>> caught(boost::asio::awaitable<T> task) {
  Outcome<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome.value.emplace(co_await std::move(task));
    }
  } catch (const std::exception& error) {
    outcome.failure = error.what();
  }
  co_return outcome;
}

// A task started on the runtime; get() throws std::runtime_error with the
// text of what the task threw.
template <class T>
class Pending {
 public:
  explicit Pending(std::future<Outcome<T>> future) : future_(std::move(future)) {}
  template <class Rep, class Period>
  std::future_status wait_for(std::chrono::duration<Rep, Period> limit) const {
    return future_.wait_for(limit);
  }
  T get() {
    Outcome<T> outcome = future_.get();
    if (outcome.failure) throw std::runtime_error(*outcome.failure);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
  }

 private:
  std::future<Outcome<T>> future_;
};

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
    Pending<T> done = start(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timed out");
    return done.get();
  }
  template <class T>
  Pending<T> start(boost::asio::awaitable<T> task) {
    return Pending<T>(boost::asio::co_spawn(boost::asio::make_strand(context_), caught(std::move(task)),
                                            boost::asio::use_future));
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
  Pending<std::optional<std::string>> start(const std::string& text) {
    auto parsed = quenlor::jsonrpc::McpConnection::parse(text);
    return runtime_.start(connection_->serve(std::move(*parsed.message)));
  }
  quenlor::jsonrpc::McpConnection& raw() { return *connection_; }

 private:
  Runtime& runtime_;
  std::shared_ptr<quenlor::jsonrpc::McpConnection> connection_;
};

}  // namespace uimcp_testing
