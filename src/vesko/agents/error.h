#pragma once
// AgentError: what running an agent can fail with. It wraps every error of
// the agent core (Core) and adds the wrapper's own failures:
//
//   Core              the core error's own display text
//   Config            "Agent configuration error: " + text
//   NotFound          "Agent not found: " + text
//   InvalidRole       "Invalid agent role: " + text
//   TaskExecution     "Task execution error: " + text
//   EventStream       "Event stream error: " + text
//   ResponseTimeout   "Timeout waiting for agent response"
//   Interrupted       "Agent was interrupted"
//   InterruptTimeout  "Interruption timeout after " + the duration (5s, 1.5s, 200ms)
//   MissingEvent      "Missing expected event: " + text
//   Serialization     "Serialization error: " + the JSON error's text
//
// For a user: to_user_message (the core's user-interface text for Core,
// "Agent was interrupted. Partial results may be available.",
// "Interruption requested, but the agent did not stop within 5s.", else
// the display), recovery_hint (some core errors only), http_status (the
// status a core error carries), request_id and detail (the body or the
// transport's message behind a status or a failed stream). is_transient is the runner's retry rule:
// the core's Stream, Timeout, ResponseStreamFailed, ConnectionFailed,
// InternalServerError, RetryLimit, and UnexpectedStatus 429 or 500 and
// above; the wrapper's own failures are never retried.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ordano/common/ordano_err.h"

namespace vesko {

class AgentError {
 public:
  enum class Kind : std::uint8_t {
    Core,
    Config,
    NotFound,
    InvalidRole,
    TaskExecution,
    EventStream,
    ResponseTimeout,
    Interrupted,
    InterruptTimeout,
    MissingEvent,
    Serialization,
  };

  static AgentError core(ordano::OrdanoErr error) { return AgentError(Kind::Core, std::move(error)); }
  static AgentError interrupt_timeout(std::chrono::nanoseconds waited) {
    return AgentError(Kind::InterruptTimeout, waited);
  }
  // ResponseTimeout and Interrupted.
  static AgentError plain(Kind kind) { return AgentError(kind, std::monostate{}); }
  // A variant carrying a text (Config, NotFound, InvalidRole, TaskExecution,
  // EventStream, MissingEvent, Serialization); any other kind is taken as
  // TaskExecution.
  static AgentError text(Kind kind, std::string text);
  static AgentError config(std::string text) { return text_of(Kind::Config, std::move(text)); }
  static AgentError task_execution(std::string text) { return text_of(Kind::TaskExecution, std::move(text)); }
  // A turn's error event: its message, and the core's error behind it when
  // the core kept one, which then answers is_transient, http_status,
  // recovery_hint and to_user_message (the display stays the message's).
  static AgentError task_execution(std::string text, std::shared_ptr<const ordano::OrdanoErr> cause) {
    AgentError error = text_of(Kind::TaskExecution, std::move(text));
    error.cause_ = std::move(cause);
    return error;
  }

  Kind kind() const noexcept { return kind_; }
  // Core only.
  const ordano::OrdanoErr* core_error() const noexcept { return std::get_if<ordano::OrdanoErr>(&payload_); }
  // The core's error: Core's own, or the one behind a task-execution error.
  const ordano::OrdanoErr* cause() const noexcept { return cause_ ? cause_.get() : core_error(); }

  std::string display() const;
  std::string to_user_message() const;
  std::optional<std::string> recovery_hint() const;
  std::optional<std::uint16_t> http_status() const;
  // The request id an unexpected status or a spent retry limit carries.
  std::optional<std::string> request_id() const;
  // What the failure said beyond its status: an unexpected status's body,
  // a failed stream's or connection's transport message.
  std::optional<std::string> detail() const;
  bool is_transient() const;

 private:
  using Payload = std::variant<std::monostate, std::string, std::chrono::nanoseconds, ordano::OrdanoErr>;
  AgentError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  static AgentError text_of(Kind kind, std::string text) { return AgentError(kind, std::move(text)); }
  Kind kind_;
  Payload payload_;
  std::shared_ptr<const ordano::OrdanoErr> cause_;
};

// The variant's name ("InterruptTimeout").
std::string_view agent_error_kind_name(AgentError::Kind kind) noexcept;

// A duration as a person reads it: "5s", "1.5s", "200ms", "1.25µs", "7ns".
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace vesko
