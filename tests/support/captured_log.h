#pragma once
// The log lines written while a CapturedLog lives, at its level (info
// unless given) and above; the log goes back to standard error at warn
// afterwards.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log_setup.h"

struct CapturedLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  explicit CapturedLog(quenlor::log::Level level = quenlor::log::Level::info) {
    quenlor::log::setup({.default_level = level,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) {
                           std::lock_guard held(mutex);
                           lines.emplace_back(line);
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
};
