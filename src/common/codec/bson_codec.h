#pragma once
// Records as BSON documents through libbson. This header keeps bson.h out;
// include <bson/bson.h> where the raw bson_t is needed.
//
// Element types: text 0x02, boolean 0x08, a signed integer of 32 bits or
// fewer 0x10, every other integer 0x12, double 0x01 (NaN and infinities
// kept; a 32-bit float widened), list 0x04, record and name map 0x03,
// null 0x0A. An unsigned integer above 9223372036854775807 (possible inside a
// JSON value) cannot be written: the write throws CodecError and nothing is
// stored. A text or key that is not UTF-8 is written with U+FFFD for each
// byte that is not part of valid UTF-8. Reading captures the document as
// buffered content over BSON, so failures carry the BSON wording ("unit
// value" for null).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/codec/record.h"

// Declared as bson.h declares it, alignment included, so that the raw pointer
// passes to libbson's functions without a cast.
typedef struct _bson_t bson_t __attribute__((aligned(128)));

namespace quenlor::codec {

// An owned, in-memory BSON document.
class BsonDocument {
 public:
  BsonDocument();
  // Copies `size` bytes that hold one BSON document; throws CodecError when
  // they do not frame one.
  static BsonDocument from_bytes(const std::uint8_t* data, std::size_t size);

  BsonDocument(const BsonDocument& other);
  BsonDocument& operator=(const BsonDocument& other);
  BsonDocument(BsonDocument&& other) noexcept;
  BsonDocument& operator=(BsonDocument&& other) noexcept;
  ~BsonDocument();

  const std::uint8_t* data() const noexcept;
  std::size_t size() const noexcept;
  bson_t* get() noexcept { return doc_; }
  const bson_t* get() const noexcept { return doc_; }

 private:
  explicit BsonDocument(bson_t* adopted) noexcept : doc_(adopted) {}
  bson_t* doc_;
};

// Writes one value whose top is an object (a record, a name map, a tagged
// union) into a fresh document.
class BsonSink final : public EventSink {
 public:
  explicit BsonSink(BsonDocument& target);
  ~BsonSink() override;
  BsonSink(const BsonSink&) = delete;
  BsonSink& operator=(const BsonSink&) = delete;

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override;
  void boolean(bool value) override;
  void int64(std::int64_t value) override;
  void int32(std::int32_t value) override;
  void uint64(std::uint64_t value) override;
  void float64(double value) override;
  void string(std::string_view value) override;
  void json_value(const JsonValue& value) override;
  ErrorOrigin origin() const noexcept override { return ErrorOrigin::Bson; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Appends every element of `source` to `target`.
void append_document(BsonDocument& target, const BsonDocument& source);

// Captures a document as buffered content over BSON. Binary data of the
// generic subtype becomes bytes, which readers of text take when they are
// UTF-8; every other kind no record writes (ObjectId, dates, decimals, binary
// of other subtypes, ...) becomes the map of its canonical extended JSON form
// ({"$oid": "..."}). Text that is not UTF-8, nesting deeper than
// kMaxJsonDepth and corrupt bytes fail with CodecError.
Content capture_bson(const BsonDocument& document);

template <class T>
BsonDocument to_bson(const T& value) {
  BsonDocument document;
  BsonSink sink(document);
  ValueCodec<T>::write(sink, value);
  return document;
}

// The tagged body of `value` (see write_tagged in record.h) as a document.
template <class T>
BsonDocument to_tagged_bson(std::string_view tag_key, std::string_view tag, const T& value) {
  BsonDocument document;
  BsonSink sink(document);
  write_tagged(sink, tag_key, tag, value);
  return document;
}

// Adds `value` to `parent` under `key`. All or nothing: a failed write leaves
// `parent` unchanged.
template <class T>
void append_bson(BsonDocument& parent, std::string_view key, const T& value) {
  BsonDocument element;
  {
    BsonSink sink(element);
    sink.begin_object();
    sink.key(key);
    ValueCodec<T>::write(sink, value);
    sink.end_object();
  }
  append_document(parent, element);
}

template <class T>
T read_bson(const BsonDocument& document) {
  return read_content<T>(capture_bson(document), ContentSource::Bson);
}

// The element under `key` of a document (the counterpart of append_bson),
// read as a T; a document without it fails with "missing field `<key>`".
Content take_bson_element(const BsonDocument& document, std::string_view key);

template <class T>
T read_bson_element(const BsonDocument& document, std::string_view key) {
  return read_content<T>(take_bson_element(document, key), ContentSource::Bson);
}

}  // namespace quenlor::codec
