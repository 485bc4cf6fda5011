#pragma once
// JSON helpers of the vendor records: merging extra request fields into a
// body, a JSON value carried as a string of JSON text, and the lenient list
// readers (field readers for .read_with of the record codec).
//
//   merge(a, b)          both objects: b's members replace a's of the same key in
//                        place, new ones are appended in b's order; one level deep.
//                        Otherwise a, unchanged. merge_inplace does it to a.
//   StringifiedJson      a field type: written as a JSON string holding the value's
//                        compact text; read from a JSON string whose text is JSON
//                        (a non-string: "invalid type: ..., expected a string";
//                        text that is not JSON: the JSON reader's message)
//   read_null_or_vec     null: empty; an array: its elements; else "invalid type: ...,
//                        expected a sequence or null"
//   read_string_or_vec   a string: one element by T::from_text; an array: its
//                        elements; null: empty; else "invalid type: ..., expected a
//                        string, sequence, or null"

#include <string>
#include <utility>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"

namespace llm {

using quenlor::codec::JsonData;
using quenlor::codec::JsonValue;

JsonValue merge(JsonValue a, JsonValue b);
void merge_inplace(JsonValue& a, JsonValue b);

// A JSON value on the wire as a string of its compact JSON text.
struct StringifiedJson {
  JsonData value;
  friend bool operator==(const StringifiedJson&, const StringifiedJson&) = default;
};

// Appends the compact JSON text of `value` (keys in their stored order, no
// white space) to `out`.
void append_compact_json(std::string& out, const JsonData& value);
std::string compact_json(const JsonData& value);

template <class T>
void read_null_or_vec(quenlor::codec::Content& c, std::vector<T>& out, const quenlor::codec::ReadContext& ctx) {
  using quenlor::codec::Content;
  if (c.is_null()) {
    out.clear();
    return;
  }
  if (c.kind() != Content::Kind::Array) quenlor::codec::throw_invalid_type(ctx, c, "a sequence or null");
  quenlor::codec::ValueCodec<std::vector<T>>::read(c, out, ctx);
}

template <class T>
void read_string_or_vec(quenlor::codec::Content& c, std::vector<T>& out, const quenlor::codec::ReadContext& ctx) {
  using quenlor::codec::Content;
  switch (c.kind()) {
    case Content::Kind::Null: out.clear(); return;
    case Content::Kind::String: {
      std::string text;
      quenlor::codec::read_text(c, text, ctx);
      out.clear();
      out.push_back(T::from_text(std::move(text)));
      return;
    }
    case Content::Kind::Array: quenlor::codec::ValueCodec<std::vector<T>>::read(c, out, ctx); return;
    default: quenlor::codec::throw_invalid_type(ctx, c, "a string, sequence, or null");
  }
}

}  // namespace llm

namespace quenlor::codec {

template <>
struct ValueCodec<llm::StringifiedJson> {
  template <class W>
  static void write(W& w, const llm::StringifiedJson& value) {
    w.string(llm::compact_json(value.value));
  }
  static bool could_read(const Content& c) noexcept { return c.is_text_or_bytes(); }
  static void read(Content& c, llm::StringifiedJson& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const llm::StringifiedJson& value) {
    ValueCodec<JsonData>::debug(d, value.value);
  }
};

}  // namespace quenlor::codec
