/*
 * Keeps plain JSON copies of the watchlists on disk for a reader outside the encrypted store.
 * Shared snapshots sit in a process-wide registry as path and holder count: registering writes the
 * file, refreshing rewrites each registered path, and the last release deletes it. One-shot
 * snapshots are written once, tracked in a set while in use, and deleted when ended. Both kinds go
 * through write_private_file into the folder zir_snapshot_dir picks. Where a function holds both
 * locks, the store lock comes first, then the registry's.
 */
#include "app/watchlists/snapshots.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "app/secure/secure_storage.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/store.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "common/uuid.h"

namespace quenlor::app::watchlists {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kSnapshotLog("quenlor::watchlist_store");
constexpr const char* kShared = "watchlists.zir.json";
constexpr const char* kCallPrefix = "watchlists.zir.call-";

// Both members are touched only under `lock`. An entry's count is at least 1: registering starts
// it there and a release that reaches 0 erases the entry.
struct Registry {
  std::mutex lock;
  std::vector<std::pair<fs::path, std::size_t>> entries;
  std::set<fs::path> open_one_shots;  // calls under way: spared by the clean-up
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string quoted(const fs::path& path) { return "\"" + codec::lossy_utf8(path.string()) + "\""; }

// A folder that is this user's own and nobody else's: a real directory
// (no link), owned by the user, mode 0700 (set when it is not).
bool private_folder(const fs::path& folder) {
  if (files::create_folders(folder, 0700) != 0) return false;
  // lstat looks at the name itself, so a link to a directory fails S_ISDIR instead of passing as
  // the directory it points to.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  // The mask 07777 takes in the setuid, setgid and sticky bits, so 01700 is reset to 0700 just as
  // 0755 is.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

// The runtime folder when it is the user's private one.
std::optional<fs::path> runtime_base() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (!value || !*value || value[0] != '/') return std::nullopt;
  struct stat info {};
  // Unlike private_folder, this does not repair the mode: a runtime folder at 0755 is passed over,
  // and zir_snapshot_dir falls back to the user's data folder.
  if (::lstat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0700) {
    return std::nullopt;
  }
  return fs::path(value);
}

// The += joins without a separator, so "a.json" becomes "a.json.tmp" in the same folder. The
// clean-up strips this suffix again to find whose file it is.
fs::path temporary_of(const fs::path& path) {
  fs::path out = path;
  out += ".tmp";
  return out;
}

// Written whole to the temporary name (created new, 0600), then renamed.
void write_private_file(const fs::path& path, const std::string& text) {
  const fs::path temporary = temporary_of(path);
  std::error_code ignored;
  fs::remove(temporary, ignored);  // a crash's leftover (never followed: remove takes the link itself)
  try {
    files::replace_file_through(temporary, path, text, 0600);
  } catch (...) {
    // A half-written temporary file is plain text too, so it goes before the error passes on.
    fs::remove(temporary, ignored);
    throw;
  }
}

// The folder is made again first, in case it vanished after the path was registered. Exceptions
// from the write end here as a warning, because refreshes run inside a store write that has
// already succeeded.
void write_snapshot_locked(const fs::path& path, const JsonValue& document) {
  (void)private_folder(path.parent_path());
  try {
    // Building the text belongs inside the try as well: dump throws on a string that is not valid
    // UTF-8.
    write_private_file(path, zir_snapshot_text(document));
  } catch (const std::exception& e) {
    kSnapshotLog.warn("Failed to write ZIR watchlist snapshot " + quoted(path) + ": " + e.what());
  }
}

}  // namespace

std::optional<fs::path> zir_snapshot_dir(const App& app) {
  fs::path user_dir;
  std::string user_id;
  try {
    auto state = app.try_state<AppState>();
    if (!state) return std::nullopt;
    UserContext user = state->require_user_context();
    user_dir = user_home_dir(app.folders().data, user.user_id);
    user_id = std::move(user.user_id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A usable runtime folder is not enough: when the subfolder fails the private check, control
  // falls through to the data folder below.
  if (auto base = runtime_base()) {
    const fs::path folder = *base / "quenlor" / "users" / user_id;
    if (private_folder(folder)) return folder;
  }
  const fs::path folder = user_dir / "runtime";
  if (private_folder(folder)) return folder;
  return std::nullopt;
}

std::optional<fs::path> zir_snapshot_path(const App& app) {
  auto dir = zir_snapshot_dir(app);
  if (!dir) return std::nullopt;
  return *dir / kShared;
}

std::string zir_snapshot_text(const JsonValue& document) {
  if (document.is_object()) {
    if (const auto found = document.find("watchlists"); found != document.end()) return found->dump();
  }
  return "[]";
}

void write_zir_snapshot(const fs::path& path, const JsonValue& document) { write_snapshot_locked(path, document); }

std::optional<fs::path> register_zir_snapshot(const App& app) {
  const auto path = zir_snapshot_path(app);
  if (!path) return std::nullopt;
  // Held from the read to the write of the file. Otherwise a store write could land after the read
  // but before the path is registered; its refresh would miss this path and the snapshot would
  // keep the older document.
  std::lock_guard store(store_lock());
  JsonValue document = empty_watchlists();
  try {
    if (auto stored = read_unlocked(app)) document = std::move(*stored);
  } catch (const std::exception&) {
    // an unreadable store gives the empty snapshot; the holder still counts
  }
  Registry& r = registry();
  std::lock_guard held(r.lock);
  // The path is the key, so a second holder for the same user raises the count from 1 to 2 and
  // shares the file.
  const auto found = std::find_if(r.entries.begin(), r.entries.end(), [&](const auto& e) { return e.first == *path; });
  if (found != r.entries.end()) {
    ++found->second;
  } else {
    r.entries.emplace_back(*path, 1);
  }
  // Rewritten for later holders too. The path is returned even when this write only logged a
  // warning.
  write_snapshot_locked(*path, document);
  return path;
}

// With two holders the first release leaves the count at 1 and the file in place; the second
// erases the entry and deletes the file. An unknown path does nothing. The deletion happens under
// the registry lock, so a refresh cannot be rewriting the file at that moment and bring it back.
void release_zir_snapshot(const fs::path& path) {
  Registry& r = registry();
  std::lock_guard held(r.lock);
  const auto found = std::find_if(r.entries.begin(), r.entries.end(), [&](const auto& e) { return e.first == path; });
  if (found == r.entries.end()) return;
  if (found->second > 0) --found->second;
  if (found->second == 0) {
    r.entries.erase(found);
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

// The registry lock stays held across the writes, so two refreshes cannot use the same temporary
// name at once.
void refresh_zir_snapshots(const JsonValue& document) {
  Registry& r = registry();
  std::lock_guard held(r.lock);
  for (const auto& entry : r.entries) write_snapshot_locked(entry.first, document);
}

void restore_zir_snapshots(const App& app) {
  {
    // The inner scope lets go of the registry lock before the store lock is taken, which keeps the
    // lock order. It also spares a store read when nobody holds a snapshot.
    Registry& r = registry();
    std::lock_guard held(r.lock);
    if (r.entries.empty()) return;
  }
  std::lock_guard store(store_lock());
  Document document;
  try {
    document = read_unlocked(app);
  } catch (const std::exception&) {
    // An unreadable store leaves the present files as they are, whereas registering writes the
    // empty snapshot in that case.
    return;
  }
  refresh_zir_snapshots(document ? *document : empty_watchlists());
}

std::vector<std::pair<fs::path, std::size_t>> registered_zir_snapshots() {
  Registry& r = registry();
  std::lock_guard held(r.lock);
  return r.entries;
}

fs::path one_shot_zir_snapshot(const App& app) {
  const auto dir = zir_snapshot_dir(app);
  if (!dir) throw AppError("ZIR watchlist snapshot needs a signed-in user");
  std::string id = new_uuid_v4();
  // A UUID's 36 characters less its 4 hyphens leave the 32 hex digits of the file name.
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  const fs::path path = *dir / (kCallPrefix + id + ".json");
  Document document;
  {
    // The store lock covers only the read. Later store writes do not touch this file, so it shows
    // the store as of this moment.
    std::lock_guard store(store_lock());
    document = read_unlocked(app);
  }
  Registry& r = registry();
  {
    std::lock_guard held(r.lock);
    // Entered before the file exists, so a clean-up that starts during the write spares both the
    // file and its temporary form.
    r.open_one_shots.insert(path);
  }
  try {
    write_private_file(path, zir_snapshot_text(document ? *document : empty_watchlists()));
  } catch (const std::exception& e) {
    std::lock_guard held(r.lock);
    r.open_one_shots.erase(path);
    throw AppError(std::string("Failed to write ZIR MCP watchlist store: ") + e.what());
  }
  return path;
}

void end_one_shot_zir_snapshot(const fs::path& path) {
  Registry& r = registry();
  {
    std::lock_guard held(r.lock);
    // Only a path in the set is deleted, so ending a call twice, or passing a shared snapshot's
    // path, changes nothing.
    if (r.open_one_shots.erase(path) == 0) return;
  }
  std::error_code ignored;
  fs::remove(path, ignored);
}

void delete_zir_watchlist_cache(const App& app) {
  const auto dir = zir_snapshot_dir(app);
  if (!dir) return;
  std::vector<fs::path> spared;
  {
    Registry& r = registry();
    std::lock_guard held(r.lock);
    for (const auto& entry : r.entries) spared.push_back(entry.first);
    spared.insert(spared.end(), r.open_one_shots.begin(), r.open_one_shots.end());
  }
  std::vector<fs::path> candidates{*dir / kShared};
  std::error_code listing;
  // A listing error ends the loop quietly; the candidates found so far, and the shared file, are
  // still handled.
  for (fs::directory_iterator it(*dir, listing), end; !listing && it != end; it.increment(listing)) {
    const std::string name = it->path().filename().string();
    if (codec::is_valid_utf8(name) && name.rfind(kCallPrefix, 0) == 0) candidates.push_back(it->path());
  }
  const auto is_spared = [&spared](const fs::path& candidate) {
    // a call's file, or its temporary file while it is written
    fs::path written = candidate;
    // "watchlists.zir.call-1f.json.tmp" loses only its last extension and is compared as
    // "watchlists.zir.call-1f.json", the name the set holds.
    if (written.extension() == ".tmp") written.replace_extension();
    return std::find(spared.begin(), spared.end(), candidate) != spared.end() ||
           std::find(spared.begin(), spared.end(), written) != spared.end();
  };
  for (const fs::path& candidate : candidates) {
    if (is_spared(candidate)) continue;
    std::error_code missing;
    (void)fs::symlink_status(candidate, missing);
    // The status is the name's own, so a dangling link counts as present and is removed, while an
    // absent shared snapshot is skipped without a log line.
    if (missing || !fs::exists(fs::symlink_status(candidate))) continue;
    std::error_code failed;
    fs::remove(candidate, failed);
    if (failed) {
      kSnapshotLog.warn("Failed to delete ZIR watchlist cache " + quoted(candidate) + ": " + failed.message());
    } else {
      kSnapshotLog.debug("Deleted ZIR watchlist cache: " + quoted(candidate));
    }
  }
}

}  // namespace quenlor::app::watchlists
