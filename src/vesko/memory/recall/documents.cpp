/*
 * Converts between BSON and the plain records of the session store. Each BSON reader first runs
 * check_keys over the whole document and then fetches its fields by name, throwing CodecError
 * through `fail` at the first one that does not fit. The writers append fields in a fixed order
 * and leave out an unset _id. The JSON reader lets libbson parse the text and passes each array
 * element to read_rollout_item, so both sources obey the same rules.
 */
#include "vesko/memory/recall/documents.h"

#include <bson/bson.h>

#include <cstring>

namespace vesko {

namespace {

using quenlor::codec::BsonDocument;
using quenlor::codec::CodecError;
using quenlor::codec::ErrorOrigin;

// Every failure raised here carries the Bson origin, those of JSON input included, so callers need
// to catch one exception type only.
[[noreturn]] void fail(std::string message) { throw CodecError(ErrorOrigin::Bson, std::move(message)); }

// Walks the document's keys once: each of `known` may stand at most once;
// `seen` tells which did.
template <std::size_t N>
void check_keys(const BsonDocument& document, const char* const (&known)[N], bool (&seen)[N]) {
  // This has to run before the lookups by name: bson_iter_init_find stops at the first match and
  // would never notice a second one. `seen` must come in all false, or the first occurrence of a
  // key would already count as a duplicate.
  bson_iter_t it;
  if (!bson_iter_init(&it, document.get())) fail("stored document is corrupt");
  while (bson_iter_next(&it)) {
    const char* key = bson_iter_key(&it);
    for (std::size_t i = 0; i < N; ++i) {
      if (std::strcmp(key, known[i]) != 0) continue;
      if (seen[i]) fail(std::string("duplicate field `") + key + "`");
      seen[i] = true;
    }
  }
}

// Absent and wrongly typed give different messages, and null counts as a wrong type here, unlike
// in optional_text.
std::string required_text(const BsonDocument& document, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, document.get(), key)) fail(std::string("missing field `") + key + "`");
  if (!BSON_ITER_HOLDS_UTF8(&it)) fail(std::string("invalid type for `") + key + "`: expected a string");
  std::uint32_t n = 0;
  const char* text = bson_iter_utf8(&it, &n);
  // Built with the stored length, so a NUL byte inside the text does not cut it short.
  return std::string(text, n);
}

std::optional<std::string> optional_text(const BsonDocument& document, const char* key) {
  bson_iter_t it;
  // Absent and null both mean no value; any other kind than a string is still an error and not
  // treated as none.
  if (!bson_iter_init_find(&it, document.get(), key) || BSON_ITER_HOLDS_NULL(&it)) return std::nullopt;
  if (!BSON_ITER_HOLDS_UTF8(&it)) fail(std::string("invalid type for `") + key + "`: expected a string");
  std::uint32_t n = 0;
  const char* text = bson_iter_utf8(&it, &n);
  return std::string(text, n);
}

std::optional<ObjectIdBytes> optional_oid(const BsonDocument& document) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, document.get(), "_id") || BSON_ITER_HOLDS_NULL(&it)) return std::nullopt;
  // An _id of another kind, such as a string, fails the whole document, although the field itself
  // is optional.
  if (!BSON_ITER_HOLDS_OID(&it)) fail("invalid type for `_id`: expected an ObjectId");
  ObjectIdBytes out;
  std::memcpy(out.data(), bson_iter_oid(&it)->bytes, 12);
  return out;
}

void append_oid(BsonDocument& out, const ObjectIdBytes& id) {
  bson_oid_t oid;
  std::memcpy(oid.bytes, id.data(), 12);
  bson_append_oid(out.get(), "_id", 3, &oid);
}

void append_text(BsonDocument& out, const char* key, const std::string& text) {
  // The -1 lets libbson measure the NUL-terminated key, while the text goes with its own size and
  // may hold NUL bytes.
  bson_append_utf8(out.get(), key, -1, text.data(), static_cast<int>(text.size()));
}

}  // namespace

BsonDocument session_scope_to_bson(const SessionScopeDocument& d) {
  BsonDocument out;
  // Without an id no _id field is written at all, rather than a null.
  if (d.id) append_oid(out, *d.id);
  append_text(out, "session_id", d.session_id);
  append_text(out, "workspace_id", d.workspace_id);
  append_text(out, "project_id", d.project_id);
  return out;
}

SessionScopeDocument read_session_scope(const BsonDocument& document) {
  static const char* const kKeys[] = {"_id", "session_id", "workspace_id", "project_id"};
  // The size must equal the number of keys above; check_keys deduces N from both arrays, so a
  // mismatch does not compile.
  bool seen[4] = {};
  check_keys(document, kKeys, seen);
  SessionScopeDocument d;
  d.id = optional_oid(document);
  d.session_id = required_text(document, "session_id");
  d.workspace_id = required_text(document, "workspace_id");
  d.project_id = required_text(document, "project_id");
  return d;
}

SessionDocumentLight read_session_light(const BsonDocument& document) {
  static const char* const kKeys[] = {"session_id", "created_at", "updated_at", "last_message"};
  // _id is not among the known keys, so it is ignored here whatever its kind.
  bool seen[4] = {};
  check_keys(document, kKeys, seen);
  SessionDocumentLight d;
  d.session_id = required_text(document, "session_id");
  d.created_at = optional_text(document, "created_at");
  d.updated_at = optional_text(document, "updated_at");
  d.last_message = optional_text(document, "last_message");
  return d;
}

RolloutItemDocument read_rollout_item(const BsonDocument& document) {
  static const char* const kKeys[] = {"_id", "session_id", "item", "timestamp", "sequence"};
  bool seen[5] = {};
  check_keys(document, kKeys, seen);
  RolloutItemDocument d;
  d.id = optional_oid(document);
  d.session_id = required_text(document, "session_id");
  d.item = quenlor::codec::read_bson_element<ordano::RolloutItem>(document, "item");
  d.timestamp = required_text(document, "timestamp");
  // Index 4 is the place of "sequence" in kKeys, so the two must change together. The test comes
  // before the codec call so that an absent sequence is reported in the same words as an absent
  // text.
  if (!seen[4]) fail("missing field `sequence`");
  d.sequence = quenlor::codec::read_bson_element<std::uint64_t>(document, "sequence");
  return d;
}

// Writes the fields under the names and in the kinds that read_rollout_item expects; a field added
// to one of them has to be added to the other.
BsonDocument rollout_item_to_bson(const RolloutItemDocument& d) {
  BsonDocument out;
  if (d.id) append_oid(out, *d.id);
  append_text(out, "session_id", d.session_id);
  quenlor::codec::append_bson(out, "item", d.item);
  append_text(out, "timestamp", d.timestamp);
  quenlor::codec::append_bson(out, "sequence", d.sequence);
  return out;
}

std::vector<RolloutItemDocument> read_rollout_items_json(std::string_view json_array) {
  // libbson reads extended JSON as documents only: the array is read as
  // the value of one member.
  std::string wrapped = "{\"d\":";
  // An input of [{...}] becomes {"d":[{...}]}, and the array is then found under "d".
  wrapped.append(json_array);
  wrapped.push_back('}');
  bson_error_t error;
  bson_t* parsed = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(wrapped.data()),
                                      static_cast<ssize_t>(wrapped.size()), &error);
  // libbson fills `error` when it returns null, so its message is read only on this path.
  if (!parsed) fail(std::string("invalid JSON: ") + error.message);
  const BsonDocument whole = BsonDocument::from_bytes(bson_get_data(parsed), parsed->len);
  // The parsed document is released here by hand; from this point everything is read from `whole`.
  bson_destroy(parsed);
  bson_iter_t top;
  // Valid JSON that is not an array, such as a single object, parses well and is turned away here.
  if (!bson_iter_init_find(&top, whole.get(), "d") || !BSON_ITER_HOLDS_ARRAY(&top)) {
    fail("invalid type: expected a JSON array of documents");
  }
  bson_iter_t element;
  bson_iter_recurse(&top, &element);
  std::vector<RolloutItemDocument> out;
  std::size_t index = 0;
  while (bson_iter_next(&element)) {
    // The index counts from 0 and is advanced before any check, so a fault in the third element is
    // reported as "document 2: ".
    const std::string where = "document " + std::to_string(index++) + ": ";
    if (!BSON_ITER_HOLDS_DOCUMENT(&element)) fail(where + "invalid type: expected struct RolloutItemDocument");
    std::uint32_t n = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&element, &n, &data);
    try {
      out.push_back(read_rollout_item(BsonDocument::from_bytes(data, n)));
    } catch (const CodecError& e) {
      // Puts the position in front of the reader's own message, for example "document 2: missing
      // field `sequence`". The first bad element ends the whole read; nothing is skipped here,
      // unlike in recall's database queries.
      fail(where + e.message());
    }
  }
  return out;
}

}  // namespace vesko
