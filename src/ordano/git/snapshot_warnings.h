#pragma once
// The warnings a user gets about what a snapshot left out (crowded
// untracked folders, untracked files above the size limit): at most two
// texts, the folder one first. Shared by the session's snapshot step and
// `ordano git snapshot`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ordano/git/ghost_commit.h"

namespace ordano::git {

std::vector<std::string> format_snapshot_warnings(std::optional<std::int64_t> ignore_large_untracked_files,
                                                  std::optional<std::int64_t> ignore_large_untracked_dirs,
                                                  const GhostSnapshotReport& report);

// 12582912 -> "12 MiB", 2048 -> "2 KiB", 10 -> "10 B" (rounded down).
std::string format_snapshot_size(std::int64_t bytes);

}  // namespace ordano::git
