/*
 * Starts a program with posix_spawn and talks to it through three pipes whose parent ends the
 * object owns. Text goes in through a blocking write. Standard output is read on demand into a
 * buffer that is handed out line by line, while standard error is collected on the side whenever
 * the exit is awaited or the error text is asked for. The wait status is stored once the child is
 * reaped, and the destructor uses it to decide whether there is still a process to kill.
 */
#pragma once
// A child process with pipes on its standard input, output and error, for
// end-to-end tests of programs that speak over stdio.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  // Starts `program` with `arguments` and exactly the environment
  // `environment`, in `working_directory` when one is given.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment,
               const std::optional<std::string>& working_directory = std::nullopt) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the pipe ends themselves; it gets just the
    // dup2 copies at 0, 1 and 2. If it held a copy of in[1], it would never see the end of its own
    // standard input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (working_directory) posix_spawn_file_actions_addchdir_np(&actions, working_directory->c_str());
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into argv_text, which must not change until posix_spawn has returned;
    // envp depends on env_text in the same way.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // With the child's ends closed here, a read of stdout_ can reach end of file once the child's
    // side is closed.
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed: " + program);
  }

  ~ChildProcess() {
    close_stdin();
    if (stdout_ >= 0) ::close(stdout_);
    if (stderr_ >= 0) ::close(stderr_);
    // An empty status_ means the child was not reaped, so its pid still belongs to it. After a
    // reap the number may be reused and must not be signalled.
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the child no longer reads.
  bool send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
      // A write may take just part of the text, so `done` marks where to resume. With SIGPIPE
      // ignored, a closed reader shows up as a failed write instead of ending the test process.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  pid_t pid() const { return pid_; }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    // The -1 keeps a second call, or the destructor, from closing a number that may since belong
    // to another file.
    stdin_ = -1;
  }

  void close_stdout() {
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
  }

  // The next line of standard output; "<eof>" at its end, "<timeout>" after
  // `limit` without one.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The buffer is searched before polling, since one read can bring several lines: "a\nb\n"
      // returns "a" and leaves "b\n" for the next call.
      const std::size_t newline = out_buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = out_buffer_.substr(0, newline);
        out_buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "<timeout>";
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return "<eof>";
      out_buffer_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Waits for the exit (at most `limit`) and returns the exit status, or
  // nothing when the child did not end or ended by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      // Emptied on each round, because a child blocked on a full standard error pipe would never
      // exit.
      drain_stderr();
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Kept so that later calls skip the loop and give the same answer; a reaped child cannot
        // be waited for again.
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drain_stderr();
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  // Everything the child wrote to standard error so far.
  const std::string& error_text() {
    drain_stderr();
    return err_buffer_;
  }

 private:
  void drain_stderr() {
    if (stderr_ < 0) return;
    for (;;) {
      pollfd p{stderr_, POLLIN, 0};
      // The zero timeout makes this return at once when nothing is pending, so the read below does
      // not block.
      if (::poll(&p, 1, 0) <= 0) return;
      char buffer[65536];
      const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
      if (n <= 0) return;
      err_buffer_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<int> status_;
  std::string out_buffer_;
  std::string err_buffer_;
};

}  // namespace test_support
