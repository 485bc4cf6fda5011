#pragma once
// Shared by the recorder tests: a temporary agent home, awaitables run to
// their end on a loop of the test's own, files read whole, modes, and the
// warning lines the recorders log.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async/blocking_pool.h"
#include "common/log/log.h"
#include "common/log/log_setup.h"
#include "ordano/config/config.h"
#include "ordano/records/rollout.h"
#include "support/temp_folder.h"

namespace rollout_test {

// One loop for the whole test program: a recorder's start-up may still be
// inside its wake-up of a waiting call when that call's loop has run out of
// work, so the loop must outlive the recorders.
template <class T>
T run(boost::asio::awaitable<T> work) {
  static boost::asio::io_context context;
  context.restart();
  auto future = boost::asio::co_spawn(context, std::move(work), boost::asio::use_future);
  context.run();
  return future.get();
}

// An event loop whose services can be shut down while it still exists, as
// an application's runtime is on its way out: a wake-up posted to one of its
// strands then is destroyed on the thread that posts it.
struct EndingLoop : boost::asio::io_context {
  using boost::asio::io_context::shutdown;
};

// Where the session database's start-ups run, for the whole test program.
inline quenlor::async::BlockingPool& startup_pool() {
  static quenlor::async::BlockingPool pool(2);
  return pool;
}

inline ordano::Config home_config(const std::filesystem::path& home, bool kevro = false) {
  ordano::Config c;
  c.ordano_home = home;
  c.cwd = home;
  c.model_provider_id = "openai";
  c.use_kevro_sessions = kevro;
  return c;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

inline ordano::RolloutItem event_item(ordano::EventMsg event) { return ordano::RolloutItem{std::move(event)}; }

inline ordano::RolloutItem agent_message(std::string text) {
  return event_item(ordano::EventMsg{ordano::AgentMessageEvent{std::move(text)}});
}
inline ordano::RolloutItem agent_delta(std::string text) {
  return event_item(ordano::EventMsg{ordano::AgentMessageDeltaEvent{std::move(text)}});
}

// Collects warnings and worse while it lives.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    quenlor::log::setup({.default_level = quenlor::log::Level::warn,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) { lines.emplace_back(line); }});
  }
  ~LogCapture() {
    quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

// Sets the process's file-creation mask for a scope.
struct ScopedUmask {
  mode_t old;
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
};

}  // namespace rollout_test
