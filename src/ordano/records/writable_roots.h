#pragma once
// The folders a command may write under a sandbox policy, and whether a
// path lies in one of them.
//
// Every root and every path asked about is taken where it really leads (the
// real path of its deepest existing ancestor, links followed, then the rest;
// ordano/common/real_path.h), never as the text given: a root reached
// through a link is the link's target, a path whose text lies under a root
// but leads out of it through a link is not writable there, and a ".." in a
// path asked about steps back from where the components before it lead.
//
// Roots of a workspace-write policy, in order: its writable roots, the
// working directory, "/tmp" when it is a folder (unless excluded), the
// value of TMPDIR when set and not empty (unless excluded; a relative value
// against the process's current directory). Repeats stay. A root that
// leads to "/" is left out with a warning; one that leads to the home
// folder or one of its parents is kept with a warning; one that cannot be
// resolved, or that holds a NUL byte (the system would read it only up to
// that byte), is left out with a warning. In each root, ".git" stays read-only
// whether it is a folder or a file (a linked worktree's), ".ordano" when it
// is a folder, and the agent's own folder when it is a folder inside the
// root. The agent's folder is the one its configuration names (the caller
// passes it), never one read from the environment: a sandboxed command's
// environment is the command's to choose, and naming no folder there must
// not leave the real one writable. Other policies give no roots.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "ordano/common/absolute_path.h"
#include "ordano/records/policies.h"

namespace ordano {

struct WritableRoot {
  AbsolutePathBuf root_path;
  std::vector<AbsolutePathBuf> read_only_dirs;  // ".git", ".ordano", the agent home, each when present

  // Whether `path` (a relative one against the process's current directory)
  // leads inside root_path and outside every read-only folder; false too
  // when where it leads cannot be told or the path holds a NUL byte.
  bool is_path_writable(const std::filesystem::path& path) const;

  bool operator==(const WritableRoot&) const = default;
};

// `agent_home`: the agent's own folder (Config::ordano_home); nothing when
// there is none to keep.
std::vector<WritableRoot> get_writable_roots_with_cwd(const SandboxPolicy& policy, const std::filesystem::path& cwd,
                                                      const std::optional<std::filesystem::path>& agent_home);

// Distrusts (ordano/common/trusted_programs.h) every folder a command may
// write under `policy` in `cwd`: the working folder, and for workspace-write
// each root it asks for (those left out as leading to "/" excepted). Under
// full access everything is writable, and only the working folder is
// distrusted here: the programs the agent runs then come from the system.
void distrust_sandbox_writable_folders(const SandboxPolicy& policy, const std::filesystem::path& cwd);

// Whether `path` (a relative one against the process's current directory)
// leads into `folder` or is it, both taken where they really lead as above;
// true too when where the path leads cannot be told (the safe answer for a
// folder that must be kept).
bool path_leads_into(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether `path` is writable under one of `roots`, as is_path_writable
// answers it; where the path leads is worked out once for all of them.
bool is_path_writable_in_any(std::span<const WritableRoot> roots, const std::filesystem::path& path);

}  // namespace ordano
