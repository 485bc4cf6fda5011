#pragma once
// The arguments the model sends with a call of the shell tool (a program
// and its arguments) and of the shell-command tool (one script for the
// user's shell), read from the call's argument text. Both carry the sandbox
// mode the model asks for. Keys are exact; "timeout" is read as
// "timeout_ms" (both at once: "duplicate field `timeout_ms`"); unknown keys
// are skipped; optional fields take null as absent; anything after the
// object but white space fails the read. The records hold no defaults: an
// absent field leaves the handler's own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ordano/records/local_shell.h"
#include "ordano/records/record_rules.h"

namespace ordano {

enum class SandboxPermissions { UseDefault, RequireEscalated };

constexpr auto enum_table(SandboxPermissions) {
  return quenlor::codec::enumeration<SandboxPermissions>(
      "SandboxPermissions", {{SandboxPermissions::UseDefault, "UseDefault", "use_default"},
                             {SandboxPermissions::RequireEscalated, "RequireEscalated", "require_escalated"}});
}

// The time-out to apply for a model's timeout_ms: at most 24 hours.
inline std::optional<std::chrono::milliseconds> capped_shell_timeout(const std::optional<std::uint64_t>& ms) {
  if (!ms) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(kMaxLocalShellTimeout.count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(*ms < kMax ? *ms : kMax));
}

struct ShellToolCallParams {
  std::vector<std::string> command;  // program and arguments; may be empty
  std::optional<std::string> workdir;
  // Kept as the model sent it; consumers take timeout().
  std::optional<std::uint64_t> timeout_ms;
  std::optional<SandboxPermissions> sandbox_permissions;
  // Why the command should run outside the sandbox; meant with
  // RequireEscalated only.
  std::optional<std::string> justification;

  // The time-out to apply: timeout_ms, at most 24 hours.
  std::optional<std::chrono::milliseconds> timeout() const { return capped_shell_timeout(timeout_ms); }

  QUENLOR_RECORD(ShellToolCallParams,
                 QUENLOR_FIELD(command, "command"),
                 QUENLOR_FIELD(workdir, "workdir"),
                 QUENLOR_FIELD(timeout_ms, "timeout_ms").alias("timeout"),
                 QUENLOR_FIELD(sandbox_permissions, "sandbox_permissions"),
                 QUENLOR_FIELD(justification, "justification"))
  bool operator==(const ShellToolCallParams&) const = default;
};

struct ShellCommandToolCallParams {
  std::string command;  // the script
  std::optional<std::string> workdir;
  std::optional<bool> login;  // the handler takes absent as true
  std::optional<std::uint64_t> timeout_ms;  // consumers take timeout()
  std::optional<SandboxPermissions> sandbox_permissions;
  std::optional<std::string> justification;

  std::optional<std::chrono::milliseconds> timeout() const { return capped_shell_timeout(timeout_ms); }

  QUENLOR_RECORD(ShellCommandToolCallParams,
                 QUENLOR_FIELD(command, "command"),
                 QUENLOR_FIELD(workdir, "workdir"),
                 QUENLOR_FIELD(login, "login"),
                 QUENLOR_FIELD(timeout_ms, "timeout_ms").alias("timeout"),
                 QUENLOR_FIELD(sandbox_permissions, "sandbox_permissions"),
                 QUENLOR_FIELD(justification, "justification"))
  bool operator==(const ShellCommandToolCallParams&) const = default;
};

}  // namespace ordano
