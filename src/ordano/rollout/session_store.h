#pragma once
// The session database "sessions.db" under the agent home: the documents
// of the collections "sessions" (one SessionDocument per session) and
// "rollout_items" (one RolloutItemDocument per recorded item), their BSON
// forms, and the process-wide cache of open databases.
//
// Documents, keys in the order written:
//   sessions:      session_id (text), meta (document), git (document or
//                  null), created_at, updated_at, then last_message,
//                  first_user_message and title once set
//   rollout_items: session_id, item ({type, payload}), timestamp, sequence
//                  (64-bit integer)
// Times are UTC texts "2025-03-05T14:07:09.005Z" (milliseconds cut). A
// missing required key fails the reading with "missing field `<key>`"; a
// missing or null git reads as none; a sequence must be a non-negative
// 32- or 64-bit integer; a session id must be a UUID text; other keys (the
// database's own _id) are passed over.
//
// open_sessions_db creates the folder (0700, its files 0600: sessions hold
// what users typed), canonicalises it and opens the database once per
// folder per process; every later call shares that handle.
//
// Errors: RolloutIoError (rollout_error.h): the system's errors of the
// folder; "failed to open database: <the database's text>". The readers
// throw quenlor::codec::CodecError.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/bson_codec.h"
#include "common/docstore/docstore.h"
#include "ordano/records/rollout.h"

namespace ordano {

inline constexpr std::string_view kSessionsCollection = "sessions";
inline constexpr std::string_view kRolloutItemsCollection = "rollout_items";
// Written by the recall memory: which workspace and project a session
// belongs to.
inline constexpr std::string_view kSessionScopesCollection = "session_scopes";

struct SessionDocument {
  ConversationId session_id;
  SessionMeta meta;
  std::optional<GitInfo> git;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_message;
  std::optional<std::string> first_user_message;
  std::optional<std::string> title;
  bool operator==(const SessionDocument&) const = default;
};

struct RolloutItemDocument {
  std::optional<std::string> id;  // the database's ObjectId as hex, when read back
  ConversationId session_id;
  RolloutItem item;
  std::string timestamp;
  std::uint64_t sequence = 0;
  bool operator==(const RolloutItemDocument&) const = default;
};

quenlor::codec::BsonDocument session_document_to_bson(const SessionDocument& document);
SessionDocument session_document_from_bson(const quenlor::codec::BsonDocument& document);
// A sequence of 2^63 or more cannot be written (CodecError).
quenlor::codec::BsonDocument rollout_item_document_to_bson(const RolloutItemDocument& document);
RolloutItemDocument rollout_item_document_from_bson(const quenlor::codec::BsonDocument& document);

// {"session_id": "<id>"}: the filter of every query of the store.
quenlor::codec::BsonDocument session_filter(const ConversationId& session_id);

std::string store_timestamp(std::chrono::system_clock::time_point at);

// The equality indexes the store is opened with: rollout_items.session_id,
// sessions.session_id, session_scopes.session_id and .workspace_id.
const std::vector<quenlor::docstore::IndexSpec>& session_store_indexes();

std::filesystem::path get_sessions_db_path(const std::filesystem::path& ordano_home);
std::shared_ptr<quenlor::docstore::DocumentStore> open_sessions_db(const std::filesystem::path& folder);

}  // namespace ordano
