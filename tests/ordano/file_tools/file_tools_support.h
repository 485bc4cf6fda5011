#pragma once
// A standalone tool session on a one-thread io_context for the file, image,
// plan and test tools: one call of a handler as the router would make it,
// its answer as text, and the events the session was sent.

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ordano/records/event_msg.h"
#include "ordano/tools/standalone_session.h"
#include "ordano/tools/tool_handler.h"
#include "support/temp_folder.h"

namespace file_tools_test {

class Loop {
 public:
  Loop() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Loop() {
    work_.reset();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// What a call answered: its text ("error: " and the message for a failure)
// and success flag.
struct Answer {
  std::string text;
  std::optional<bool> success;
  bool failed = false;
};

inline Answer answer_of(const ordano::ToolHandlerResult& result) {
  if (const auto* output = std::get_if<ordano::ToolOutput>(&result)) {
    const auto& function = std::get<ordano::ToolOutput::Function>(output->value);
    return {function.content, function.success, false};
  }
  return {std::get<ordano::FunctionCallError>(result).text(), false, true};
}

class Harness {
 public:
  explicit Harness(ordano::StandaloneToolSessionOptions options = {}) {
    options.executor = loop.executor();
    session = std::make_shared<ordano::StandaloneToolSession>(std::move(options));
    turn_ = std::make_shared<ordano::ToolTurn>();
    turn_->sub_id = "turn-1";
    turn_->cwd = folder.path();
  }
  ~Harness() { session.reset(); }

  ordano::ToolTurn& turn() { return *turn_; }

  ordano::ToolInvocation invocation(std::string tool, ordano::ToolPayload payload, std::string call_id = "call-1") {
    return {session, turn_, nullptr, std::move(call_id), std::move(tool), std::move(payload)};
  }
  Answer call(const ordano::ToolHandler& handler, std::string tool, std::string arguments) {
    return answer_of(loop.run(handler.handle(invocation(std::move(tool), function(std::move(arguments))))));
  }
  static ordano::ToolPayload function(std::string arguments) {
    return {ordano::ToolPayload::Function{std::move(arguments)}};
  }
  static ordano::ToolPayload custom(std::string input) { return {ordano::ToolPayload::Custom{std::move(input)}}; }

  std::vector<ordano::Event> events() const { return session->events(); }

  test_support::TempFolder folder;
  Loop loop;
  std::shared_ptr<ordano::StandaloneToolSession> session;

 private:
  std::shared_ptr<ordano::ToolTurn> turn_;
};

// A JSON string literal of `text` (paths in arguments).
inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace file_tools_test
