/*
 * Keeps the signed-in user's dashboards document as one encrypted file, whose JSON content is not
 * checked here. The app-level calls first resolve the user's folder and key, then hand them to the
 * pair of functions that read and write the file. Those that write also hold one process-wide
 * mutex, and the two updates keep it from the read through the write.
 */
#include "app/dashboard_store/dashboard_store.h"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/dashboard_store/store_files.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_value_codec.h"
#include "common/file_io.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// Serialises the writes and the read-modify-writes of the document.
std::mutex dashboards_write_lock;

}  // namespace

// Throws before any path is built when the app has no state or nobody is signed in. The key is
// handed out as a shared pointer, so it stays alive while the caller uses it.
UserStoreDir user_store_dir(const App& app) {
  auto state = app.try_state<AppState>();
  if (!state) throw AppError("not authenticated");
  UserContext user = state->require_user_context();
  auto dir = store_files::secure([&] { return user_home_dir(app.folders().data, user.user_id); });
  return {std::move(dir), std::move(user.master_key)};
}

JsonValue empty_dashboards() {
  JsonValue doc = JsonValue::object();
  doc["collections"] = JsonValue::object();
  return doc;
}

// The encrypted file wins whenever it exists; the plain one is looked at only without it, so a
// leftover plain copy can't override newer data.
std::optional<JsonValue> read_dashboards_at(const MasterKey& key, const std::filesystem::path& dir) {
  const auto encrypted = dir / "dashboards.enc";
  if (store_files::exists(encrypted)) {
    return store_files::secure([&] { return read_encrypted_json<JsonValue>(key, purposes::kDashboards, encrypted); });
  }
  const auto legacy = dir / "dashboards.json";
  if (!store_files::exists(legacy)) return std::nullopt;
  const JsonValue document = store_files::read_plain_json_file(legacy);
  // Written before the plain file is removed: if encryption or writing throws, the plain copy is
  // still there for the next read.
  store_files::secure([&] { write_encrypted_json(key, purposes::kDashboards, encrypted, document); });
  std::error_code ignored;
  std::filesystem::remove(legacy, ignored);
  return document;
}

void write_dashboards_at(const MasterKey& key, const std::filesystem::path& dir, const JsonValue& document) {
  store_files::secure([&] { write_encrypted_json(key, purposes::kDashboards, dir / "dashboards.enc", document); });
}

std::optional<JsonValue> read_dashboards_json(const App& app) {
  const UserStoreDir user = user_store_dir(app);
  return read_dashboards_at(*user.key, user.dir);
}

void write_dashboards_json(const App& app, const JsonValue& document) {
  const UserStoreDir user = user_store_dir(app);
  std::lock_guard held(dashboards_write_lock);
  write_dashboards_at(*user.key, user.dir, document);
}

// `change` runs with the mutex held, and std::mutex is not re-entrant, so it must not call back
// into the functions here that lock it.
bool update_dashboards_json(const App& app, const std::function<bool(JsonValue&)>& change) {
  const UserStoreDir user = user_store_dir(app);
  std::lock_guard held(dashboards_write_lock);
  JsonValue document = read_dashboards_at(*user.key, user.dir).value_or(empty_dashboards());
  // Edits made before answering false are dropped with the local copy.
  if (!change(document)) return false;
  write_dashboards_at(*user.key, user.dir, document);
  return true;
}

std::optional<bool> update_stored_dashboards_json(const App& app, const std::function<bool(JsonValue&)>& change) {
  const UserStoreDir user = user_store_dir(app);
  std::lock_guard held(dashboards_write_lock);
  std::optional<JsonValue> document = read_dashboards_at(*user.key, user.dir);
  // Keeps "nothing stored" (nullopt) apart from "stored but unchanged" (false).
  if (!document) return std::nullopt;
  if (!change(*document)) return false;
  write_dashboards_at(*user.key, user.dir, *document);
  return true;
}

}  // namespace quenlor::app
