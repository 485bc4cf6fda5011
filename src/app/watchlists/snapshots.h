#pragma once
// Plain copies of the user's watchlists for the formula tool server, which
// cannot open the encrypted store and reads a JSON file named by its
// --watchlist-store argument.
//
//   auto path = register_zir_snapshot(app);      // an agent conversation's tool server
//   ...                                          // every store write rewrites it
//   release_zir_snapshot(*path);                 // the last release deletes it
//
//   auto call = one_shot_zir_snapshot(app);      // one formula tool call from the views
//   ...                                          // the tool server reads it
//   end_one_shot_zir_snapshot(call);             // deleted when the call ends
//
// Where: zir_snapshot_dir, private to the user and gone at logout when it
// can be: "$XDG_RUNTIME_DIR/quenlor/users/<user id>" when that runtime
// folder exists, belongs to this user and is 0700 (memory-backed), else
// "<user data folder>/runtime". The folder is made 0700, every file 0600
// and never through a link already at its name. Decrypted watchlists are
// never written beside the encrypted store.
//   "watchlists.zir.json"                   the shared snapshot (reference-counted)
//   "watchlists.zir.json.tmp"               its temporary file
//   "watchlists.zir.call-<32 hex>.json"     a one-shot snapshot (".tmp" while written)
// Snapshot text: the compact JSON of the document's "watchlists" value,
// whatever its type, or "[]" without one. Every file is written whole to
// its temporary file and renamed: a reader sees all of the old text or all
// of the new, and a one-shot file is complete before its path is handed
// out.
//
// Locking: the registry has its own lock, taken after the store lock
// (store.h) and never before it. Snapshot writes never fail their callers
// (a failure is one warning); only one_shot_zir_snapshot fails, with
// AppError: "ZIR watchlist snapshot needs a signed-in user", the store's
// text, "Failed to write ZIR MCP watchlist store: ...".
//
// Clean-up (delete_zir_watchlist_cache: start-up, exit, the book opened
// again) removes the shared snapshot when nobody holds it and every
// one-shot file except those of calls still under way.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_text_writer.h"

namespace quenlor::app {
class App;
}

namespace quenlor::app::watchlists {

// The signed-in user's snapshot folder (made when missing), or nothing
// without a user or a folder that can be made.
std::optional<std::filesystem::path> zir_snapshot_dir(const App& app);
std::optional<std::filesystem::path> zir_snapshot_path(const App& app);

std::string zir_snapshot_text(const codec::JsonValue& document);
void write_zir_snapshot(const std::filesystem::path& path, const codec::JsonValue& document);

std::optional<std::filesystem::path> register_zir_snapshot(const App& app);
void release_zir_snapshot(const std::filesystem::path& path);
// Rewrites every registered snapshot from `document` (under the store lock).
void refresh_zir_snapshots(const codec::JsonValue& document);
// Rewrites the registered snapshots from the store, when any are registered.
void restore_zir_snapshots(const App& app);
// The registered paths and their holders, in order.
std::vector<std::pair<std::filesystem::path, std::size_t>> registered_zir_snapshots();

std::filesystem::path one_shot_zir_snapshot(const App& app);
void end_one_shot_zir_snapshot(const std::filesystem::path& path);

void delete_zir_watchlist_cache(const App& app);

}  // namespace quenlor::app::watchlists
