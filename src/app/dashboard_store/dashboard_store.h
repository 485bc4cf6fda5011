#pragma once
// The user's encrypted stores of the dashboard views: the dashboards
// document, the saved strategy reports (strategy_reports.h) and the
// dashboards' dated history (dashboard_history.h).
//
// The dashboards document is whatever the web view writes (any JSON value);
// it lives in "users/<id>/dashboards.enc" under the application's data
// folder, encrypted under the dashboards purpose. A missing file reads as
// nothing (the commands answer the empty document {"collections":{}}) and
// writes nothing; a plain "dashboards.json" left by an earlier version is
// read once, written encrypted and deleted. A file that cannot be read or
// decrypted is an error, never the empty document.
//
//   auto doc = read_dashboards_json(app);                 // std::optional<JsonValue>
//   write_dashboards_json(app, doc.value_or(empty_dashboards()));
//   update_dashboards_json(app, [](JsonValue& doc) { ...; return changed; });
//   update_stored_dashboards_json(app, ...);             // nothing when none is stored
//
// Errors: AppError with the text of require_user_context ("not
// authenticated", "master key not loaded"), of the data folder, or of the
// secure storage (the I/O, cipher or JSON reader's text) unchanged. Every
// call resolves the user and the file afresh. Blocking file work: callers on
// the runtime go through the blocking pool (store_commands.h does).
//
// Concurrency: write_dashboards_json and update_dashboards_json hold one
// process-wide mutex, so a read-modify-write (the workspace clean-up) never
// loses a write of the view, nor the view one of its.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class App;
class MasterKey;

// The folder and key of the signed-in user's stores under the data folder.
struct UserStoreDir {
  std::filesystem::path dir;
  std::shared_ptr<const MasterKey> key;
};
UserStoreDir user_store_dir(const App& app);

codec::JsonValue empty_dashboards();

// The same operations on a user folder and key (tests, tools).
std::optional<codec::JsonValue> read_dashboards_at(const MasterKey& key, const std::filesystem::path& dir);
void write_dashboards_at(const MasterKey& key, const std::filesystem::path& dir, const codec::JsonValue& document);

std::optional<codec::JsonValue> read_dashboards_json(const App& app);
void write_dashboards_json(const App& app, const codec::JsonValue& document);
// Reads the document (the empty one when there is none), lets `change` edit
// it and writes it when `change` answers true; returns that answer.
bool update_dashboards_json(const App& app, const std::function<bool(codec::JsonValue&)>& change);
// The same on a stored document only: nothing, and `change` not called,
// when the user has no dashboard document.
std::optional<bool> update_stored_dashboards_json(const App& app,
                                                  const std::function<bool(codec::JsonValue&)>& change);

}  // namespace quenlor::app
