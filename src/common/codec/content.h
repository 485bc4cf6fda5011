#pragma once
// Buffered content: the tree a reader captures from JSON text, a JSON value or
// a BSON document before it reads a record from it.
//
// Objects are ordered lists of (key, value) members that keep every member of
// the input, a repeated key included, so that a record reader can refuse the
// repeat. Numbers keep the kind their source gave them: unsigned 64-bit,
// signed 64-bit or double from JSON; signed 32-bit, signed 64-bit or double
// from BSON. Bytes come from BSON binary data of the generic subtype only;
// readers of text take them when they are valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/codec_error.h"

namespace quenlor::codec {

// Where captured content came from. The source decides the words of some
// messages: a null is "null" in the JSON error and "unit value" in the BSON
// error; a positional array that is too long reads "expected fewer elements in
// array" straight from a JSON value and "expected <n> elements in sequence"
// from buffered content.
enum class ContentSource : std::uint8_t {
  JsonValue,  // a JSON value taken over by the reader
  Json,       // buffered content over JSON (JSON text, or a JSON value captured by a union)
  Bson,       // buffered content over BSON
};

// How a reader may treat the content it is given.
struct ReadContext {
  ContentSource source = ContentSource::Json;
  // When true the reader consumes the content (moves strings out). Attempts of
  // a union without a tag only borrow the capture and so copy.
  bool may_move = true;
  // Failures worded as a reader going through JSON text in one pass words
  // them (a record's positional form that is too long: "trailing
  // characters"), for every record read under this context.
  bool stream = false;

  ErrorOrigin origin() const noexcept {
    return source == ContentSource::Bson ? ErrorOrigin::Bson : ErrorOrigin::Json;
  }
};

struct ContentMember;

class Content {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, I32, F64, String, Bytes, Array, Object };
  using Array = std::vector<Content>;
  using Object = std::vector<ContentMember>;

  Content() noexcept : kind_(Kind::Null), u64_(0) {}
  Content(const Content& other);
  Content(Content&& other) noexcept;
  Content& operator=(const Content& other);
  Content& operator=(Content&& other) noexcept;
  ~Content() { destroy(); }

  static Content null() { return Content(); }
  static Content boolean(bool value);
  static Content u64(std::uint64_t value);
  static Content i64(std::int64_t value);
  static Content i32(std::int32_t value);
  static Content f64(double value);
  static Content string(std::string value);
  static Content bytes(std::string value);
  static Content array(Array elements);
  static Content object(Object members);

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }

  // Accessors; each requires the matching kind.
  bool as_bool() const noexcept { return bool_; }
  std::uint64_t as_u64() const noexcept { return u64_; }
  std::int64_t as_i64() const noexcept { return i64_; }
  std::int32_t as_i32() const noexcept { return i32_; }
  double as_f64() const noexcept { return f64_; }
  // String and Bytes alike (bytes are held in a std::string too).
  std::string& as_string() noexcept { return string_; }
  const std::string& as_string() const noexcept { return string_; }
  // A string, or bytes: what a name or a text may be read from.
  bool is_text_or_bytes() const noexcept { return kind_ == Kind::String || kind_ == Kind::Bytes; }
  Array& as_array() noexcept { return array_; }
  const Array& as_array() const noexcept { return array_; }
  Object& as_object() noexcept { return object_; }
  const Object& as_object() const noexcept { return object_; }

  // Replace the value with an empty one of the given kind and return its
  // storage, so that readers fill content in place.
  std::string& emplace_string();
  std::string& emplace_bytes();
  Array& emplace_array();
  Object& emplace_object();

  friend bool operator==(const Content& a, const Content& b);

 private:
  void destroy() noexcept;
  void copy_from(const Content& other);
  void move_from(Content&& other) noexcept;

  Kind kind_;
  union {
    bool bool_;
    std::uint64_t u64_;
    std::int64_t i64_;
    std::int32_t i32_;
    double f64_;
    std::string string_;
    Array array_;
    Object object_;
  };
};

struct ContentMember {
  std::string key;
  Content value;

  friend bool operator==(const ContentMember&, const ContentMember&) = default;
};

// Describes a found value for "invalid type: <found>, ..." messages:
// "null" (JSON) or "unit value" (BSON), "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"a\"", "byte array", "sequence", "map".
std::string describe_found(const Content& found, ContentSource source);

}  // namespace quenlor::codec
