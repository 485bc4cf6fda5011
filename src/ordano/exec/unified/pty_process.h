#pragma once
// Processes under a pseudo-terminal: a command started in a new session on
// a fresh terminal of 24 rows by 80 columns, with exactly the given
// environment, whose input is written through a bounded channel of byte
// chunks, whose output is broadcast in chunks of at most 8192 bytes as it is
// read, and whose end is noticed without reaping it.
//
//   auto spawned = spawn_pty_process(strand, "bash", {"-c", "cat"}, cwd, env, std::nullopt);
//   auto& pty = std::get<SpawnedPty>(spawned);
//   co_await pty.session->input_sender().send("abc\n");
//   auto chunk = co_await pty.output.recv();
//
// The process: `program` is what runs (searched on the PATH of `env` when it
// has no "/"); `arg0`, when given, is only its argument zero, so a wrapper
// started under another name is still the program asked for. The child
// leads a new session whose controlling terminal is the new one, so
// everything it starts is in its session (and, without job control, in its
// process group).
//
// Its end: the exit watch reads the status as soon as the process ends but
// leaves it a zombie while this handle lives, so its process group id stays
// its own; terminate() (and dropping the handle) kills the whole group
// and every other process of the session, background jobs a shell put in
// groups of their own included, and the process is reaped once the handle's
// tasks have ended (common/process/reaper.h takes it when it is not dead
// yet). The exit code is the process's own, or 128 + the signal that killed
// it, or -1 when its status could not be read.
//
// Tasks: a reader, a writer and the exit watch run as coroutines on the
// given executor (which must be a strand, or an io_context run by one
// thread); they wait on the terminal and on the process's pidfd through the
// reactor, so no thread is held per process. terminate() may be called from
// any thread, any number of times; it never waits.
//
// Errors (values): "missing program for PTY spawn", or the text of the
// failed step ("spawn nosuch: No such file or directory", "posix_openpt:
// ..."); nothing is left running after a failed start.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/broadcast.h"
#include "common/async/channel.h"
#include "common/async/notify.h"

namespace ordano {

inline constexpr unsigned short kPtyRows = 24;
inline constexpr unsigned short kPtyColumns = 80;
inline constexpr std::size_t kPtyReadBytes = 8192;
inline constexpr std::size_t kPtyInputChunks = 128;
inline constexpr std::size_t kPtyOutputChunks = 256;

using OutputBroadcast = quenlor::async::Broadcast<std::string>;
using OutputSubscriber = OutputBroadcast::Subscriber;
using InputSender = quenlor::async::Channel<std::string>::Sender;

class ExecCommandSession {
 public:
  struct Shared;
  explicit ExecCommandSession(std::shared_ptr<Shared> shared);
  ~ExecCommandSession();
  ExecCommandSession(const ExecCommandSession&) = delete;
  ExecCommandSession& operator=(const ExecCommandSession&) = delete;

  // Bytes to the terminal; a send fails once the session is terminated.
  InputSender input_sender() const;
  // Output from now on.
  OutputSubscriber output_receiver() const;
  bool has_exited() const noexcept;
  std::optional<std::int32_t> exit_code() const;
  // The process id while the handle lives (for tests and logs).
  int pid() const noexcept;
  void terminate() noexcept;

 private:
  std::shared_ptr<Shared> shared_;
};

struct SpawnedPty {
  std::unique_ptr<ExecCommandSession> session;
  OutputSubscriber output;        // taken before the first read: it misses nothing
  quenlor::async::Latch exited;   // set once the exit code is known (or cannot be)
};

std::variant<SpawnedPty, std::string> spawn_pty_process(const boost::asio::any_io_executor& executor,
                                                        const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::filesystem::path& cwd,
                                                        const std::map<std::string, std::string>& env,
                                                        const std::optional<std::string>& arg0);

}  // namespace ordano
