#include "ordano/exec/unified/session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/codec/debug_writer.h"
#include "common/codec/utf8.h"
#include "ordano/common/truncate_text.h"
#include "ordano/exec/exec.h"

namespace ordano {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

std::string debug_quoted(std::string_view text) {
  std::string out;
  quenlor::codec::append_debug_text(out, text);
  return out;
}

namespace {

std::string stream_debug(const StreamOutput& s) {
  return "StreamOutput { text: " + debug_quoted(s.text) + ", truncated_after_lines: " +
         (s.truncated_after_lines ? "Some(" + std::to_string(*s.truncated_after_lines) + ")" : std::string("None")) +
         " }";
}

std::string output_debug(const ExecToolCallOutput& o) {
  const auto ns = o.duration.count();
  return "ExecToolCallOutput { exit_code: " + std::to_string(o.exit_code) + ", stdout: " +
         stream_debug(o.stdout_output) + ", stderr: " + stream_debug(o.stderr_output) +
         ", aggregated_output: " + stream_debug(o.aggregated_output) + ", duration: " + std::to_string(ns) +
         "ns, timed_out: " + (o.timed_out ? "true" : "false") + " }";
}

asio::awaitable<void> fill_buffer(OutputSubscriber output, std::shared_ptr<UnifiedExecSession::Buffer> buffer,
                                  quenlor::async::Notify signal, quenlor::async::Latch stop) {
  for (;;) {
    auto got = output.try_recv();
    if (auto* chunk = std::get_if<std::string>(&got)) {
      {
        std::lock_guard lock(buffer->mutex);
        buffer->state.push_chunk(std::move(*chunk));
      }
      signal.notify_waiters();
      continue;
    }
    // Chunks lost to lag are skipped without a word.
    if (std::holds_alternative<quenlor::async::Lagged>(got)) continue;
    if (std::holds_alternative<quenlor::async::Closed>(got)) co_return;
    if (stop.is_set()) co_return;
    co_await (output.wait_ready() || stop.wait());
  }
}

asio::awaitable<void> notice_exit(quenlor::async::Latch exited, quenlor::async::Latch exit_token) {
  co_await exited.wait();
  exit_token.set();
}

}  // namespace

std::string UnifiedExecError::display() const {
  struct Visitor {
    std::string operator()(const CreateSession& e) const {
      return "Failed to create unified exec session: " + e.message;
    }
    std::string operator()(const UnknownSessionId& e) const { return "Unknown session id " + e.process_id; }
    std::string operator()(const WriteToStdin&) const { return "failed to write to stdin"; }
    std::string operator()(const MissingCommandLine&) const {
      return "missing command line for unified exec request";
    }
    std::string operator()(const SandboxDenied& e) const { return "Command denied by sandbox: " + e.message; }
  };
  return std::visit(Visitor{}, value);
}

std::string UnifiedExecError::debug() const {
  struct Visitor {
    std::string operator()(const CreateSession& e) const {
      return "CreateSession { message: " + debug_quoted(e.message) + " }";
    }
    std::string operator()(const UnknownSessionId& e) const {
      return "UnknownSessionId { process_id: " + debug_quoted(e.process_id) + " }";
    }
    std::string operator()(const WriteToStdin&) const { return "WriteToStdin"; }
    std::string operator()(const MissingCommandLine&) const { return "MissingCommandLine"; }
    std::string operator()(const SandboxDenied& e) const {
      return "SandboxDenied { message: " + debug_quoted(e.message) + ", output: " + output_debug(e.output) + " }";
    }
  };
  return std::visit(Visitor{}, value);
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

UnifiedExecSession::UnifiedExecSession(std::unique_ptr<ExecCommandSession> process, SandboxKind sandbox,
                                       asio::any_io_executor executor)
    : process_(std::move(process)), sandbox_(sandbox), executor_(std::move(executor)) {}

UnifiedExecSession::~UnifiedExecSession() { terminate(); }

std::shared_ptr<UnifiedExecSession> UnifiedExecSession::make(std::unique_ptr<ExecCommandSession> process,
                                                             OutputSubscriber initial_output, SandboxKind sandbox,
                                                             asio::any_io_executor executor,
                                                             quenlor::async::Latch process_exit) {
  std::shared_ptr<UnifiedExecSession> session(new UnifiedExecSession(std::move(process), sandbox, executor));
  session->process_exit_ = std::move(process_exit);
  // A copy reads on from where the first subscription stands, before the
  // buffer's task reads anything: output printed before the streaming task
  // starts (all of it, for a command that ends at once) still becomes deltas.
  session->from_first_byte_ = initial_output;
  asio::co_spawn(executor,
                 fill_buffer(std::move(initial_output), session->buffer_, session->output_signal_, session->fill_stop_),
                 asio::detached);
  return session;
}

asio::awaitable<std::variant<std::shared_ptr<UnifiedExecSession>, UnifiedExecError>> UnifiedExecSession::from_spawned(
    SpawnedPty spawned, SandboxKind sandbox, asio::any_io_executor executor) {
  const quenlor::async::Latch exited = spawned.exited;
  auto session = make(std::move(spawned.session), std::move(spawned.output), sandbox, executor, exited);
  if (!exited.is_set()) co_await (exited.wait() || sleep_for(kEarlyExitWindow));
  if (exited.is_set()) {
    session->exit_token_.set();
    if (auto denied = co_await session->check_for_sandbox_denial()) co_return std::move(*denied);
    co_return session;
  }
  asio::co_spawn(executor, notice_exit(exited, session->exit_token_), asio::detached);
  co_return session;
}

asio::awaitable<std::optional<UnifiedExecError>> UnifiedExecSession::check_for_sandbox_denial() const {
  const auto ticket = output_signal_.prepare();
  co_await (output_signal_.wait(ticket) || sleep_for(kDenialOutputSettle));
  std::string bytes;
  {
    std::lock_guard lock(buffer_->mutex);
    bytes = buffer_->state.snapshot();
  }
  co_return check_for_sandbox_denial_with_text(quenlor::codec::lossy_utf8(bytes));
}

std::optional<UnifiedExecError> UnifiedExecSession::check_for_sandbox_denial_with_text(const std::string& text) const {
  if (sandbox_ == SandboxKind::None) return std::nullopt;
  if (!process_->has_exited()) return std::nullopt;
  ExecToolCallOutput output;
  output.exit_code = process_->exit_code().value_or(-1);
  output.stderr_output.text = text;
  output.aggregated_output.text = text;
  if (!is_likely_sandbox_denied(sandbox_, output)) return std::nullopt;
  std::string snippet = formatted_truncate_text(text, TruncationPolicy::tokens(kDenialSnippetTokens));
  std::string message =
      snippet.empty() ? "Session exited with code " + std::to_string(output.exit_code) : std::move(snippet);
  return UnifiedExecError{UnifiedExecError::SandboxDenied{std::move(message), std::move(output)}};
}

OutputSubscriber UnifiedExecSession::stream_receiver() {
  if (!from_first_byte_) return process_->output_receiver();
  OutputSubscriber first = std::move(*from_first_byte_);
  from_first_byte_.reset();
  return first;
}

void UnifiedExecSession::terminate() noexcept {
  if (process_) process_->terminate();
  exit_token_.set();
  fill_stop_.set();
}

}  // namespace ordano
