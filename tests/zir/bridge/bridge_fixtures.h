#pragma once
// Shared pieces of the bridge tests: scoped environment settings, temporary
// cache folders, tickers, a provider connected to an in-process fake
// bridge, and the fake's command log read as JSON.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/fake_bridge/fake_bridge.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/live_feed.h"
#include "zir/market/ticker.h"

namespace zir::bridge_test {

using namespace std::chrono_literals;
using json = nlohmann::json;

using ScopedEnv = test_support::ScopedEnv;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("bridge_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Ticker stock(const std::string& symbol, std::int64_t conid = 265598, const std::string& exchange = "NASDAQ") {
  return Ticker(IbContract{symbol, conid, "STK", exchange, "USD", std::nullopt});
}

// The text of the InterpreterError `call` throws, or "no error".
inline std::string thrown_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "no error";
}

inline std::optional<InterpreterError> thrown_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    return error;
  }
  return std::nullopt;
}

// The fake's commands as parsed JSON (null for one without a text form).
inline std::vector<json> command_log(const quenlor::testing::FakeBridge& bridge) {
  std::vector<json> out;
  for (const auto& command : bridge.commands()) out.push_back(json::parse(command.command));
  return out;
}

inline std::vector<std::string> command_types(const quenlor::testing::FakeBridge& bridge) {
  std::vector<std::string> out;
  for (const json& command : command_log(bridge)) {
    out.push_back(command.is_object() ? command.value("type", std::string("Ping")) : std::string("invalid"));
  }
  return out;
}

// The next slice of `feed` within `limit`, or nothing.
inline std::optional<TimeSlice> next_within(LiveSynchronizer& feed, std::chrono::milliseconds limit) {
  std::stop_source stop;
  std::jthread timer([&](std::stop_token own) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, own, limit, [] { return false; });
    stop.request_stop();
  });
  return feed.next_slice(stop.get_token());
}

// No test reaches the data service: its trading hours go to a closed port.
class BridgeTest : public ::testing::Test {
 protected:
  ScopedEnv data_url_{"QUENLOR_DATA_URL", std::string("http://127.0.0.1:9")};
  ScopedEnv account_{"ZIR_TWS_ACCOUNT", std::nullopt};
  ScopedEnv mode_{"ZIR_TWS_HIST_MODE", std::nullopt};
  ScopedEnv inflight_{"ZIR_TWS_HIST_MAX_INFLIGHT", std::nullopt};
  ScopedEnv sync_timeout_{"ZIR_TWS_SYNC_TIMEOUT_MS", std::nullopt};
  TempDir cache_;

  std::unique_ptr<quenlor::testing::FakeBridge> start_bridge(const json& script) {
    return std::make_unique<quenlor::testing::FakeBridge>(script.dump());
  }

  std::unique_ptr<TWSDataProvider> connected_provider(const quenlor::testing::FakeBridge& bridge) {
    auto provider = std::make_unique<TWSDataProvider>(cache_.path());
    provider->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
    return provider;
  }
};

}  // namespace zir::bridge_test
