/*
 * Reads, writes and purges the signed-in user's one encrypted watchlists document. The public
 * operations take store_lock and then work through read_unlocked and write_unlocked, so a read and
 * the write that depends on it cannot be split by another operation in this process. Each write
 * normalises the document, encrypts it, and then passes the same value to the registered
 * snapshots. Failures travel as exceptions, except in the backup before a purge, which only logs.
 */
#include "app/watchlists/store.h"

#include <nlohmann/json.hpp>
#include <ctime>
#include <system_error>

#include "app/dashboard_store/dashboard_store.h"
#include "app/dashboard_store/store_files.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/snapshots.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/file_io.h"
#include "common/log/log.h"

namespace quenlor::app::watchlists {

namespace {

constexpr log::Target kLog("quenlor::watchlist_store");

// gmtime_r fills the caller's struct, so threads share no buffer. The text is 8 + 1 + 6 = 15
// characters, well within the 32.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A copy of the encrypted store beside it; a failure is only a warning.
void backup_watchlists_store(const App& app) {
  try {
    const UserStoreDir store = user_store_dir(app);
    const auto file = store.dir / "watchlists.enc";
    if (!store_files::exists(file)) return;
    const auto backup = store.dir / ("watchlists.enc.backup-" + utc_stamp());
    std::error_code failed;
    // The encrypted bytes are copied as they are, so no key is used. The stamp counts whole
    // seconds: a second backup within the same second replaces the first.
    std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing, failed);
    if (failed) throw AppError(failed.message());
    kLog.info("backed up watchlist store before purge", {{"backup", backup.string()}});
  } catch (const std::exception& e) {
    kLog.warn(std::string("could not back up the watchlist store before purging: ") + e.what());
  }
}

// The pointer leads into `document` and is valid only while that value lives unchanged. A
// non-object, a missing key and a value that is not an array all give null.
const JsonValue* watchlist_array(const JsonValue& document) {
  if (!document.is_object()) return nullptr;
  const auto found = document.find("watchlists");
  return found != document.end() && found->is_array() ? &*found : nullptr;
}

}  // namespace

// The inner braces form a pair starting with a text, which the JSON library reads as an object
// with one key, not as an array.
JsonValue empty_watchlists() { return JsonValue{{"watchlists", JsonValue::array()}}; }

JsonValue normalize_watchlists_payload(JsonValue value) {
  if (!value.is_array()) return value;
  JsonValue out = JsonValue::object();
  out["watchlists"] = std::move(value);
  return out;
}

std::mutex& store_lock() {
  static std::mutex lock;
  return lock;
}

Document read_unlocked(const App& app) {
  const UserStoreDir store = user_store_dir(app);
  const auto encrypted = store.dir / "watchlists.enc";
  // Once the encrypted file exists it alone counts; a plain copy left beside it is no longer read.
  if (store_files::exists(encrypted)) {
    return normalize_watchlists_payload(store_files::secure(
        [&] { return read_encrypted_json<JsonValue>(*store.key, purposes::kWatchlists, encrypted); }));
  }
  const auto legacy = store.dir / "watchlists.json";
  if (!store_files::exists(legacy)) return std::nullopt;
  const JsonValue document = normalize_watchlists_payload(store_files::read_plain_json_file(legacy));
  // The encrypted file is written before the plain one is removed. If this throws, the plain copy
  // is still there and the next read tries again; if the removal fails, the check above ignores
  // the leftover.
  store_files::secure([&] { write_encrypted_json(*store.key, purposes::kWatchlists, encrypted, document); });
  std::error_code ignored;
  std::filesystem::remove(legacy, ignored);
  return document;
}

void write_unlocked(const App& app, const JsonValue& document) {
  const UserStoreDir store = user_store_dir(app);
  // Snapshots need the normalised form as well: zir_snapshot_text looks for the "watchlists" key
  // and would turn a bare array into "[]".
  const JsonValue normal = normalize_watchlists_payload(document);
  store_files::secure(
      [&] { write_encrypted_json(*store.key, purposes::kWatchlists, store.dir / "watchlists.enc", normal); });
  // Reached only when the encrypted write succeeded, so snapshots do not run ahead of the store.
  refresh_zir_snapshots(normal);
}

Document read_watchlists_json(const App& app) {
  std::lock_guard held(store_lock());
  return read_unlocked(app);
}

void write_watchlists_json(const App& app, const JsonValue& document) {
  std::lock_guard held(store_lock());
  write_unlocked(app, document);
}

// `transform` runs with the store lock held, and the mutex is not recursive, so it must not call
// the locking functions here. A failed read throws before it is called, which keeps a damaged
// store from being replaced.
void update_watchlists_json(const App& app, const Transformation& transform) {
  std::lock_guard held(store_lock());
  const Document current = read_unlocked(app);
  if (auto replacement = transform(current)) write_unlocked(app, *replacement);
}

void update_each_watchlist(const App& app, const std::function<JsonValue(JsonValue)>& update,
                           const Document& fallback) {
  update_watchlists_json(app, [&](const Document& stored) -> std::optional<JsonValue> {
    // `fallback` counts only when nothing is stored: a stored document with no lists stays empty.
    // With neither, the result is still written, as {"watchlists": []}.
    const Document& start = stored ? stored : fallback;
    JsonValue lists = JsonValue::array();
    if (start) {
      if (const JsonValue* found = watchlist_array(*start)) {
        for (const JsonValue& list : *found) lists.push_back(update(list));
      }
    }
    JsonValue out = JsonValue::object();
    out["watchlists"] = std::move(lists);
    return out;
  });
}

std::size_t purge_orphaned_watchlists(const App& app, const std::set<std::string>& referenced) {
  std::lock_guard held(store_lock());
  const Document document = read_unlocked(app);
  if (!document) return 0;
  const JsonValue* found = watchlist_array(*document);
  const JsonValue lists = found ? *found : JsonValue::array();
  const std::size_t count = lists.size();
  // Without this check an empty set would make each empty list with a text id look orphaned.
  if (count > 0 && referenced.empty()) {
    kLog.warn("no watchlist is referenced by any document; treating this as a failed document scan rather than "
              "deleting every watchlist",
              {{"original_count", count}});
    return 0;
  }
  JsonValue kept = JsonValue::array();
  std::size_t retained_with_items = 0;
  for (const JsonValue& list : lists) {
    const JsonValue* id = nullptr;
    const JsonValue* items = nullptr;
    if (list.is_object()) {
      if (const auto it = list.find("id"); it != list.end()) id = &*it;
      if (const auto it = list.find("items"); it != list.end()) items = &*it;
    }
    // Entries that cannot be judged, such as non-objects and those without a text id, are kept.
    // Take four lists: one referenced, one without an id, one unreferenced with 3 items and one
    // unreferenced and empty. Three are kept, `retained_with_items` is 1 and `removed` is 4 - 3 =
    // 1.
    if (!id || !id->is_string() || referenced.contains(id->get<std::string>())) {
      kept.push_back(list);
    } else if (items && items->is_array() && !items->empty()) {
      kLog.warn("watchlist is not embedded in any document but holds data; keeping it",
                {{"watchlist_id", id->get_ref<const std::string&>()}, {"item_count", items->size()}});
      ++retained_with_items;
      kept.push_back(list);
    }
  }
  const std::size_t removed = count - kept.size();
  if (removed == 0) {
    if (retained_with_items > 0) {
      kLog.info("kept unreferenced watchlists because they still hold data",
                {{"retained_with_items", retained_with_items}});
    }
    return 0;
  }
  // Must come before the write, which replaces the file being copied. The lock is still held, so
  // no other operation here changes the store between the read and the copy.
  backup_watchlists_store(app);
  JsonValue out = JsonValue::object();
  out["watchlists"] = std::move(kept);
  write_unlocked(app, out);
  kLog.info("purged empty watchlists not referenced in any vesko-book doc",
            {{"removed", removed}, {"retained_with_items", retained_with_items}});
  return removed;
}

}  // namespace quenlor::app::watchlists
