/*
 * Keeps past dashboard snapshots in one encrypted JSON file per user store, as lists under
 * "dashboards" keyed by dashboard id. The functions ending in _at work on a given key and path and
 * take no lock; the ones that take an App lock store_lock, find the user's key and path, and call
 * them. An append reads the whole document, merges one snapshot into its list and writes the whole
 * document back, so the lock has to span both ends. Reading can also change the disk, because a
 * file that cannot be decoded is moved aside.
 */
#include "app/dashboard_store/dashboard_history.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/dashboard_store/dashboard_store.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "common/utc_text.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// 64 << 20 is 67,108,864 bytes, measured on the JSON text before encryption.
constexpr std::uint64_t kDefaultHistoryMaxBytes = 64ull << 20;

// Held around every read and read-modify-write of the file.
std::mutex store_lock;

// The key a snapshot is merged and sorted by: its "as_of" text, else "".
std::string_view as_of_key(const JsonValue& snapshot) {
  // The returned view points into the snapshot's own string, so it must not be used after the
  // snapshot is moved or destroyed.
  if (!snapshot.is_object()) return {};
  const auto found = snapshot.find("as_of");
  if (found == snapshot.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

// The dashboard's list when "dashboards" is an object holding an array for it.
const JsonValue* stored_list(const JsonValue& document, std::string_view dashboard_id) {
  // The pointer returned below belongs to the document and is good only while that document is
  // left unchanged; null stands for a missing list as well as for a malformed one.
  if (!document.is_object()) return nullptr;
  const auto dashboards = document.find("dashboards");
  if (dashboards == document.end() || !dashboards->is_object()) return nullptr;
  const auto list = dashboards->find(dashboard_id);
  if (list == dashboards->end() || !list->is_array()) return nullptr;
  return &*list;
}

// The App-level functions that trim do so before checking for an empty id, so an id of blanks
// counts as empty; the _at functions take the id as given.
std::string trimmed_id(std::string_view id) { return std::string(codec::trim_unicode_white_space(id)); }

void check_append_input(std::string_view dashboard_id, const JsonValue& payload) {
  if (dashboard_id.empty()) throw AppError("dashboard_id is required");
  const auto as_of = payload.is_object() ? payload.find("as_of") : payload.end();
  // The object test comes first, so the iterator is compared and dereferenced only when it came
  // from a real lookup.
  if (!payload.is_object() || as_of == payload.end() || !as_of->is_string() ||
      as_of->get_ref<const std::string&>().empty()) {
    throw AppError("snapshot.as_of is required");
  }
}

}  // namespace

JsonValue empty_history() {
  JsonValue doc = JsonValue::object();
  doc["dashboards"] = JsonValue::object();
  return doc;
}

std::uint64_t history_max_bytes() {
  const char* text = std::getenv("QUENLOR_DASHBOARD_HISTORY_MAX_BYTES");
  if (text == nullptr || *text == '\0') return kDefaultHistoryMaxBytes;
  std::uint64_t value = 0;
  const std::string_view view(text);
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The whole text must be a decimal number above 0: "1048576" sets a limit of 1 MiB, while "10MB"
  // stops at the M and falls back to the default, as do 0 and a number too large for 64 bits.
  if (ec != std::errc() || end != view.data() + view.size() || value == 0) return kDefaultHistoryMaxBytes;
  return value;
}

// Callers hold store_lock even for a plain read, since the recovery path renames the file and a
// concurrent writer could be caught between the two.
JsonValue read_history_at(const MasterKey& key, const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the path itself, so a link whose target is missing goes on to the read
  // and is not taken for a missing file.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return empty_history();
  try {
    return read_encrypted_json<JsonValue>(key, purposes::kDashboardHistory, path);
  } catch (const SecureStorageError& e) {
    // An I/O failure says nothing about the content, so the file stays where it is and the caller
    // gets the error; the other kinds lead to the move below.
    if (e.kind() == SecureStorageError::Kind::Io) throw AppError(e.what());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto aside = path.parent_path() / ("dashboard-history.unreadable-" + std::to_string(seconds) + ".enc");
    std::error_code moved;
    std::filesystem::rename(path, aside, moved);
    // Returning an empty history here would let the next append overwrite the unreadable file, so
    // a failed move is an error.
    if (moved) {
      throw AppError(std::string("dashboard history is unreadable (") + e.what() +
                     ") and could not be moved aside: " + moved.message());
    }
    log::warn("[dashboard-history] " + path.string() + " could not be read (" + e.what() + "); moved it to " +
              aside.string() + " and started an empty history");
    return empty_history();
  }
}

void write_history_at(const MasterKey& key, const std::filesystem::path& path, const JsonValue& document) {
  std::string text;
  try {
    text = codec::to_json_text(document);
  } catch (const codec::CodecError& e) {
    throw AppError(e.what());
  }
  const std::uint64_t limit = history_max_bytes();
  // The size is checked before the file is touched, so a refused write leaves the stored history
  // as it was. A text of exactly the limit is accepted.
  if (text.size() > limit) {
    throw AppError("dashboard history would exceed " + std::to_string(limit) +
                   " bytes; clear older dashboards first");
  }
  try {
    write_encrypted_text(key, purposes::kDashboardHistory, path, text);
  } catch (const SecureStorageError& e) {
    throw AppError(e.what());
  }
}

bool history_contains_run(const JsonValue& document, std::string_view dashboard_id, std::string_view run_id) {
  // A snapshot applied without a run id is never treated as a repeat; it goes through the merge by
  // "as_of" instead.
  if (run_id.empty()) return false;
  const JsonValue* list = stored_list(document, dashboard_id);
  if (list == nullptr) return false;
  return std::any_of(list->begin(), list->end(), [&](const JsonValue& snapshot) {
    if (!snapshot.is_object()) return false;
    const auto id = snapshot.find("source_run_id");
    return id != snapshot.end() && id->is_string() && id->get_ref<const std::string&>() == run_id;
  });
}

// "as_of" and "rows" are always present in the result, as null and [] when the payload lacks them,
// while the four descriptive members are copied only if given. append_history_at has already
// insisted on a non-empty "as_of" by the time it calls this.
JsonValue snapshot_from_payload(const JsonValue& payload, std::string_view run_id, std::string applied_at) {
  JsonValue snapshot = JsonValue::object();
  const auto member = [&](const char* key) -> const JsonValue* {
    if (!payload.is_object()) return nullptr;
    const auto found = payload.find(key);
    return found == payload.end() ? nullptr : &*found;
  };
  const JsonValue* as_of = member("as_of");
  snapshot["as_of"] = as_of ? *as_of : JsonValue(nullptr);
  const JsonValue* rows = member("rows");
  snapshot["rows"] = rows ? *rows : JsonValue::array();
  for (const char* key : {"dashboard_type", "timeframe", "provider", "row_count"}) {
    if (const JsonValue* value = member(key)) snapshot[key] = *value;
  }
  if (!run_id.empty()) snapshot["source_run_id"] = std::string(run_id);
  snapshot["applied_at"] = std::move(applied_at);
  return snapshot;
}

// Puts the new snapshot in place of one with the same "as_of" key, sorts newest first and cuts the
// list to its cap. The old elements are moved out, which is fine because the list is overwritten
// at the end.
void merge_snapshot(JsonValue& list, JsonValue snapshot) {
  if (!list.is_array()) list = JsonValue::array();
  const std::string key(as_of_key(snapshot));
  const auto type = snapshot.find("dashboard_type");
  const bool scanner = type != snapshot.end() && type->is_string() && type->get_ref<const std::string&>() == "scanner";
  // A scanner keeps a single snapshot, so after the sort only the one with the greatest key
  // survives.
  const std::size_t cap = scanner ? 1 : kHistorySnapshotCap;
  JsonValue merged = JsonValue::array();
  for (auto& old : list) {
    if (as_of_key(old) != key) merged.push_back(std::move(old));
  }
  merged.push_back(std::move(snapshot));
  auto& items = merged.get_ref<JsonValue::array_t&>();
  // Keys are compared as text, so "2024-05-02" comes before "2024-05-01"; this matches time order
  // only while the texts share one sortable format. Snapshots without a key compare as "" and sink
  // to the end, where the cap cuts first.
  std::stable_sort(items.begin(), items.end(),
                   [](const JsonValue& a, const JsonValue& b) { return as_of_key(a) > as_of_key(b); });
  if (items.size() > cap) items.resize(cap);
  list = std::move(merged);
}

AppendOutcome append_history_at(const MasterKey& key, const std::filesystem::path& path, std::string dashboard_id,
                                const JsonValue& payload, std::string_view run_id) {
  check_append_input(dashboard_id, payload);
  JsonValue document = read_history_at(key, path);
  // A run already stored is answered with the current count and the flag true, and nothing is
  // written. This makes repeating an append for the same run harmless, even if its payload
  // differs.
  if (history_contains_run(document, dashboard_id, run_id)) {
    const JsonValue* list = stored_list(document, dashboard_id);
    return {std::move(dashboard_id), list ? list->size() : 0, true};
  }
  JsonValue snapshot = snapshot_from_payload(payload, run_id, rfc3339_now_with_offset());
  if (!document.is_object()) document = empty_history();
  auto dashboards = document.find("dashboards");
  if (dashboards == document.end()) dashboards = document.emplace("dashboards", JsonValue::object()).first;
  // A "dashboards" member of another type is reported, not replaced, so whatever it holds is not
  // overwritten. An entry that is not an array, by contrast, gives way to a new list below.
  if (!dashboards->is_object()) throw AppError("dashboard history entries must be an object");
  JsonValue list = JsonValue::array();
  if (const auto found = dashboards->find(dashboard_id); found != dashboards->end() && found->is_array()) {
    list = *found;
  }
  merge_snapshot(list, std::move(snapshot));
  // Counted after the cap is applied and before the list is moved into the document.
  const std::uint64_t count = list.size();
  (*dashboards)[dashboard_id] = std::move(list);
  write_history_at(key, path, document);
  return {std::move(dashboard_id), count, false};
}

JsonValue history_snapshots_at(const MasterKey& key, const std::filesystem::path& path, std::string_view dashboard_id) {
  if (dashboard_id.empty()) throw AppError("dashboard_id is required");
  const JsonValue document = read_history_at(key, path);
  const JsonValue* list = stored_list(document, dashboard_id);
  return list ? *list : JsonValue::array();
}

// Dates come out in stored order, which the merge leaves newest first. An empty id gives an empty
// result here, where history_snapshots_at throws.
std::vector<std::string> history_dates_at(const MasterKey& key, const std::filesystem::path& path,
                                          std::string_view dashboard_id) {
  std::vector<std::string> dates;
  if (dashboard_id.empty()) return dates;
  const JsonValue document = read_history_at(key, path);
  if (const JsonValue* list = stored_list(document, dashboard_id)) {
    for (const auto& snapshot : *list) {
      const auto date = as_of_key(snapshot);
      if (!date.empty()) dates.emplace_back(date);
    }
  }
  return dates;
}

void clear_history_at(const MasterKey& key, const std::filesystem::path& path, std::string_view dashboard_id) {
  if (dashboard_id.empty()) return;
  JsonValue document = read_history_at(key, path);
  // Each early return leaves the file unwritten, so clearing an unknown dashboard costs one read.
  if (!document.is_object()) return;
  const auto dashboards = document.find("dashboards");
  if (dashboards == document.end() || !dashboards->is_object()) return;
  const auto entry = dashboards->find(dashboard_id);
  if (entry == dashboards->end()) return;
  // The last entry takes the removed one's place, as a swap-remove does.
  const auto removed = static_cast<std::size_t>(std::distance(dashboards->begin(), entry));
  const std::size_t last = dashboards->size() - 1;
  // The object is rebuilt by inserting in the new order: from a, b, c, d, removing b inserts a,
  // then d in b's place, then c.
  JsonValue kept = JsonValue::object();
  std::size_t index = 0;
  for (auto it = dashboards->begin(); it != dashboards->end(); ++it, ++index) {
    // The last entry has either been moved into the gap already or is itself the one being
    // removed, so it is not visited.
    if (index == last) break;
    if (index == removed) {
      auto tail = std::prev(dashboards->end());
      kept[tail.key()] = std::move(tail.value());
    } else {
      kept[it.key()] = std::move(it.value());
    }
  }
  *dashboards = std::move(kept);
  write_history_at(key, path, document);
}

std::filesystem::path history_path(const App& app) { return user_store_dir(app).dir / "dashboard-history.enc"; }

namespace {

struct UserHistory {
  std::shared_ptr<const MasterKey> key;
  std::filesystem::path path;
};

// Key and path come from one user_store_dir call, so they belong to the same user; the shared
// pointer keeps the key alive for the whole operation.
UserHistory user_history(const App& app) {
  UserStoreDir user = user_store_dir(app);
  return {std::move(user.key), user.dir / "dashboard-history.enc"};
}

}  // namespace

AppendOutcome append_dashboard_history(const App& app, std::string_view dashboard_id, const JsonValue& payload,
                                       std::string_view run_id) {
  std::string id = trimmed_id(dashboard_id);
  // Bad input is turned away before the lock is taken; append_history_at checks again for callers
  // that come to it directly.
  check_append_input(id, payload);
  std::lock_guard held(store_lock);
  const UserHistory user = user_history(app);
  return append_history_at(*user.key, user.path, std::move(id), payload, run_id);
}

JsonValue read_dashboard_history(const App& app, std::string_view dashboard_id) {
  const std::string id = trimmed_id(dashboard_id);
  if (id.empty()) throw AppError("dashboard_id is required");
  // store_lock is not recursive, so code holding it must call the _at functions and not the
  // App-level ones.
  std::lock_guard held(store_lock);
  const UserHistory user = user_history(app);
  return history_snapshots_at(*user.key, user.path, id);
}

std::vector<std::string> dashboard_history_dates(const App& app, std::string_view dashboard_id) {
  const std::string id = trimmed_id(dashboard_id);
  if (id.empty()) return {};
  std::lock_guard held(store_lock);
  const UserHistory user = user_history(app);
  return history_dates_at(*user.key, user.path, id);
}

void clear_dashboard_history(const App& app, std::string_view dashboard_id) {
  const std::string id = trimmed_id(dashboard_id);
  if (id.empty()) return;
  std::lock_guard held(store_lock);
  const UserHistory user = user_history(app);
  clear_history_at(*user.key, user.path, id);
}

JsonValue read_history_json(const App& app) {
  std::lock_guard held(store_lock);
  const UserHistory user = user_history(app);
  return read_history_at(*user.key, user.path);
}

// Runs edit on the "dashboards" object under store_lock, so the callback must not call a function
// here that takes the lock. Its return value decides the outcome: 0 drops the edited copy
// unwritten, anything else saves it and is passed back.
std::uint64_t edit_history_dashboards(const App& app, const std::function<std::uint64_t(JsonValue&)>& edit) {
  std::lock_guard held(store_lock);
  const UserHistory user = user_history(app);
  JsonValue document = read_history_at(*user.key, user.path);
  if (!document.is_object()) return 0;
  const auto dashboards = document.find("dashboards");
  if (dashboards == document.end() || !dashboards->is_object()) return 0;
  const std::uint64_t removed = edit(*dashboards);
  if (removed == 0) return 0;
  write_history_at(*user.key, user.path, document);
  return removed;
}

// Rebuilds the object from the entries keep accepts and counts the rest. keep runs under the same
// lock, and sees each value before it is moved.
std::uint64_t update_history_json(const App& app,
                                  const std::function<bool(const std::string&, const JsonValue&)>& keep) {
  return edit_history_dashboards(app, [&](JsonValue& dashboards) {
    JsonValue kept = JsonValue::object();
    std::uint64_t removed = 0;
    for (auto it = dashboards.begin(); it != dashboards.end(); ++it) {
      if (keep(it.key(), it.value())) {
        kept[it.key()] = std::move(it.value());
      } else {
        ++removed;
      }
    }
    dashboards = std::move(kept);
    return removed;
  });
}

std::vector<JsonValue> snapshot_rows_for(const App& app, std::string_view dashboard_id) {
  std::vector<JsonValue> rows;
  if (dashboard_id.empty()) return rows;
  try {
    // The lock is released once the document has been read, so the rows are gathered from a
    // private copy.
    const JsonValue document = read_history_json(app);
    const JsonValue* list = stored_list(document, dashboard_id);
    if (list == nullptr) return rows;
    for (const auto& snapshot : *list) {
      if (!snapshot.is_object()) continue;
      const auto found = snapshot.find("rows");
      if (found == snapshot.end() || !found->is_array()) continue;
      // Rows of all snapshots are joined in stored order, with no mark of which snapshot each came
      // from.
      for (const auto& row : *found) rows.push_back(row);
    }
  } catch (const std::exception&) {
    rows.clear();  // a chart refresh never fails because of its history
  }
  return rows;
}

}  // namespace quenlor::app
