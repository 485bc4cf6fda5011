#pragma once
// Helpers shared by the tests of the history providers, the economic
// calendar and corporate actions: scratch folders, environment overrides,
// error texts and captured log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "support/scoped_env.h"
#include "common/log/log_setup.h"
#include "zir/error/interpreter_error.h"

namespace zir::history_testing {

namespace fs = std::filesystem;

// A folder of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "quenlor-history-";
    name.append(std::to_string(::getpid())).append("-").append(info->test_suite_name()).append("-").append(info->name());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ = fs::temp_directory_path() / name;
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& root() const { return root_; }
  fs::path path(const std::string& name) const { return root_ / name; }
  void write(const std::string& name, std::string_view text) const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  // The names in a folder, sorted.
  static std::vector<std::string> names_of(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path root_;
};

// Sets (or, with nothing, unsets) an environment variable for the scope.
using EnvOverride = test_support::ScopedEnv;

// The text of the InterpreterError `call` throws ("no error" when none).
inline std::string thrown_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "no error";
}

// Collects the log lines of warning level and above while alive.
class LogCapture {
 public:
  LogCapture() {
    quenlor::log::setup({.default_level = quenlor::log::Level::warn,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) {
                           std::lock_guard lock(mutex_);
                           lines_.emplace_back(line);
                         }});
    quenlor::log::set_level(quenlor::log::Level::warn);
  }
  ~LogCapture() { quenlor::log::setup({.default_level = quenlor::log::Level::warn}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zir::history_testing
