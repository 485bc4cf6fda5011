/*
 * Writes records as BSON through libbson and reads BSON back into a Content tree. BsonDocument
 * owns one bson_t; BsonSink takes write events, keeps a stack of open documents and appends each
 * value to the innermost one, under the pending key or the next array index. Inside an object,
 * key() must therefore come before each value. In the other direction, capture_bson walks a
 * document recursively, and take_bson_element picks one member of the result. Bad data throws
 * CodecError with the Bson origin, a misplaced top-level event std::logic_error.
 */
#include "common/codec/bson_codec.h"

#include <bson/bson.h>

#include <deque>
#include <limits>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_reader.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"

namespace quenlor::codec {
namespace {

[[noreturn]] void fail(std::string message) { throw CodecError(ErrorOrigin::Bson, std::move(message)); }

}  // namespace

BsonDocument::BsonDocument() : doc_(bson_new()) {}

BsonDocument BsonDocument::from_bytes(const std::uint8_t* data, std::size_t size) {
  // libbson copies the bytes, so the caller's buffer may go afterwards. It checks the length and
  // the final zero byte but not the elements; a corrupt element shows up only in capture_bson.
  bson_t* doc = bson_new_from_data(data, size);
  if (doc == nullptr) fail("corrupt BSON document");
  return BsonDocument(doc);
}

BsonDocument::BsonDocument(const BsonDocument& other) : doc_(bson_copy(other.doc_)) {}

BsonDocument& BsonDocument::operator=(const BsonDocument& other) {
  if (this != &other) {
    bson_t* copy = bson_copy(other.doc_);
    if (doc_ != nullptr) bson_destroy(doc_);
    doc_ = copy;
  }
  return *this;
}

// The source gets a fresh empty document, because data(), size() and copying use doc_ without a
// null check.
BsonDocument::BsonDocument(BsonDocument&& other) noexcept : doc_(other.doc_) { other.doc_ = bson_new(); }

BsonDocument& BsonDocument::operator=(BsonDocument&& other) noexcept {
  std::swap(doc_, other.doc_);
  return *this;
}

BsonDocument::~BsonDocument() {
  if (doc_ != nullptr) bson_destroy(doc_);
}

const std::uint8_t* BsonDocument::data() const noexcept { return bson_get_data(doc_); }
std::size_t BsonDocument::size() const noexcept { return doc_->len; }

// Adds the source's elements after the target's own. Nothing is merged: a key present in both then
// occurs twice.
void append_document(BsonDocument& target, const BsonDocument& source) {
  if (!bson_concat(target.get(), source.get())) fail("BSON document too large");
}

// While the root is open, frames holds it first and the innermost document last, and children
// holds the libbson handle of each frame but the root.
struct BsonSink::State {
  struct Frame {
    bson_t* doc;
    bool array;
    std::uint32_t next_index;
  };

  // A wrapper keeps bson_t's alignment, which a template argument would drop.
  struct Child {
    bson_t doc;
  };

  bson_t* root;
  // A deque, because frames and libbson keep the addresses of open children, which growth at the
  // end must not move.
  std::deque<Child> children;  // open embedded documents, innermost last
  std::vector<Frame> frames;
  // Only a view: the name passed to key() must live until its value is appended or its object or
  // array opened.
  std::string_view pending_key;
  std::string replaced_key;  // a key that was not UTF-8, as written
  bool root_done = false;

  // The key of the next element of the innermost document.
  std::string_view next_key(char (&buffer)[16]) {
    if (frames.empty()) throw std::logic_error("a BSON document holds an object at its top");
    Frame& frame = frames.back();
    if (!frame.array) return pending_key;
    const char* key = nullptr;
    // BSON stores an array as a document keyed by position, so the third element gets the key "2".
    // The text may lie in the buffer, which is why the caller provides it: the view must outlive
    // this call.
    const std::size_t length = bson_uint32_to_string(frame.next_index++, &key, buffer, sizeof buffer);
    return std::string_view(key, length);
  }

  static void check(bool appended, std::string_view key) {
    if (appended) return;
    std::string message = "BSON cannot hold the element ";
    append_debug_text(message, key);
    fail(std::move(message));
  }

  void open(bool array) {
    if (frames.empty()) {
      if (array || root_done) throw std::logic_error("a BSON document holds one object at its top");
      // The top object has no child handle. Its frame is the target document itself, so members
      // are added after whatever the target already holds.
      frames.push_back(Frame{root, false, 0});
      return;
    }
    char buffer[16];
    const std::string_view key = next_key(buffer);
    bson_t& child = children.emplace_back().doc;
    const int length = static_cast<int>(key.size());
    const bool appended = array ? bson_append_array_begin(frames.back().doc, key.data(), length, &child)
                                : bson_append_document_begin(frames.back().doc, key.data(), length, &child);
    // The unopened child is dropped before check() throws, so children and frames stay in step and
    // the destructor closes only what was really opened.
    if (!appended) children.pop_back();
    check(appended, key);
    frames.push_back(Frame{&child, array, 0});
  }

  void close() {
    const Frame frame = frames.back();
    // Popped first, so that the back of the stack is the parent, which the end call needs. The
    // child's handle goes only after that call, which reads it to complete the parent.
    frames.pop_back();
    if (frames.empty()) {
      root_done = true;
      return;
    }
    const bool closed = frame.array ? bson_append_array_end(frames.back().doc, frame.doc)
                                    : bson_append_document_end(frames.back().doc, frame.doc);
    children.pop_back();
    if (!closed) fail("BSON document too large");
  }
};

BsonSink::BsonSink(BsonDocument& target) : state_(std::make_unique<State>()) { state_->root = target.get(); }

BsonSink::~BsonSink() {
  // After a failed write, close what is open so that the document stays sound.
  while (state_->frames.size() > 1) {
    // Innermost first, since each document must be ended in its parent while that parent is still
    // open. Results are ignored because a destructor must not throw, and the root frame needs no
    // end call.
    const State::Frame frame = state_->frames.back();
    state_->frames.pop_back();
    if (frame.array) {
      bson_append_array_end(state_->frames.back().doc, frame.doc);
    } else {
      bson_append_document_end(state_->frames.back().doc, frame.doc);
    }
  }
}

void BsonSink::begin_object() { state_->open(false); }
void BsonSink::end_object() { state_->close(); }
void BsonSink::begin_array() { state_->open(true); }
void BsonSink::end_array() { state_->close(); }
// Texts and keys that are not UTF-8 (bytes of a program's output) are
// written with U+FFFD for each byte that is not part of valid UTF-8, as the
// JSON text writer writes them: BSON's readers, this one's included, refuse
// such a string, and one of them would make its whole document unreadable.
void BsonSink::key(std::string_view name) {
  if (is_valid_utf8(name)) {
    state_->pending_key = name;
    return;
  }
  // Stored in the state because pending_key must still point at the replaced text after this call
  // returns.
  state_->replaced_key = lossy_utf8(name);
  state_->pending_key = state_->replaced_key;
}

// The argument is an append expression that uses the locals doc, key and key_length declared here.
// Passing the key's length spares it a terminating zero. Taking the key also advances an array's
// index, so this must run once per element.
#define QUENLOR_BSON_APPEND(call)                                               \
  do {                                                                          \
    char buffer[16];                                                            \
    const std::string_view key = state_->next_key(buffer);                      \
    bson_t* doc = state_->frames.back().doc;                                    \
    const int key_length = static_cast<int>(key.size());                       \
    State::check(call, key);                                                    \
  } while (false)

void BsonSink::null() { QUENLOR_BSON_APPEND(bson_append_null(doc, key.data(), key_length)); }
void BsonSink::boolean(bool value) { QUENLOR_BSON_APPEND(bson_append_bool(doc, key.data(), key_length, value)); }
void BsonSink::int64(std::int64_t value) {
  QUENLOR_BSON_APPEND(bson_append_int64(doc, key.data(), key_length, value));
}
void BsonSink::int32(std::int32_t value) {
  QUENLOR_BSON_APPEND(bson_append_int32(doc, key.data(), key_length, value));
}
void BsonSink::uint64(std::uint64_t value) {
  // BSON's plain 64-bit integer is signed: 9223372036854775807 still fits, and one more fails here
  // instead of turning negative.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    fail("integer `" + std::to_string(value) + "` is out of range for a BSON 64-bit integer");
  }
  int64(static_cast<std::int64_t>(value));
}
void BsonSink::float64(double value) {
  QUENLOR_BSON_APPEND(bson_append_double(doc, key.data(), key_length, value));
}
void BsonSink::string(std::string_view value) {
  std::string replaced;
  if (!is_valid_utf8(value)) {
    replaced = lossy_utf8(value);
    value = replaced;
  }
  // Measured after the replacement, which can lengthen the text: one bad byte becomes the three
  // bytes of U+FFFD. libbson takes the length as an int.
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) fail("text too long for BSON");
  QUENLOR_BSON_APPEND(
      bson_append_utf8(doc, key.data(), key_length, value.data(), static_cast<int>(value.size())));
}

#undef QUENLOR_BSON_APPEND

void BsonSink::json_value(const JsonValue& value) { send_json_value_events(*this, value); }

namespace {

// An element of a kind no record writes (an object id, a date, a decimal,
// binary data of a subtype other than the generic one, ...) becomes the map
// of its canonical extended JSON form, as a generic reader of BSON shows it:
// {"$oid": "..."}, {"$date": {"$numberLong": "..."}},
// {"$binary": {"base64": "...", "subType": "04"}}. A record then refuses it
// by its own rules, as it would any other map.
void capture_extended(const bson_iter_t& iter, Content& out) {
  // libbson renders whole documents, so the element is wrapped as the only member, as in {"v":
  // {"$oid": "..."}}, and the inner value is taken out at the end.
  bson_t* single = bson_new();
  std::size_t length = 0;
  char* json = bson_append_iter(single, "v", 1, &iter) ? bson_as_canonical_extended_json(single, &length) : nullptr;
  bson_destroy(single);
  if (json == nullptr) fail("corrupt BSON document");
  Content whole;
  // The text belongs to libbson and is freed on both paths; a parser error is thrown again with
  // the Bson origin.
  try {
    whole = parse_json_text(std::string_view(json, length));
  } catch (const CodecError& error) {
    bson_free(json);
    fail(error.message());
  }
  bson_free(json);
  if (whole.kind() != Content::Kind::Object || whole.as_object().size() != 1) fail("corrupt BSON document");
  out = std::move(whole.as_object()[0].value);
}

// Fills the target in stored order. Array keys are ignored, and repeated keys in an object stay
// separate members. The top document has depth 0, so kMaxJsonDepth nested levels pass and the next
// one fails before any of its elements is read.
void capture_elements(bson_iter_t& iter, Content& out, bool array, int depth) {
  if (depth >= kMaxJsonDepth) fail("recursion limit exceeded");
  Content::Array* elements = array ? &out.emplace_array() : nullptr;
  Content::Object* members = array ? nullptr : &out.emplace_object();
  while (bson_iter_next(&iter)) {
    Content* target = nullptr;
    if (array) {
      target = &elements->emplace_back();
    } else {
      const std::string_view key(bson_iter_key(&iter), bson_iter_key_len(&iter));
      if (!is_valid_utf8(key)) fail("invalid UTF-8 in a BSON key");
      ContentMember& member = members->emplace_back();
      member.key.assign(key);
      target = &member.value;
    }
    const bson_type_t type = bson_iter_type(&iter);
    switch (type) {
      case BSON_TYPE_DOUBLE: *target = Content::f64(bson_iter_double(&iter)); break;
      case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&iter, &length);
        const std::string_view view(text, length);
        if (!is_valid_utf8(view)) fail("invalid UTF-8 in a BSON string");
        target->emplace_string().assign(view);
        break;
      }
      case BSON_TYPE_DOCUMENT:
      case BSON_TYPE_ARRAY: {
        bson_iter_t child;
        if (!bson_iter_recurse(&iter, &child)) fail("corrupt BSON document");
        capture_elements(child, *target, type == BSON_TYPE_ARRAY, depth + 1);
        break;
      }
      case BSON_TYPE_BOOL: *target = Content::boolean(bson_iter_bool(&iter)); break;
      case BSON_TYPE_NULL: *target = Content(); break;
      case BSON_TYPE_INT32: *target = Content::i32(bson_iter_int32(&iter)); break;
      case BSON_TYPE_INT64: *target = Content::i64(bson_iter_int64(&iter)); break;
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype = BSON_SUBTYPE_BINARY;
        std::uint32_t length = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_binary(&iter, &subtype, &length, &data);
        if (subtype != BSON_SUBTYPE_BINARY) {
          capture_extended(iter, *target);
          break;
        }
        if (data == nullptr && length != 0) fail("corrupt BSON document");
        target->emplace_bytes().assign(reinterpret_cast<const char*>(data), length);
        break;
      }
      default: capture_extended(iter, *target); break;
    }
  }
  // The iterator stops in the same way at the end and at a corrupt element. Only err_off tells
  // them apart; without this check a damaged document would pass as a shorter one.
  if (iter.err_off != 0) fail("corrupt BSON document");
}

}  // namespace

Content capture_bson(const BsonDocument& document) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, document.get())) fail("corrupt BSON document");
  Content out;
  capture_elements(iter, out, false, 0);
  return out;
}

Content take_bson_element(const BsonDocument& document, std::string_view key) {
  // The whole document is captured first, so corruption anywhere fails the call even if the wanted
  // member is intact. Of repeated keys, the first one wins.
  Content whole = capture_bson(document);
  for (ContentMember& member : whole.as_object()) {
    if (member.key == key) return std::move(member.value);
  }
  fail("missing field `" + std::string(key) + "`");
}

}  // namespace quenlor::codec
