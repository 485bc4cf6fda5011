#pragma once
// Shared pieces of the application's tests: an App over temporary folders,
// a view sink that records (and can be made to refuse) what is emitted.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "support/temp_folder.h"

namespace app_testing {

using quenlor::codec::JsonValue;

struct Emitted {
  std::string event;
  JsonValue payload;
  std::chrono::steady_clock::time_point at;
};

class RecordingSink final : public quenlor::app::ViewSink {
 public:
  std::optional<std::string> deliver(std::string_view event, const JsonValue& payload) override {
    {
      std::lock_guard held(mutex_);
      if (refuse_) return std::string("the window is gone");
      events_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
    return std::nullopt;
  }
  void refuse(bool on) {
    std::lock_guard held(mutex_);
    refuse_ = on;
  }
  std::vector<Emitted> events() const {
    std::lock_guard held(mutex_);
    return events_;
  }
  std::vector<Emitted> named(std::string_view event) const {
    std::vector<Emitted> out;
    for (auto& e : events()) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }
  // Waits until `count` events have been recorded.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, limit, [&] { return events_.size() >= count; });
  }
  void clear() {
    std::lock_guard held(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> events_;
  bool refuse_ = false;
};

// An App whose data and config folders lie in a temporary folder, with a
// recording sink.
struct TestApp {
  // `root`, when given, holds the data and config folders instead (an
  // application started again over the folders of an earlier one).
  explicit TestApp(std::shared_ptr<quenlor::app::AppServices> services = nullptr,
                   std::shared_ptr<quenlor::app::CommandRegistry> commands = nullptr,
                   std::optional<std::filesystem::path> root = std::nullopt)
      : root(root.value_or(folder.path())),
        sink(std::make_shared<RecordingSink>()),
        app({.folders = {this->root / "data", this->root / "config"}, .runtime_threads = 2, .blocking_threads = 2},
            services ? services : std::make_shared<quenlor::app::AppServices>(),
            commands ? commands : std::make_shared<quenlor::app::CommandRegistry>()) {
    app.set_view_sink(sink);
  }
  // A command as the view sends it (or the application itself, with
  // `from_app`): ok and its value (or the error); "no answer" after 30 s.
  std::pair<bool, JsonValue> invoke(const std::string& command, JsonValue args = JsonValue::object(),
                                    bool from_app = false) {
    auto answer = std::make_shared<std::promise<std::pair<bool, JsonValue>>>();
    quenlor::app::Call call;
    call.command = command;
    call.args = std::make_shared<const JsonValue>(std::move(args));
    call.from_app = from_app;
    call.reply = quenlor::app::Reply([answer](bool ok, const JsonValue& value) { answer->set_value({ok, value}); });
    app.dispatcher().dispatch_or_reject(std::move(call));
    auto future = answer->get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }
  // The value of a command that must succeed; the text of one that must fail.
  JsonValue ok(const std::string& command, JsonValue args = JsonValue::object()) {
    auto [good, value] = invoke(command, std::move(args));
    EXPECT_TRUE(good) << command << ": " << value.dump();
    return value;
  }
  std::string error(const std::string& command, JsonValue args = JsonValue::object()) {
    auto [good, value] = invoke(command, std::move(args));
    EXPECT_FALSE(good) << command << " succeeded: " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  test_support::TempFolder folder;
  std::filesystem::path root;
  std::shared_ptr<RecordingSink> sink;
  quenlor::app::App app;
};

}  // namespace app_testing
