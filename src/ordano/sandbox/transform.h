#pragma once
// The sandbox transform: a plain command description turned into what
// actually runs it under the chosen sandbox kind.
//
//   None          the command as it is;
//   Seatbelt      "/usr/bin/sandbox-exec" with the generated profile
//                 (seatbelt.h), and "ORDANO_SANDBOX" = "seatbelt";
//   LinuxSandbox  the Linux sandbox program (this program's own executable
//                 under argument zero "ordano-linux-sandbox") with
//                 "--sandbox-policy-cwd" CWD "--sandbox-policy" JSON, then
//                 "--agent-home" HOME when the agent has a home, "--" and
//                 the command (sandbox/linux_sandbox.h confines it).
// The agent home is the caller's (its configuration's), passed on to the
// sandbox, which keeps it read-only: a command's own environment never
// decides where it is.
// Whenever the policy denies full network access the environment gains
// "ORDANO_SANDBOX_NETWORK_DISABLED" = "1".
//
// Errors (values): a LinuxSandbox transform without the program's path
// ("ordano-linux-sandbox was required but not provided"), or with a working
// directory that is not UTF-8 ("cwd must be valid UTF-8").

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ordano/exec/exec.h"
#include "ordano/records/policies.h"
#include "ordano/records/shell_params.h"

namespace ordano {

inline constexpr const char* kLinuxSandboxArg0 = "ordano-linux-sandbox";
inline constexpr const char* kAgentHomeFlag = "--agent-home";

struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::map<std::string, std::string> env;
  ExecExpiration expiration = ExecExpiration::default_timeout();
  SandboxPermissions sandbox_permissions = SandboxPermissions::UseDefault;
  std::optional<std::string> justification;
};

struct SandboxTransformError {
  enum class Kind { LinuxSandboxExecutableNotProvided, CwdNotUtf8 };
  Kind kind;
  std::string message() const;
};

class SandboxManager {
 public:
  static std::variant<ExecEnv, SandboxTransformError> transform(
      CommandSpec spec, const SandboxPolicy& policy, SandboxKind sandbox,
      const std::filesystem::path& sandbox_policy_cwd,
      const std::optional<std::filesystem::path>& linux_sandbox_executable,
      const std::optional<std::filesystem::path>& agent_home);
};

// The arguments after the Linux sandbox program; nothing when the working
// directory is not UTF-8.
std::optional<std::vector<std::string>> create_linux_sandbox_command_args(
    std::vector<std::string> command, const SandboxPolicy& policy, const std::filesystem::path& sandbox_policy_cwd,
    const std::optional<std::filesystem::path>& agent_home);

// The sandbox kind a command gets on this platform: the Linux sandbox for
// read-only and workspace-write, none for full access and an outside
// sandbox (never Seatbelt here).
SandboxKind platform_sandbox_kind(const SandboxPolicy& policy) noexcept;

}  // namespace ordano
