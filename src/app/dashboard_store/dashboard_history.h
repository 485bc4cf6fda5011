#pragma once
// The dashboards' dated history: per dashboard id, the snapshots of its
// table rows, one per "as_of" date, newest first, at most 260 (1 for a
// "scanner" dashboard), each optionally tagged with the run that made it.
// One encrypted document per user, "users/<id>/dashboard-history.enc" under
// the data folder:
//   {"dashboards": {"<dashboard id>": [{"as_of","rows","dashboard_type"?,
//     "timeframe"?,"provider"?,"row_count"?,"source_run_id"?,"applied_at"}]}}
// A missing file is the empty history. A file that cannot be decrypted or
// parsed is moved aside once, as "dashboard-history.unreadable-<unix
// seconds>.enc", with a warning, and the history starts empty; an I/O
// failure is an error and the file stays.
//
// The document is bounded: an append whose document would pass
// history_max_bytes() (64 MiB, QUENLOR_DASHBOARD_HISTORY_MAX_BYTES) fails
// with "dashboard history would exceed N bytes; clear older dashboards
// first" and writes nothing.
//
// Every read and read-modify-write of the file holds one process-wide
// mutex (not re-entrant: the *_at forms take none and are what holders
// call). Blocking file work.
//
// Errors: AppError: "dashboard_id is required", "snapshot.as_of is
// required", "dashboard history entries must be an object", "dashboard
// history is unreadable (E) and could not be moved aside: F", the bound's
// text, and the texts of require_user_context and the secure storage.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class App;
class MasterKey;

inline constexpr std::size_t kHistorySnapshotCap = 260;

codec::JsonValue empty_history();
std::uint64_t history_max_bytes();

// The history as stored (its shape unchecked), or the empty one.
codec::JsonValue read_history_at(const MasterKey& key, const std::filesystem::path& path);
void write_history_at(const MasterKey& key, const std::filesystem::path& path, const codec::JsonValue& document);

bool history_contains_run(const codec::JsonValue& document, std::string_view dashboard_id, std::string_view run_id);
// The snapshot stored for an appended payload, "applied_at" the given time.
codec::JsonValue snapshot_from_payload(const codec::JsonValue& payload, std::string_view run_id,
                                       std::string applied_at);
// Replaces the list's snapshot of the same date, sorts newest first, caps.
void merge_snapshot(codec::JsonValue& list, codec::JsonValue snapshot);

struct AppendOutcome {
  std::string dashboard_id;
  std::uint64_t snapshot_count = 0;
  bool skipped = false;
};

// The operations of the commands, on one history file (trimmed ids given).
AppendOutcome append_history_at(const MasterKey& key, const std::filesystem::path& path, std::string dashboard_id,
                                const codec::JsonValue& payload, std::string_view run_id);
codec::JsonValue history_snapshots_at(const MasterKey& key, const std::filesystem::path& path,
                                      std::string_view dashboard_id);
std::vector<std::string> history_dates_at(const MasterKey& key, const std::filesystem::path& path,
                                          std::string_view dashboard_id);
void clear_history_at(const MasterKey& key, const std::filesystem::path& path, std::string_view dashboard_id);

// The signed-in user's history file.
std::filesystem::path history_path(const App& app);

// Under the store's mutex, on the signed-in user's file. `dashboard_id` as
// the view sent it: trimmed of Unicode white space here.
AppendOutcome append_dashboard_history(const App& app, std::string_view dashboard_id, const codec::JsonValue& payload,
                                       std::string_view run_id);
codec::JsonValue read_dashboard_history(const App& app, std::string_view dashboard_id);
std::vector<std::string> dashboard_history_dates(const App& app, std::string_view dashboard_id);
void clear_dashboard_history(const App& app, std::string_view dashboard_id);
codec::JsonValue read_history_json(const App& app);
// Removes each dashboard's entry that `keep` refuses; the number removed.
std::uint64_t update_history_json(const App& app,
                                  const std::function<bool(const std::string&, const codec::JsonValue&)>& keep);
// Hands the document's "dashboards" object (when it is one) to `edit`,
// which answers how many entries it removed; written back only when that
// is not 0. The number removed.
std::uint64_t edit_history_dashboards(const App& app, const std::function<std::uint64_t(codec::JsonValue&)>& edit);
// The rows of every stored snapshot of a dashboard, newest snapshot first;
// no rows on any failure.
std::vector<codec::JsonValue> snapshot_rows_for(const App& app, std::string_view dashboard_id);

}  // namespace quenlor::app
