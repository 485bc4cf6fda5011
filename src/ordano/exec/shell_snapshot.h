#pragma once
// Shell snapshots: a conversation captures its user's login-shell state once
// (functions, options, aliases, exported variables) as a script of the same
// shell, so later commands can source it with a plain shell instead of
// starting a login shell each time.
//
// The file is "<agent home>/shell_snapshots/<random UUID>.sh", readable and
// writable by its owner only in a folder only its owner can enter, since it
// holds the exported variables of the shell. The capture shell runs with the
// environment the caller gives (the commands' own, from the environment
// policy), never the agent's whole environment, so no credential of the
// agent's is written into a file that every command then sources. The file
// lives as long as its ShellSnapshot: dropping the last reference deletes it
// (a failure is logged as a warning and otherwise ignored).
//
// Errors: write_shell_snapshot, run_shell_script and strip_snapshot_preamble
// throw SnapshotError with the texts below; try_new never fails (it logs
// "Failed to create shell snapshot for <shell>: <error>" and gives nothing).
//   "Shell snapshot not supported yet for PowerShell" (and Cmd)
//   "No available shell for Zsh"
//   "Failed to execute bash: <reason>"
//   "Snapshot command timed out for bash"
//   "Snapshot command exited with status 1: <standard error>"
//   "Snapshot output missing marker # Snapshot file"
//   "Failed to create snapshot parent <folder>: <reason>"
//   "Failed to write snapshot to <path>: <reason>"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordano/exec/shell.h"

namespace ordano {

inline constexpr std::string_view kSnapshotMarker = "# Snapshot file";
inline constexpr std::chrono::seconds kSnapshotTimeout{10};

class SnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ShellSnapshot {
 public:
  explicit ShellSnapshot(std::filesystem::path path) : path_(std::move(path)) {}
  ~ShellSnapshot();
  ShellSnapshot(const ShellSnapshot&) = delete;
  ShellSnapshot& operator=(const ShellSnapshot&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  static std::shared_ptr<const ShellSnapshot> try_new(const std::filesystem::path& agent_home, const Shell& shell,
                                                      const std::map<std::string, std::string>& env);

 private:
  std::filesystem::path path_;
};

void write_shell_snapshot(ShellType type, const std::filesystem::path& path,
                          const std::map<std::string, std::string>& env);

// Standard output of `script` run by the login form of `shell`.
std::string run_shell_script(const Shell& shell, std::string_view script, const std::map<std::string, std::string>& env);

std::string strip_snapshot_preamble(std::string_view output);

// The capture script of a kind (zsh, bash and sh).
std::string_view snapshot_capture_script(ShellType type);

}  // namespace ordano
