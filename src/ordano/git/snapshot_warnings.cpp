/*
 * Turns a snapshot report into warning sentences for the user, one for skipped folders and one for
 * skipped files. Each text joins the limit in force, a shortened list of the entries and the
 * setting that changes the limit; list_items does the shortening for both, with a lambda that
 * words a single entry.
 */
#include "ordano/git/snapshot_warnings.h"

#include <cstddef>

namespace ordano::git {

namespace {

// Caps the names in each warning, so a report with thousands of entries still gives a short text.
constexpr std::size_t kListed = 3;

template <typename Entry, typename Describe>
std::string list_items(const std::vector<Entry>& entries, Describe describe) {
  std::string out;
  const std::size_t shown = std::min(entries.size(), kListed);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += describe(entries[i]);
  }
  // The rest is only counted: five entries give "a, b, c, 2 more", exactly three give no suffix.
  if (entries.size() > kListed) out += ", " + std::to_string(entries.size() - kListed) + " more";
  return out;
}

}  // namespace

std::string format_snapshot_size(std::int64_t bytes) {
  constexpr std::int64_t kKiB = 1024, kMiB = 1024 * 1024;
  // The larger unit is tested first, and integer division drops the remainder: 1536 gives "1 KiB",
  // and 1048575 is still "1023 KiB".
  if (bytes >= kMiB) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " B";
}

std::vector<std::string> format_snapshot_warnings(std::optional<std::int64_t> ignore_large_untracked_files,
                                                  std::optional<std::int64_t> ignore_large_untracked_dirs,
                                                  const GhostSnapshotReport& report) {
  std::vector<std::string> out;
  // An unset limit silences the warning even if the report has entries; the check also guards the
  // dereference of the limit in the text.
  if (ignore_large_untracked_dirs && !report.large_untracked_dirs.empty()) {
    out.push_back("Repository snapshot ignored large untracked directories (>= " +
                  std::to_string(*ignore_large_untracked_dirs) + " files): " +
                  list_items(report.large_untracked_dirs,
                             [](const LargeUntrackedDir& d) {
                               return d.path.native() + " (" + std::to_string(d.file_count) + " files)";
                             }) +
                  ". These directories are excluded from snapshots and undo cleanup. Adjust "
                  "`ghost_snapshot.ignore_large_untracked_dirs` to change this behavior.");
  }
  if (ignore_large_untracked_files && !report.ignored_untracked_files.empty()) {
    out.push_back("Repository snapshot ignored untracked files larger than " +
                  format_snapshot_size(*ignore_large_untracked_files) + ": " +
                  list_items(report.ignored_untracked_files,
                             [](const IgnoredUntrackedFile& f) {
                               // The limit and the file sizes share one rounding, so a file
                               // slightly above the limit can show the same figure as the limit
                               // itself.
                               return f.path.native() + " (" + format_snapshot_size(f.byte_size) + ")";
                             }) +
                  ". These files are preserved during undo cleanup, but their contents are not captured in the "
                  "snapshot. Adjust `ghost_snapshot.ignore_large_untracked_files` to change this behavior. To "
                  "avoid this message in the future, update your `.gitignore`.");
  }
  return out;
}

}  // namespace ordano::git
