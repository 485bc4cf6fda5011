#pragma once
// Handlers and fixtures shared by the tool machinery's tests: a handler
// that answers with its own tag, one that blocks on a latch until released
// (recording when it starts and ends), and a captured log.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/notify.h"
#include "common/log/log_setup.h"
#include "support/captured_log.h"
#include "ordano/tools/tool_handler.h"

namespace ordano::tools_test {

// Kept under this name for the tool tests.
using CapturedLog = ::CapturedLog;

class TaggedHandler final : public ToolHandler {
 public:
  explicit TaggedHandler(std::string tag, ToolKind kind = ToolKind::Function, bool mutating = false)
      : tag_(std::move(tag)), kind_(kind), mutating_(mutating) {}
  ToolKind kind() const override { return kind_; }
  boost::asio::awaitable<bool> is_mutating(const ToolInvocation&) const override { co_return mutating_; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override {
    co_return ToolOutput::text(tag_ + ":" + invocation.tool_name);
  }
  const std::string& tag() const { return tag_; }

 private:
  std::string tag_;
  ToolKind kind_;
  bool mutating_;
};

// Records "+name" when a call starts and "-name" when it ends; a call ends
// once its latch is set (or its wait is cancelled: "~name").
class BlockingHandler final : public ToolHandler {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
      std::lock_guard held(mutex);
      lines.push_back(std::move(line));
    }
    std::vector<std::string> get() {
      std::lock_guard held(mutex);
      return lines;
    }
  };
  // Calls named in `latches` wait on their own latch, the others on
  // `release`.
  BlockingHandler(std::shared_ptr<Log> log, quenlor::async::Latch release,
                  std::map<std::string, quenlor::async::Latch> latches = {})
      : log_(std::move(log)), release_(release), latches_(std::move(latches)) {}
  ToolKind kind() const override { return ToolKind::Function; }
  bool matches_kind(const ToolPayload&) const override { return true; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override {
    log_->add("+" + invocation.call_id);
    const auto own = latches_.find(invocation.call_id);
    quenlor::async::Latch latch = own == latches_.end() ? release_ : own->second;
    const bool released = co_await latch.wait();
    log_->add((released ? "-" : "~") + invocation.call_id);
    co_return ToolOutput::text("done " + invocation.call_id);
  }

 private:
  std::shared_ptr<Log> log_;
  quenlor::async::Latch release_;
  std::map<std::string, quenlor::async::Latch> latches_;
};

}  // namespace ordano::tools_test
