/*
 * Runs an X server and its windows as child processes and ties their lifetime to one object.
 * start() has to succeed before open_window(), because the display number it reads is what the
 * window programs are given. The environment of the whole process is changed meanwhile, so two
 * sessions must not overlap.
 */
#pragma once
// An X display of the capture tests' own: Xvfb on a free display
// (1280x720x24, no window manager), DISPLAY pointing at it while the
// session lives, and build/tests/x11-window windows on it.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace capture_testing {

using test_support::ChildProcess;

inline std::optional<std::string> program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path == nullptr ? "/usr/bin:/bin" : path;
  std::size_t start = 0;
  while (start <= folders.size()) {
    // Without a further colon, end is npos and the rest of the text is the last folder. For
    // "/a:/b" the folders start at 0 and 3.
    const std::size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

class X11Session {
 public:
  // Starts Xvfb; the reason when it cannot.
  std::optional<std::string> start() {
    const auto xvfb = program_on_path("Xvfb");
    if (!xvfb) return std::string("Xvfb is not installed (scripts/bootstrap installs it)");
    const char* old = std::getenv("DISPLAY");
    if (old != nullptr) previous_ = old;
    xvfb_ = std::make_unique<ChildProcess>(
        *xvfb, std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
        environment());
    // With -displayfd Xvfb picks a free display and writes its number to the given descriptor once
    // it accepts connections, so reading the line also waits for the server to be ready.
    const std::string number = xvfb_->read_line(std::chrono::seconds(15));
    if (number.empty() || number.front() == '<') return "Xvfb did not start: " + xvfb_->error_text();
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return std::nullopt;
  }

  ~X11Session() {
    // The windows go first, while their server still runs.
    windows_.clear();
    xvfb_.reset();
    if (previous_) {
      ::setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

  const std::string& display() const { return display_; }

  // Maps a window; its id, or 0 when it did not appear.
  unsigned long open_window(const std::vector<std::string>& arguments) {
    auto child = std::make_unique<ChildProcess>(X11_WINDOW_PROGRAM, arguments, environment());
    const std::string id = child->read_line(std::chrono::seconds(10));
    // An unusable first line drops the child here, so windows_ holds just those that reported an
    // id.
    if (id.empty() || id.front() == '<') return 0;
    windows_.push_back(std::move(child));
    return std::stoul(id);
  }

  void close_windows() { windows_.clear(); }

 private:
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
    // Xvfb is started while display_ is still empty and is therefore handed no DISPLAY.
    if (!display_.empty()) env["DISPLAY"] = display_;
    return env;
  }

  std::unique_ptr<ChildProcess> xvfb_;
  std::vector<std::unique_ptr<ChildProcess>> windows_;
  std::string display_;
  std::optional<std::string> previous_;
};

}  // namespace capture_testing
