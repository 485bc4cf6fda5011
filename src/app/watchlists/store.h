#pragma once
// The signed-in user's watchlists: one JSON document, kept encrypted in the
// user's data folder ("watchlists.enc", the watchlist purpose key of the
// master key). The view owns the content; the native side reads the whole
// document, rewrites it under the store lock, and purges empty lists no
// document of the user's book refers to.
//
//   auto document = read_watchlists_json(app);          // nothing when none is stored
//   write_watchlists_json(app, value);                   // a bare array is stored as {"watchlists": [...]}
//   update_watchlists_json(app, [](const Document& d) -> std::optional<JsonValue> { ... });
//   std::size_t removed = purge_orphaned_watchlists(app, referenced_ids);
//
// Files in the user's data folder (<data>/users/<user id>):
//   "watchlists.enc"                        the document
//   "watchlists.json"                       an older plain copy: the first read
//                                           moves it into "watchlists.enc" and deletes it
//   "watchlists.enc.backup-YYYYmmdd-HHMMSS" a byte-for-byte copy taken (UTC) before a
//                                           purge removes lists
// Every read and write normalises (a bare array becomes {"watchlists":
// array}); other top-level keys survive reads and writes, while a purge
// writes a document of the one key "watchlists".
//
// Every successful write rewrites the formula tool server's registered
// snapshots (snapshots.h) before the store lock is let go.
//
// Locking: one process-wide lock (store_lock) from the first read to the
// last write of every operation; it is always taken before the snapshot
// registry's lock, never after it. The *_unlocked forms are for callers
// that hold it already. The operations block: run them on the blocking
// pool.
//
// Errors: AppError with the failing step's own text: "not authenticated",
// "master key not loaded", the secure storage's ("authentication failed"
// for a foreign key or a damaged file), the file's or the JSON parser's.
// A damaged store fails reads, updates and purges and is never
// overwritten by them; a write still replaces it (it does not read first).

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"

namespace quenlor::app {
class App;
}

namespace quenlor::app::watchlists {

using codec::JsonValue;
using Document = std::optional<JsonValue>;

// {"watchlists": []}
JsonValue empty_watchlists();
// A bare array becomes {"watchlists": array}; anything else is kept.
JsonValue normalize_watchlists_payload(JsonValue value);

// The store lock (never left unusable by a holder that threw).
std::mutex& store_lock();

Document read_unlocked(const App& app);
void write_unlocked(const App& app, const JsonValue& document);

Document read_watchlists_json(const App& app);
void write_watchlists_json(const App& app, const JsonValue& document);

// Read, transform, write under one hold of the lock. The transformation
// gets the stored document (or nothing) and returns its replacement, or
// nothing to leave the store alone.
using Transformation = std::function<std::optional<JsonValue>(const Document&)>;
void update_watchlists_json(const App& app, const Transformation& transform);

// The per-watchlist form of the update: every watchlist of the stored
// document (else of `fallback`, what the caller read before) passed
// through `update`, written back as {"watchlists": [...]}.
void update_each_watchlist(const App& app, const std::function<JsonValue(JsonValue)>& update,
                           const Document& fallback = std::nullopt);

// Removes the watchlists that have a text id outside `referenced` and no
// items; returns how many. An empty `referenced` with lists stored is
// taken for a failed scan of the book: nothing is removed.
std::size_t purge_orphaned_watchlists(const App& app, const std::set<std::string>& referenced);

}  // namespace quenlor::app::watchlists
