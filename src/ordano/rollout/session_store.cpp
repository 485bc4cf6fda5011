#include "ordano/rollout/session_store.h"

#include <bson/bson.h>

#include <map>
#include <mutex>

#include "ordano/rollout/rollout_error.h"

namespace ordano {

namespace {

using quenlor::codec::append_bson;
using quenlor::codec::BsonDocument;
using quenlor::codec::read_bson_element;

bool has_key(const BsonDocument& document, const char* key) {
  bson_iter_t it;
  return bson_iter_init_find(&it, document.get(), key);
}

bool is_null_or_missing(const BsonDocument& document, const char* key) {
  bson_iter_t it;
  return !bson_iter_init_find(&it, document.get(), key) || BSON_ITER_HOLDS_NULL(&it);
}

std::optional<std::string> optional_text(const BsonDocument& document, const char* key) {
  if (is_null_or_missing(document, key)) return std::nullopt;
  return read_bson_element<std::string>(document, key);
}

}  // namespace

BsonDocument session_document_to_bson(const SessionDocument& d) {
  BsonDocument out;
  append_bson(out, "session_id", d.session_id);
  append_bson(out, "meta", d.meta);
  if (d.git) {
    append_bson(out, "git", *d.git);
  } else {
    bson_append_null(out.get(), "git", 3);
  }
  append_bson(out, "created_at", d.created_at);
  append_bson(out, "updated_at", d.updated_at);
  if (d.last_message) append_bson(out, "last_message", *d.last_message);
  if (d.first_user_message) append_bson(out, "first_user_message", *d.first_user_message);
  if (d.title) append_bson(out, "title", *d.title);
  return out;
}

SessionDocument session_document_from_bson(const BsonDocument& document) {
  SessionDocument d;
  d.session_id = read_bson_element<ConversationId>(document, "session_id");
  d.meta = read_bson_element<SessionMeta>(document, "meta");
  if (!is_null_or_missing(document, "git")) d.git = read_bson_element<GitInfo>(document, "git");
  d.created_at = read_bson_element<std::string>(document, "created_at");
  d.updated_at = read_bson_element<std::string>(document, "updated_at");
  d.last_message = optional_text(document, "last_message");
  d.first_user_message = optional_text(document, "first_user_message");
  d.title = optional_text(document, "title");
  return d;
}

BsonDocument rollout_item_document_to_bson(const RolloutItemDocument& d) {
  // One pass of the writer over the whole document: one is written per
  // recorded item.
  BsonDocument out;
  {
    quenlor::codec::BsonSink sink(out);
    sink.begin_object();
    if (d.id) {
      if (d.id->size() != 24 || !bson_oid_is_valid(d.id->c_str(), d.id->size())) {
        throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Bson, "invalid ObjectId `" + *d.id + "`");
      }
    }
    sink.key("session_id");
    sink.string(d.session_id.to_string());
    sink.key("item");
    quenlor::codec::ValueCodec<RolloutItem>::write(sink, d.item);
    sink.key("timestamp");
    sink.string(d.timestamp);
    sink.key("sequence");
    sink.uint64(d.sequence);
    sink.end_object();
  }
  if (!d.id) return out;
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, d.id->c_str());
  BsonDocument with_id;
  bson_append_oid(with_id.get(), "_id", 3, &oid);
  quenlor::codec::append_document(with_id, out);
  return with_id;
}

RolloutItemDocument rollout_item_document_from_bson(const BsonDocument& document) {
  RolloutItemDocument d;
  bson_iter_t it;
  if (bson_iter_init_find(&it, document.get(), "_id") && BSON_ITER_HOLDS_OID(&it)) {
    char text[25];
    bson_oid_to_string(bson_iter_oid(&it), text);
    d.id = text;
  }
  d.session_id = read_bson_element<ConversationId>(document, "session_id");
  d.item = read_bson_element<RolloutItem>(document, "item");
  d.timestamp = read_bson_element<std::string>(document, "timestamp");
  if (!has_key(document, "sequence")) {
    throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Bson, "missing field `sequence`");
  }
  // 32- or 64-bit, never negative.
  d.sequence = read_bson_element<std::uint64_t>(document, "sequence");
  return d;
}

BsonDocument session_filter(const ConversationId& session_id) {
  BsonDocument filter;
  append_bson(filter, "session_id", session_id);
  return filter;
}

std::string store_timestamp(std::chrono::system_clock::time_point at) {
  return recording_timestamp(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

const std::vector<quenlor::docstore::IndexSpec>& session_store_indexes() {
  // Every read of the store names one of these: a session's items, its
  // document, the scopes of a session or of a workspace.
  static const std::vector<quenlor::docstore::IndexSpec> indexes{
      {std::string(kRolloutItemsCollection), "session_id"},
      {std::string(kSessionsCollection), "session_id"},
      {std::string(kSessionScopesCollection), "session_id"},
      {std::string(kSessionScopesCollection), "workspace_id"},
  };
  return indexes;
}

std::filesystem::path get_sessions_db_path(const std::filesystem::path& ordano_home) {
  return ordano_home / "sessions.db";
}

std::shared_ptr<quenlor::docstore::DocumentStore> open_sessions_db(const std::filesystem::path& folder) {
  // Never destroyed: a database stays open until the process ends, and must
  // not be closed by the exit's destructors after the database library's
  // own have run.
  static auto* mutex = new std::mutex;
  static auto* open = new std::map<std::filesystem::path, std::shared_ptr<quenlor::docstore::DocumentStore>>;
  // Held from the folder's creation until the handle is stored, so two
  // callers opening one folder open it once.
  std::lock_guard lock(*mutex);
  // Its entry, and those of any parents made, reach the disk before the
  // database does: the database syncs only what it writes inside.
  create_private_directories_durably(folder);
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) throw RolloutIoError::from_errno(error.value());
  if (const auto it = open->find(canonical); it != open->end()) return it->second;
  std::shared_ptr<quenlor::docstore::DocumentStore> store;
  try {
    store = quenlor::docstore::DocumentStore::open(canonical, session_store_indexes());
  } catch (const std::exception& e) {
    throw RolloutIoError::other(std::string("failed to open database: ") + e.what());
  }
  open->emplace(canonical, store);
  return store;
}

}  // namespace ordano
