/*
 * Merges JSON objects, writes compact JSON text and reads a JSON value back out of a string.
 */
#include "llm/core/json_utils.h"

#include "common/codec/json_value_codec.h"

namespace llm {

void merge_inplace(JsonValue& a, JsonValue b) {
  if (!a.is_object() || !b.is_object()) return;
  // Values are replaced whole: {"x":{"p":1}} merged with {"x":{"q":2}} gives {"x":{"q":2}}, so p
  // is lost.
  for (auto& [key, value] : b.items()) a[key] = std::move(value);
}

JsonValue merge(JsonValue a, JsonValue b) {
  merge_inplace(a, std::move(b));
  return a;
}

void append_compact_json(std::string& out, const JsonData& value) {
  quenlor::codec::JsonTextWriter writer(out);
  writer.json_value(value.value());
}

std::string compact_json(const JsonData& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

}  // namespace llm

namespace quenlor::codec {

void ValueCodec<llm::StringifiedJson>::read(Content& c, llm::StringifiedJson& out, const ReadContext& ctx) {
  std::string text;
  read_text(c, text, ctx);
  try {
    out.value = JsonData::parse(text);
  } catch (const CodecError& error) {
    // Reported through the outer reader's ctx; out.value keeps its old value, since parse threw
    // before the assignment.
    throw_message(ctx, error.message());
  }
}

}  // namespace quenlor::codec
