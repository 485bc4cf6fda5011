#pragma once
// Shared helpers of the MCP client's tests: running a coroutine to its end,
// scripts for fake-mcp-server, a log catcher and an event catcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "common/codec/record.h"
#include "common/log/log_setup.h"
#include "support/captured_log.h"
#include "ordano/records/event_msg.h"
#include "support/temp_folder.h"

namespace mcp_testing {

namespace asio = boost::asio;
using nlohmann::json;

// Runs `op` on `io` until it ends; its exception passes through.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  auto done = asio::co_spawn(io, std::move(op), asio::use_future);
  io.restart();
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return done.get();
}

// Runs `op` on `io` for at most `limit`: the future is ready when it ended by
// then (a test of something that must not wait for ever checks that).
template <class T>
std::future<T> run_for(asio::io_context& io, asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  auto done = asio::co_spawn(io, std::move(op), asio::use_future);
  io.restart();
  const auto end = std::chrono::steady_clock::now() + limit;
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < end) {
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return done;
}

inline bool ready(const std::future<void>& done) {
  return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Runs the context a little longer (detached tasks finishing).
inline void settle(asio::io_context& io, std::chrono::milliseconds how_long) {
  io.restart();
  const auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end) io.run_one_for(std::chrono::milliseconds(10));
}

using CapturedLog = ::CapturedLog;

struct EventLog {
  std::mutex mutex;
  std::vector<ordano::Event> events;
  std::function<void(ordano::Event)> sink() {
    return [this](ordano::Event event) {
      std::lock_guard held(mutex);
      events.push_back(std::move(event));
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard held(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(quenlor::codec::to_json_text(e));
    return out;
  }
  std::size_t size() {
    std::lock_guard held(mutex);
    return events.size();
  }
};

// Writes a script for fake-mcp-server into `folder`.
inline std::string write_script(const test_support::TempFolder& folder, const json& script,
                                const std::string& name = "script.json") {
  const auto path = folder / name;
  std::ofstream(path) << script.dump();
  return path.string();
}

inline json text_result(const std::string& text) {
  return json{{"content", {{{"type", "text"}, {"text", text}}}}};
}

inline json tool(const std::string& name) {
  return json{{"name", name}, {"inputSchema", {{"type", "object"}}}};
}

}  // namespace mcp_testing
