#pragma once
// A terminal session: one command under a pseudo-terminal (pty_process.h)
// that may outlive the tool call that started it, with its output kept in a
// bounded buffer (output_buffer.h) until a call collects it.
//
// A filling task moves every output chunk into the buffer and wakes
// `output_signal`'s waiters; a chunk lost to broadcast lag is skipped
// silently. `exit_token` is set when the session has learnt that its
// process ended (or it was terminated); `drained_signal` is set by the
// streaming task when it has sent its last delta (streaming.h).
//
// from_spawned settles an early end: when the process ends within 150 ms,
// the exit token is set at once and a sandboxed command whose output looks
// like a denial fails here (SandboxDenied) instead of becoming a session;
// later ends set the token from a small watching task.
//
// Errors are UnifiedExecError values, whose display texts are:
//   CreateSession      "Failed to create unified exec session: {message}"
//   UnknownSessionId   "Unknown session id {process_id}"
//   WriteToStdin       "failed to write to stdin"
//   MissingCommandLine "missing command line for unified exec request"
//   SandboxDenied      "Command denied by sandbox: {message}"
//
// Tasks run on the executor the process was spawned on (a strand).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/notify.h"
#include "ordano/common/exec_output.h"
#include "ordano/exec/unified/output_buffer.h"
#include "ordano/exec/unified/pty_process.h"

namespace ordano {

inline constexpr std::chrono::milliseconds kEarlyExitWindow{150};
inline constexpr std::chrono::milliseconds kDenialOutputSettle{20};
inline constexpr std::uint64_t kDenialSnippetTokens = 262'144;

struct UnifiedExecError {
  struct CreateSession {
    std::string message;
  };
  struct UnknownSessionId {
    std::string process_id;
  };
  struct WriteToStdin {};
  struct MissingCommandLine {};
  struct SandboxDenied {
    std::string message;
    ExecToolCallOutput output;
  };
  std::variant<CreateSession, UnknownSessionId, WriteToStdin, MissingCommandLine, SandboxDenied> value;

  std::string display() const;
  // The variant's name and fields, as a diagnostic shows them.
  std::string debug() const;
};

// A text as a diagnostic shows it (quenlor::codec::append_debug_text).
std::string debug_quoted(std::string_view text);

// Sleeps for `duration`; a cancelled sleep returns early.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

class UnifiedExecSession : public std::enable_shared_from_this<UnifiedExecSession> {
 public:
  struct Buffer {
    mutable std::mutex mutex;  // held only to push, drain or copy, never across a wait
    OutputBufferState state;
  };

  // Starts filling the buffer from `initial_output`; `process_exit` is set
  // once the process's exit code is known.
  static std::shared_ptr<UnifiedExecSession> make(std::unique_ptr<ExecCommandSession> process,
                                                  OutputSubscriber initial_output, SandboxKind sandbox,
                                                  boost::asio::any_io_executor executor,
                                                  quenlor::async::Latch process_exit = {});
  // The session, or the denial of a sandboxed command that ended at once.
  static boost::asio::awaitable<std::variant<std::shared_ptr<UnifiedExecSession>, UnifiedExecError>> from_spawned(
      SpawnedPty spawned, SandboxKind sandbox, boost::asio::any_io_executor executor);

  ~UnifiedExecSession();

  const std::shared_ptr<Buffer>& buffer() const noexcept { return buffer_; }
  const quenlor::async::Notify& output_signal() const noexcept { return output_signal_; }
  const quenlor::async::Latch& exit_token() const noexcept { return exit_token_; }
  const quenlor::async::Latch& drained_signal() const noexcept { return drained_signal_; }
  const quenlor::async::Latch& process_exit() const noexcept { return process_exit_; }
  OutputSubscriber output_receiver() const { return process_->output_receiver(); }
  // For the streaming task: the first call gets every chunk from the
  // session's first byte on, later ones what comes from then on.
  OutputSubscriber stream_receiver();
  InputSender input_sender() const { return process_->input_sender(); }
  bool has_exited() const noexcept { return process_->has_exited(); }
  std::optional<std::int32_t> exit_code() const { return process_->exit_code(); }
  SandboxKind sandbox() const noexcept { return sandbox_; }
  int pid() const noexcept { return process_->pid(); }
  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }

  boost::asio::awaitable<std::optional<UnifiedExecError>> check_for_sandbox_denial() const;
  std::optional<UnifiedExecError> check_for_sandbox_denial_with_text(const std::string& text) const;

  // Kills the process group, sets the exit token and stops the filling
  // task; never waits, harmless when repeated.
  void terminate() noexcept;

 private:
  UnifiedExecSession(std::unique_ptr<ExecCommandSession> process, SandboxKind sandbox,
                     boost::asio::any_io_executor executor);

  std::unique_ptr<ExecCommandSession> process_;
  std::optional<OutputSubscriber> from_first_byte_;  // until the streaming task takes it
  std::shared_ptr<Buffer> buffer_ = std::make_shared<Buffer>();
  quenlor::async::Notify output_signal_;
  quenlor::async::Latch exit_token_;
  quenlor::async::Latch drained_signal_;
  quenlor::async::Latch fill_stop_;
  quenlor::async::Latch process_exit_;
  SandboxKind sandbox_;
  boost::asio::any_io_executor executor_;
};

}  // namespace ordano
