#pragma once
// build/futulink as a child process of a test: its launch token on a pipe
// that becomes its descriptor 3, HOME set to a folder of the test, both
// output streams read as they come.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.h"
#include "support/free_port.h"

namespace futulink_test {

inline const std::string kLaunchToken = "5f2c8a0e9b7d41c3a6e08f19d2b7c4e65f2c8a0e9b7d41c3a6e08f19d2b7c4e6";

using test_support::free_tcp_port;

class ChildProgram {
 public:
  // `token`: what is written on descriptor 3 (none: descriptor 3 is not
  // open). `env`: the child's whole environment.
  ChildProgram(const std::string& program, const std::vector<std::string>& args, std::optional<std::string> token,
               std::map<std::string, std::string> env) {
    quenlor::process::SpawnRequest request{.program = program, .args = args, .env = std::move(env)};
    quenlor::process::UniqueFd token_read;
    if (token) {
      auto [read_end, write_end] = quenlor::process::make_pipe();
      (void)!::write(write_end.get(), token->data(), token->size());
      token_read = std::move(read_end);
      request.inherited = {{token_read.get(), 3}};
    }
    child_ = quenlor::process::spawn(request);
    reader_ = std::thread([this, out = child_.take_stdout(), err = child_.take_stderr()]() mutable {
      pump(std::move(out), std::move(err));
    });
  }
  ~ChildProgram() {
    if (!exit_code_) stop(SIGKILL);
    if (reader_.joinable()) reader_.join();
  }

  // Waits until standard output holds `text` (false when the time-out
  // passed or the program ended first).
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard held(mutex_);
        if (out_.find(text) != std::string::npos) return true;
        if (ended_) return false;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The exit code once the program ends within the time-out, else -1.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (exit_code_) return *exit_code_;
    const auto status = child_.wait_until(quenlor::process::Clock::now() + timeout);
    if (!status) return -1;
    exit_code_ = quenlor::process::exited_normally(*status) ? quenlor::process::exit_code_of(*status) : 128 + quenlor::process::terminating_signal(*status);
    if (reader_.joinable()) reader_.join();
    return *exit_code_;
  }
  int stop(int signal = SIGTERM) {
    if (exit_code_) return *exit_code_;
    child_.kill(signal);
    return wait_exit();
  }
  std::string out() {
    std::lock_guard held(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard held(mutex_);
    return err_;
  }
  // The lines of standard output holding `text`.
  std::vector<std::string> lines_with(const std::string& text) {
    std::vector<std::string> found;
    const std::string all = out();
    std::size_t at = 0;
    while (at < all.size()) {
      const std::size_t end = all.find('\n', at);
      const std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.find(text) != std::string::npos) found.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return found;
  }

 private:
  void pump(quenlor::process::UniqueFd out, quenlor::process::UniqueFd err) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, 200) < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          fds[i].fd = -1;
          --open;
          continue;
        }
        std::lock_guard held(mutex_);
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
      }
    }
    std::lock_guard held(mutex_);
    ended_ = true;
  }

  quenlor::process::Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::string out_, err_;
  bool ended_ = false;
  std::optional<int> exit_code_;
};

}  // namespace futulink_test
