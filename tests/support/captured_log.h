#pragma once
// The log lines written while a CapturedLog lives, at its level (info
// unless given) and above; the log goes back to standard error at warn
// afterwards. wait_for waits for a line that another thread writes.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log_setup.h"

struct CapturedLog {
  std::mutex mutex;
  std::condition_variable written;
  std::vector<std::string> lines;
  explicit CapturedLog(quenlor::log::Level level = quenlor::log::Level::info) {
    quenlor::log::setup({.default_level = level,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) {
                           std::lock_guard held(mutex);
                           lines.emplace_back(line);
                           written.notify_all();
                         }});
  }
  ~CapturedLog() { quenlor::log::setup({.default_level = quenlor::log::Level::warn}); }
  std::vector<std::string> containing(std::string_view text) {
    std::lock_guard held(mutex);
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  bool has(std::string_view text) { return !containing(text).empty(); }
  // Whether a line holding `text` came within `limit`.
  bool wait_for(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock held(mutex);
    return written.wait_for(held, limit, [&] {
      for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
};
