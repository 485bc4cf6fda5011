#pragma once
// The macOS sandbox profile of a command: the arguments of
// "/usr/bin/sandbox-exec" ("-p", the profile, one "-D" NAME=VALUE per
// parameter, "--", the command). A pure function of the policy and its
// working directory, apart from resolving the writable roots and their
// read-only folders to their real paths.
//
// The profile denies by default, allows process start, signals and
// information within the sandbox, reading everywhere, the pseudo-terminal
// devices and a fixed set of system queries; writing everywhere under full
// access and an external sandbox, only under the writable roots (parameters
// WRITABLE_ROOT_i, their read-only folders WRITABLE_ROOT_i_RO_j excluded)
// otherwise; and the network only when the policy grants it fully.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ordano/records/policies.h"

namespace ordano {

inline constexpr const char* kSeatbeltExecutable = "/usr/bin/sandbox-exec";

// `cache_dir`: the user's cache folder, given to the profile as
// DARWIN_USER_CACHE_DIR when known (the operating system's own value on
// macOS; none elsewhere).
// `agent_home`: the agent's own folder, kept read-only in any writable root
// that holds it.
std::vector<std::string> create_seatbelt_command_args(std::vector<std::string> command, const SandboxPolicy& policy,
                                                      const std::filesystem::path& sandbox_policy_cwd,
                                                      const std::optional<std::filesystem::path>& agent_home,
                                                      const std::optional<std::filesystem::path>& cache_dir);
std::vector<std::string> create_seatbelt_command_args(std::vector<std::string> command, const SandboxPolicy& policy,
                                                      const std::filesystem::path& sandbox_policy_cwd,
                                                      const std::optional<std::filesystem::path>& agent_home);

// The user's cache folder as the operating system reports it (macOS only).
std::optional<std::filesystem::path> darwin_user_cache_dir();

}  // namespace ordano
