#pragma once
// The three documents of the session store that recall reads, and the
// scope document it writes. Readers ignore unknown keys; a repeated key,
// a missing required key or a value of another kind makes the document
// unreadable (quenlor::codec::CodecError: "duplicate field `k`", "missing
// field `k`", "invalid type for `k`: expected ...", and for a value that is
// no document "invalid type: ..., expected struct <Record>"), and every
// reader of the recall memory skips an unreadable document.
//
//   session_scopes   SessionScopeDocument  _id (ObjectId, when set),
//                    session_id, workspace_id, project_id (texts), written
//                    in this order
//   sessions         SessionDocumentLight  session_id (text); created_at,
//                    updated_at, last_message (texts; absent or null is none)
//   rollout_items    RolloutItemDocument   _id (ObjectId, optional),
//                    session_id (any text: a session id that is no UUID
//                    still reads), item (the agent core's RolloutItem),
//                    timestamp (text), sequence (unsigned 64-bit)

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/bson_codec.h"
#include "ordano/records/rollout.h"

namespace vesko {

using ObjectIdBytes = std::array<std::uint8_t, 12>;

struct SessionScopeDocument {
  std::optional<ObjectIdBytes> id;
  std::string session_id;
  std::string workspace_id;
  std::string project_id;
  bool operator==(const SessionScopeDocument&) const = default;
};

struct SessionDocumentLight {
  std::string session_id;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> last_message;
  bool operator==(const SessionDocumentLight&) const = default;
};

struct RolloutItemDocument {
  std::optional<ObjectIdBytes> id;
  std::string session_id;
  ordano::RolloutItem item;
  std::string timestamp;
  std::uint64_t sequence = 0;
  bool operator==(const RolloutItemDocument&) const = default;
};

quenlor::codec::BsonDocument session_scope_to_bson(const SessionScopeDocument& document);
SessionScopeDocument read_session_scope(const quenlor::codec::BsonDocument& document);
SessionDocumentLight read_session_light(const quenlor::codec::BsonDocument& document);
RolloutItemDocument read_rollout_item(const quenlor::codec::BsonDocument& document);
// The document as the recorder writes it (for tests, tools and benchmarks).
quenlor::codec::BsonDocument rollout_item_to_bson(const RolloutItemDocument& document);

// The documents of a JSON array of extended-JSON documents ({"$oid": ...}
// for an _id), read as above; CodecError naming the element that fails
// ("document 3: missing field `sequence`") or the JSON's fault.
std::vector<RolloutItemDocument> read_rollout_items_json(std::string_view json_array);

}  // namespace vesko
