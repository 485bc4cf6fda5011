#include "llm/providers/gemini/records.h"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>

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

// The schema record in its own form, from an object or from an array of its
// ten values by position: "type" required, the optional keys of their kinds
// (null as absent), unknown keys dropped, nested schemas alike.
JsonValue own_schema(const JsonValue& in, const qc::ReadContext& ctx) {
  static constexpr const char* kKeys[] = {"type",      "format",    "description", "nullable", "enum",
                                          "max_items", "min_items", "properties",  "required", "items"};
  constexpr std::size_t kFields = std::size(kKeys);
  std::array<const JsonValue*, kFields> field{};
  if (in.is_object()) {
    for (std::size_t i = 0; i < kFields; ++i) {
      if (const auto f = in.find(kKeys[i]); f != in.end()) field[i] = &*f;
    }
  } else if (in.is_array()) {
    if (in.size() < kFields) qc::throw_positional_length(ctx, in.size(), {"", "Schema"}, kFields);
    if (in.size() > kFields) {
      qc::throw_message(ctx, "invalid length " + std::to_string(in.size()) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < kFields; ++i) field[i] = &in[i];
  } else {
    qc::throw_message(ctx, std::string("invalid type: ") + in.type_name() + ", expected struct Schema");
  }
  const auto given = [&](std::size_t i) { return field[i] != nullptr && !field[i]->is_null(); };
  const auto kind = [&](std::size_t i, bool ok, const char* expected) {
    if (!ok) qc::throw_message(ctx, std::string("invalid type for `") + kKeys[i] + "`, expected " + expected);
  };
  const auto strings = [](const JsonValue& v) {
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const JsonValue& e) { return e.is_string(); });
  };
  JsonValue out = JsonValue::object();
  if (field[0] == nullptr) qc::throw_missing_field(ctx, "type");
  kind(0, field[0]->is_string(), "a string");
  out["type"] = *field[0];
  for (std::size_t i : {1, 2}) {
    if (!given(i)) continue;
    kind(i, field[i]->is_string(), "a string");
    out[kKeys[i]] = *field[i];
  }
  if (given(3)) {
    kind(3, field[3]->is_boolean(), "a boolean");
    out["nullable"] = *field[3];
  }
  if (given(4)) {
    kind(4, strings(*field[4]), "a sequence of strings");
    out["enum"] = *field[4];
  }
  for (std::size_t i : {5, 6}) {
    if (!given(i)) continue;
    const JsonValue& f = *field[i];
    const bool fits = f.is_number_integer() && !f.is_number_float() &&
                      (f.is_number_unsigned() ? f.get<std::uint64_t>() <= INT32_MAX
                                              : f.get<std::int64_t>() >= INT32_MIN && f.get<std::int64_t>() <= INT32_MAX);
    kind(i, fits, "i32");
    out[kKeys[i]] = f;
  }
  if (given(7)) {
    kind(7, field[7]->is_object(), "a map");
    JsonValue properties = JsonValue::object();
    for (auto member = field[7]->begin(); member != field[7]->end(); ++member) {
      properties[member.key()] = own_schema(member.value(), ctx);
    }
    out["properties"] = std::move(properties);
  }
  if (given(8)) {
    kind(8, strings(*field[8]), "a sequence of strings");
    out["required"] = *field[8];
  }
  if (given(9)) out["items"] = own_schema(*field[9], ctx);
  return out;
}

}  // namespace

void GenerationConfig::read_schema(qc::Content& c, std::optional<JsonData>& out, const qc::ReadContext& ctx) {
  if (c.kind() == qc::Content::Kind::Null) {
    out.reset();
    return;
  }
  if (c.kind() != qc::Content::Kind::Object && c.kind() != qc::Content::Kind::Array) {
    qc::throw_invalid_type_struct(ctx, c, "Schema");
  }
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
  if (c.kind() != Content::Kind::Object && c.kind() != Content::Kind::Array) throw_invalid_type_struct(ctx, c, "Schema");
  std::optional<JsonData> read;
  llm::gemini::GenerationConfig::read_schema(c, read, ctx);
  out.value = std::move(*read);
}
