#pragma once
// What one command run gives back: its exit code, its two streams and the
// two interleaved, how long it took and whether it ran out of time; and the
// ways a run fails (SandboxErr, ExecIoError), which the agent core's error
// carries as its sandbox and input/output cases.
//
// Display texts (exact):
//   SandboxErr Denied     "sandbox denied exec error, exit code: {code}, stdout: {stdout}, stderr: {stderr}"
//              Timeout    "command timed out"
//              Signal     "command was killed by a signal"
//              LandlockRestrict "Landlock was not able to fully enforce all sandbox rules"
//   ExecIoError           its message

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ordano {

// Which sandbox wraps a command: none, the macOS profile runner, or the
// Linux sandbox program.
enum class SandboxKind { None = 0, Seatbelt = 1, LinuxSandbox = 2 };

std::string_view sandbox_kind_name(SandboxKind kind) noexcept;

struct StreamOutput {
  std::string text;
  std::optional<std::uint32_t> truncated_after_lines;  // never set by a run; for consumers that shorten later

  bool operator==(const StreamOutput&) const = default;
};

struct ExecToolCallOutput {
  std::int32_t exit_code = 0;
  StreamOutput stdout_output;
  StreamOutput stderr_output;
  StreamOutput aggregated_output;
  std::chrono::nanoseconds duration{0};
  bool timed_out = false;

  bool operator==(const ExecToolCallOutput&) const = default;
};

struct SandboxErr {
  enum class Kind { Denied, Timeout, Signal, LandlockRestrict };
  Kind kind = Kind::Denied;
  ExecToolCallOutput output;  // Denied and Timeout
  std::int32_t signal = 0;    // Signal

  static SandboxErr denied(ExecToolCallOutput output) { return {Kind::Denied, std::move(output), 0}; }
  static SandboxErr timeout(ExecToolCallOutput output) { return {Kind::Timeout, std::move(output), 0}; }
  static SandboxErr killed_by(std::int32_t signal) { return {Kind::Signal, {}, signal}; }

  std::string display() const;
  bool operator==(const SandboxErr&) const = default;
};

// An operating-system failure of a run: its kind ("invalid input", "other",
// or the system's text of the errno value, e.g. "not found") and message.
struct ExecIoError {
  std::string kind;
  std::string message;
  int code = 0;  // the errno value, 0 when the failure is the run's own

  static ExecIoError from_errno(int code, std::string_view context);
  bool operator==(const ExecIoError&) const = default;
};

// A run's result: the output, or how it failed.
using ExecResult = std::variant<ExecToolCallOutput, SandboxErr, ExecIoError>;

std::string display(const ExecResult& result);

}  // namespace ordano
