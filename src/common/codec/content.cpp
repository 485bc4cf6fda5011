/*
 * Manages the storage of one node in the buffered content tree, and words a node for error
 * messages. The union does not construct or destroy its string and vector members by itself, so
 * the code does it by hand and kind_ must name the member that is alive. destroy() brings a node
 * back to Null, and the copy, move and emplace functions then build into that emptied storage. The
 * static makers start from a Null node and either set a scalar or fill an emplaced container.
 */
#include "common/codec/content.h"

#include <charconv>
#include <new>
#include <utility>

#include "common/codec/debug_writer.h"
#include "common/float_text.h"

namespace quenlor::codec {

Content::Content(const Content& other) : kind_(Kind::Null), u64_(0) { copy_from(other); }

Content::Content(Content&& other) noexcept : kind_(Kind::Null), u64_(0) {
  move_from(std::move(other));
}

Content& Content::operator=(const Content& other) {
  if (this != &other) {
    // The copy is made before the old value is released. If it throws, the target keeps its value,
    // and a source inside the target's own tree, such as one of its array elements, is read while
    // it still exists.
    Content copy(other);
    destroy();
    move_from(std::move(copy));
  }
  return *this;
}

Content& Content::operator=(Content&& other) noexcept {
  if (this != &other) {
    destroy();
    move_from(std::move(other));
  }
  return *this;
}

// A vector's destructor goes on into its children, so this frees the whole subtree. The node ends
// as Null, which makes a second call harmless.
void Content::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
    case Kind::Bytes: string_.~basic_string(); break;
    case Kind::Array: array_.~Array(); break;
    case Kind::Object: object_.~Object(); break;
    default: break;
  }
  kind_ = Kind::Null;
  u64_ = 0;
}

// Requires that no string or vector is alive here, since placement new would overwrite it without
// freeing it. kind_ is set after the construction, so it does not name a member whose copy threw.
void Content::copy_from(const Content& other) {
  switch (other.kind_) {
    case Kind::String:
    case Kind::Bytes: new (&string_) std::string(other.string_); break;
    case Kind::Array: new (&array_) Array(other.array_); break;
    case Kind::Object: new (&object_) Object(other.object_); break;
    default: u64_ = other.u64_; break;
  }
  kind_ = other.kind_;
}

void Content::move_from(Content&& other) noexcept {
  switch (other.kind_) {
    case Kind::String:
    case Kind::Bytes: new (&string_) std::string(std::move(other.string_)); break;
    case Kind::Array: new (&array_) Array(std::move(other.array_)); break;
    case Kind::Object: new (&object_) Object(std::move(other.object_)); break;
    default: u64_ = other.u64_; break;
  }
  kind_ = other.kind_;
  // A moved-from string or vector still needs its destructor. Running it here leaves the source
  // Null, not an empty text or list.
  other.destroy();
}

Content Content::boolean(bool value) {
  Content c;
  c.kind_ = Kind::Bool;
  c.bool_ = value;
  return c;
}

Content Content::u64(std::uint64_t value) {
  Content c;
  c.kind_ = Kind::U64;
  c.u64_ = value;
  return c;
}

Content Content::i64(std::int64_t value) {
  Content c;
  c.kind_ = Kind::I64;
  c.i64_ = value;
  return c;
}

Content Content::i32(std::int32_t value) {
  Content c;
  c.kind_ = Kind::I32;
  c.i32_ = value;
  return c;
}

Content Content::f64(double value) {
  Content c;
  c.kind_ = Kind::F64;
  c.f64_ = value;
  return c;
}

Content Content::string(std::string value) {
  Content c;
  c.emplace_string() = std::move(value);
  return c;
}

Content Content::bytes(std::string value) {
  Content c;
  c.emplace_bytes() = std::move(value);
  return c;
}

Content Content::array(Array elements) {
  Content c;
  c.emplace_array() = std::move(elements);
  return c;
}

Content Content::object(Object members) {
  Content c;
  c.emplace_object() = std::move(members);
  return c;
}

// References into the old value end with this call. The caller fills the returned storage, as
// string() does by move assignment.
std::string& Content::emplace_string() {
  destroy();
  new (&string_) std::string();
  kind_ = Kind::String;
  return string_;
}

std::string& Content::emplace_bytes() {
  destroy();
  new (&string_) std::string();
  kind_ = Kind::Bytes;
  return string_;
}

Content::Array& Content::emplace_array() {
  destroy();
  new (&array_) Array();
  kind_ = Kind::Array;
  return array_;
}

Content::Object& Content::emplace_object() {
  destroy();
  new (&object_) Object();
  kind_ = Kind::Object;
  return object_;
}

// Equality is strict about kind: U64 5 differs from I64 5, and a String differs from Bytes with
// the same content. Members of an object must match in order too, and a NaN is unequal even to
// itself.
bool operator==(const Content& a, const Content& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Content::Kind::Null: return true;
    case Content::Kind::Bool: return a.bool_ == b.bool_;
    case Content::Kind::U64: return a.u64_ == b.u64_;
    case Content::Kind::I64: return a.i64_ == b.i64_;
    case Content::Kind::I32: return a.i32_ == b.i32_;
    case Content::Kind::F64: return a.f64_ == b.f64_;
    case Content::Kind::String:
    case Content::Kind::Bytes: return a.string_ == b.string_;
    case Content::Kind::Array: return a.array_ == b.array_;
    case Content::Kind::Object: return a.object_ == b.object_;
  }
  return false;
}

namespace {

template <class Int>
std::string integer_found(Int value) {
  // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters.
  // to_chars writes no terminator, so the end pointer bounds the text.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string out = "integer `";
  out.append(buffer, end);
  out.push_back('`');
  return out;
}

}  // namespace

std::string describe_found(const Content& found, ContentSource source) {
  switch (found.kind()) {
    case Content::Kind::Null: return source == ContentSource::Bson ? "unit value" : "null";
    case Content::Kind::Bool: return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Content::Kind::U64: return integer_found(found.as_u64());
    case Content::Kind::I64: return integer_found(found.as_i64());
    case Content::Kind::I32: return integer_found(found.as_i32());
    case Content::Kind::F64: {
      std::string out = "floating point `";
      append_float_text(out, found.as_f64());
      out.push_back('`');
      return out;
    }
    case Content::Kind::String: {
      // Quoted and escaped, so a line break in the input shows as \n and the message stays on one
      // line.
      std::string out = "string ";
      append_debug_text(out, found.as_string());
      return out;
    }
    case Content::Kind::Bytes: return "byte array";
    case Content::Kind::Array: return "sequence";
    case Content::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace quenlor::codec
