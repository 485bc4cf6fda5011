#include "llm/providers/gemini/records.h"

#include <algorithm>
#include <climits>

#include "common/codec/json_value_codec.h"
#include "common/codec/read_rules.h"
#include "llm/core/json_utils.h"
#include "llm/providers/gemini/conversion.h"

namespace llm::gemini {

namespace qc = quenlor::codec;

void FunctionResponse::read_response(qc::Content& c, std::optional<JsonData>& out, const qc::ReadContext& ctx) {
  if (c.kind() == qc::Content::Kind::Null) {
    out.reset();
    return;
  }
  if (c.kind() != qc::Content::Kind::Object) qc::throw_invalid_type(ctx, c, "a map");
  JsonData value;
  qc::ValueCodec<JsonData>::read(c, value, ctx);
  out = std::move(value);
}

namespace {

// The schema record in its own form: "type" required, the optional keys of
// their kinds, unknown keys dropped, nested schemas alike.
JsonValue own_schema(const JsonValue& in, const qc::ReadContext& ctx) {
  if (!in.is_object()) qc::throw_message(ctx, std::string("invalid type: ") + in.type_name() + ", expected struct Schema");
  JsonValue out = JsonValue::object();
  const auto kind = [&](const char* key, bool ok, const char* expected) {
    if (!ok) qc::throw_message(ctx, std::string("invalid type for `") + key + "`, expected " + expected);
  };
  const auto t = in.find("type");
  if (t == in.end() || t->is_null()) qc::throw_missing_field(ctx, "type");
  kind("type", t->is_string(), "a string");
  out["type"] = *t;
  for (const char* key : {"format", "description"}) {
    if (auto f = in.find(key); f != in.end() && !f->is_null()) {
      kind(key, f->is_string(), "a string");
      out[key] = *f;
    }
  }
  if (auto f = in.find("nullable"); f != in.end() && !f->is_null()) {
    kind("nullable", f->is_boolean(), "a boolean");
    out["nullable"] = *f;
  }
  if (auto f = in.find("enum"); f != in.end() && !f->is_null()) {
    kind("enum", f->is_array() && std::all_of(f->begin(), f->end(), [](const JsonValue& v) { return v.is_string(); }),
         "a sequence of strings");
    out["enum"] = *f;
  }
  for (const char* key : {"max_items", "min_items"}) {
    if (auto f = in.find(key); f != in.end() && !f->is_null()) {
      const bool fits = f->is_number_integer() && !f->is_number_float() &&
                        (f->is_number_unsigned() ? f->get<std::uint64_t>() <= INT32_MAX
                                                 : f->get<std::int64_t>() >= INT32_MIN && f->get<std::int64_t>() <= INT32_MAX);
      kind(key, fits, "i32");
      out[key] = *f;
    }
  }
  if (auto f = in.find("properties"); f != in.end() && !f->is_null()) {
    kind("properties", f->is_object(), "a map");
    JsonValue properties = JsonValue::object();
    for (auto member = f->begin(); member != f->end(); ++member) {
      properties[member.key()] = own_schema(member.value(), ctx);
    }
    out["properties"] = std::move(properties);
  }
  if (auto f = in.find("required"); f != in.end() && !f->is_null()) {
    kind("required", f->is_array() && std::all_of(f->begin(), f->end(), [](const JsonValue& v) { return v.is_string(); }),
         "a sequence of strings");
    out["required"] = *f;
  }
  if (auto f = in.find("items"); f != in.end() && !f->is_null()) {
    out["items"] = own_schema(*f, ctx);
  }
  return out;
}

}  // namespace

void GenerationConfig::read_schema(qc::Content& c, std::optional<JsonData>& out, const qc::ReadContext& ctx) {
  if (c.kind() == qc::Content::Kind::Null) {
    out.reset();
    return;
  }
  if (c.kind() != qc::Content::Kind::Object) qc::throw_invalid_type_struct(ctx, c, "Schema");
  out = JsonData(own_schema(qc::content_to_json_value(c, ctx.may_move), ctx));
}

std::string UsageMetadata::display() const {
  return "Prompt token count: " + std::to_string(prompt_token_count) + "\nCached content token count: " +
         (cached_content_token_count ? std::to_string(*cached_content_token_count) : std::string("n/a")) +
         "\nCandidates token count: " + std::to_string(candidates_token_count) +
         "\nTotal token count: " + std::to_string(total_token_count);
}

}  // namespace llm::gemini

void quenlor::codec::ValueCodec<llm::gemini::Schema>::read(Content& c, llm::gemini::Schema& out, const ReadContext& ctx) {
  if (c.kind() != Content::Kind::Object) throw_invalid_type_struct(ctx, c, "Schema");
  std::optional<JsonData> read;
  llm::gemini::GenerationConfig::read_schema(c, read, ctx);
  out.value = std::move(*read);
}
