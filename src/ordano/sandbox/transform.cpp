/*
 * Turns a command and its policy into the environment and argument list that will be executed,
 * wrapped for the chosen sandbox. SandboxManager::transform flattens the program and its arguments
 * into one list, then leaves it alone, puts the seatbelt arguments in front, or puts the Linux
 * sandbox program and its options in front. The remaining settings of the spec are carried over
 * unchanged. A wrapping that cannot be built comes back as an error instead of a command that
 * would run unconfined.
 */
#include "ordano/sandbox/transform.h"

#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "ordano/sandbox/seatbelt.h"

namespace ordano {

std::string SandboxTransformError::message() const {
  switch (kind) {
    case Kind::LinuxSandboxExecutableNotProvided:
      return "ordano-linux-sandbox was required but not provided";
    case Kind::CwdNotUtf8:
      return "cwd must be valid UTF-8";
  }
  // Reached only by a value outside the enumeration, as both kinds return above.
  return {};
}

std::optional<std::vector<std::string>> create_linux_sandbox_command_args(
    std::vector<std::string> command, const SandboxPolicy& policy, const std::filesystem::path& sandbox_policy_cwd,
    const std::optional<std::filesystem::path>& agent_home) {
  // The folder is checked before anything is built; nothing is returned when its bytes are not
  // valid UTF-8, and transform reports that as CwdNotUtf8.
  if (!quenlor::codec::is_valid_utf8(sandbox_policy_cwd.native())) return std::nullopt;
  std::vector<std::string> args{"--sandbox-policy-cwd", sandbox_policy_cwd.native(), "--sandbox-policy",
                                quenlor::codec::to_json_text(policy)};
  if (agent_home) {
    args.emplace_back(kAgentHomeFlag);
    args.push_back(agent_home->native());
  }
  // Separates the sandbox program's options from the command, whose own words may look like
  // options.
  args.emplace_back("--");
  for (auto& word : command) args.push_back(std::move(word));
  return args;
}

// Only the read-only and workspace-write policies ask for confinement here; full access and an
// external sandbox give None.
SandboxKind platform_sandbox_kind(const SandboxPolicy& policy) noexcept {
  return std::holds_alternative<SandboxPolicy::ReadOnly>(policy.value) ||
                 std::holds_alternative<SandboxPolicy::WorkspaceWrite>(policy.value)
             ? SandboxKind::LinuxSandbox
             : SandboxKind::None;
}

std::variant<ExecEnv, SandboxTransformError> SandboxManager::transform(
    CommandSpec spec, const SandboxPolicy& policy, SandboxKind sandbox, const std::filesystem::path& sandbox_policy_cwd,
    const std::optional<std::filesystem::path>& linux_sandbox_executable,
    const std::optional<std::filesystem::path>& agent_home) {
  std::map<std::string, std::string> env = std::move(spec.env);
  // Depends on the policy and not on the sandbox kind, so the variable is set even with None. It
  // replaces a value the spec brought along.
  if (!has_full_network_access(policy)) env.insert_or_assign("ORDANO_SANDBOX_NETWORK_DISABLED", std::string("1"));
  std::vector<std::string> command;
  command.reserve(spec.args.size() + 1);
  command.push_back(std::move(spec.program));
  for (auto& a : spec.args) command.push_back(std::move(a));

  std::optional<std::string> arg0;
  switch (sandbox) {
    case SandboxKind::None:
      break;
    case SandboxKind::Seatbelt: {
      env.insert_or_assign("ORDANO_SANDBOX", std::string("seatbelt"));
      auto args = create_seatbelt_command_args(std::move(command), policy, sandbox_policy_cwd, agent_home);
      // The words were moved into the call above, so the list is cleared to a known state before
      // it is refilled with the wrapper first.
      command.clear();
      command.emplace_back(kSeatbeltExecutable);
      for (auto& a : args) command.push_back(std::move(a));
      break;
    }
    case SandboxKind::LinuxSandbox: {
      if (!linux_sandbox_executable) return SandboxTransformError{SandboxTransformError::Kind::LinuxSandboxExecutableNotProvided};
      auto args = create_linux_sandbox_command_args(std::move(command), policy, sandbox_policy_cwd, agent_home);
      if (!args) return SandboxTransformError{SandboxTransformError::Kind::CwdNotUtf8};
      command.clear();
      command.push_back(quenlor::codec::lossy_utf8(linux_sandbox_executable->native()));
      for (auto& a : *args) command.push_back(std::move(a));
      // The sandbox executable picks its role by argument zero, so this name must go along with
      // its path; the other kinds leave arg0 unset.
      arg0 = kLinuxSandboxArg0;
      break;
    }
  }
  ExecEnv out;
  out.params.command = std::move(command);
  out.params.cwd = std::move(spec.cwd);
  out.params.env = std::move(env);
  out.params.expiration = std::move(spec.expiration);
  out.params.sandbox_permissions = spec.sandbox_permissions;
  out.params.justification = std::move(spec.justification);
  out.params.arg0 = std::move(arg0);
  // Records which sandbox was applied beside the finished command.
  out.sandbox = sandbox;
  return out;
}

}  // namespace ordano
