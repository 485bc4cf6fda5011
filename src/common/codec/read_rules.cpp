#include "common/codec/read_rules.h"

#include <limits>

#include "common/codec/utf8.h"

namespace quenlor::codec {
namespace {

std::string quoted_key(std::string_view key) {
  std::string out = "`";
  out.append(key);
  out.push_back('`');
  return out;
}

std::size_t find_name(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return names.size();
}

// A name given as a string or as bytes (see is_text_or_bytes) that names
// nothing in `names`.
[[noreturn]] void throw_unknown_name(const ReadContext& ctx, const Content& given,
                                     std::span<const std::string_view> names);

}  // namespace

void throw_message(const ReadContext& ctx, std::string message) { throw CodecError(ctx.origin(), std::move(message)); }

void throw_invalid_type(const ReadContext& ctx, const Content& found, std::string_view expected) {
  std::string message = "invalid type: ";
  message.append(describe_found(found, ctx.source)).append(", expected ").append(expected);
  throw_message(ctx, std::move(message));
}

void throw_invalid_type_struct(const ReadContext& ctx, const Content& found, std::string_view record_name) {
  std::string expected = "struct ";
  expected.append(record_name);
  throw_invalid_type(ctx, found, expected);
}

void throw_invalid_type_struct(const ReadContext& ctx, const Content& found, StructName name) {
  std::string expected = "struct ";
  if (!name.owner.empty()) expected.append("variant ").append(name.owner).append("::");
  expected.append(name.name);
  throw_invalid_type(ctx, found, expected);
}

void throw_invalid_value(const ReadContext& ctx, std::string_view found, std::string_view expected) {
  std::string message = "invalid value: ";
  message.append(found).append(", expected ").append(expected);
  throw_message(ctx, std::move(message));
}

void throw_missing_field(const ReadContext& ctx, std::string_view key) {
  throw_message(ctx, "missing field " + quoted_key(key));
}

void throw_duplicate_field(const ReadContext& ctx, std::string_view key) {
  throw_message(ctx, "duplicate field " + quoted_key(key));
}

void throw_positional_length(const ReadContext& ctx, std::size_t index, StructName name, std::size_t field_count) {
  std::string message = "invalid length " + std::to_string(index) + (name.tuple ? ", expected tuple struct " : ", expected struct ");
  if (!name.owner.empty()) message.append("variant ").append(name.owner).append("::");
  message.append(name.name).append(" with ").append(std::to_string(field_count));
  message.append(field_count == 1 ? " element" : " elements");
  throw_message(ctx, std::move(message));
}

void throw_surplus(const ReadContext& ctx, std::size_t length, std::size_t field_count) {
  std::string message = "invalid length " + std::to_string(length) + ", expected ";
  if (ctx.source == ContentSource::JsonValue) {
    message.append("fewer elements in array");
  } else {
    message.append(std::to_string(field_count));
    message.append(field_count == 1 ? " element in sequence" : " elements in sequence");
  }
  throw_message(ctx, std::move(message));
}

void throw_trailing_characters(const ReadContext& ctx) { throw_message(ctx, "trailing characters"); }

std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return quoted_key(names[0]);
  if (names.size() == 2) return quoted_key(names[0]) + " or " + quoted_key(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(quoted_key(names[i]));
  }
  return out;
}

void throw_unknown_variant(const ReadContext& ctx, std::string_view text, std::span<const std::string_view> names) {
  std::string message = "unknown variant " + quoted_key(text) + ", expected ";
  message.append(expected_names(names));
  throw_message(ctx, std::move(message));
}

namespace {

void throw_unknown_name(const ReadContext& ctx, const Content& given, std::span<const std::string_view> names) {
  if (given.kind() == Content::Kind::Bytes) throw_unknown_variant(ctx, lossy_utf8(given.as_string()), names);
  throw_unknown_variant(ctx, given.as_string(), names);
}

}  // namespace

void throw_untagged(const ReadContext& ctx, std::string_view union_name) {
  std::string message = "data did not match any variant of untagged enum ";
  message.append(union_name);
  throw_message(ctx, std::move(message));
}

void read_text(Content& content, std::string& out, const ReadContext& ctx) {
  read_text_as(content, out, ctx, "a string");
}

void read_text_as(Content& content, std::string& out, const ReadContext& ctx, std::string_view expected) {
  if (content.kind() != Content::Kind::String) {
    if (content.kind() != Content::Kind::Bytes) throw_invalid_type(ctx, content, expected);
    if (!is_valid_utf8(content.as_string())) throw_invalid_value(ctx, "byte array", expected);
  }
  if (ctx.may_move) {
    out = std::move(content.as_string());
  } else {
    out = content.as_string();
  }
}

bool read_bool(const Content& content, const ReadContext& ctx) {
  if (content.kind() != Content::Kind::Bool) throw_invalid_type(ctx, content, "a boolean");
  return content.as_bool();
}

std::int64_t read_i64(const Content& content, const ReadContext& ctx) {
  switch (content.kind()) {
    case Content::Kind::I64: return content.as_i64();
    case Content::Kind::I32: return content.as_i32();
    case Content::Kind::U64:
      if (content.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw_invalid_value(ctx, describe_found(content, ctx.source), "i64");
      }
      return static_cast<std::int64_t>(content.as_u64());
    default: throw_invalid_type(ctx, content, "i64");
  }
}

std::int64_t read_signed(const Content& content, const ReadContext& ctx, std::int64_t min, std::int64_t max,
                         std::string_view expected) {
  std::int64_t value = 0;
  switch (content.kind()) {
    case Content::Kind::I64: value = content.as_i64(); break;
    case Content::Kind::I32: value = content.as_i32(); break;
    case Content::Kind::U64:
      if (content.as_u64() > static_cast<std::uint64_t>(max)) {
        throw_invalid_value(ctx, describe_found(content, ctx.source), expected);
      }
      return static_cast<std::int64_t>(content.as_u64());
    default: throw_invalid_type(ctx, content, expected);
  }
  if (value < min || value > max) throw_invalid_value(ctx, describe_found(content, ctx.source), expected);
  return value;
}

std::uint64_t read_unsigned(const Content& content, const ReadContext& ctx, std::uint64_t max,
                            std::string_view expected) {
  std::uint64_t value = 0;
  switch (content.kind()) {
    case Content::Kind::U64: value = content.as_u64(); break;
    case Content::Kind::I64:
      if (content.as_i64() < 0) throw_invalid_value(ctx, describe_found(content, ctx.source), expected);
      value = static_cast<std::uint64_t>(content.as_i64());
      break;
    case Content::Kind::I32:
      if (content.as_i32() < 0) throw_invalid_value(ctx, describe_found(content, ctx.source), expected);
      value = static_cast<std::uint64_t>(content.as_i32());
      break;
    default: throw_invalid_type(ctx, content, expected);
  }
  if (value > max) throw_invalid_value(ctx, describe_found(content, ctx.source), expected);
  return value;
}

double read_f64(const Content& content, const ReadContext& ctx) {
  switch (content.kind()) {
    case Content::Kind::F64: return content.as_f64();
    case Content::Kind::U64: return static_cast<double>(content.as_u64());
    case Content::Kind::I64: return static_cast<double>(content.as_i64());
    case Content::Kind::I32: return content.as_i32();
    default: throw_invalid_type(ctx, content, "f64");
  }
}

float read_f32(const Content& content, const ReadContext& ctx) {
  double value = 0;
  switch (content.kind()) {
    case Content::Kind::F64: value = content.as_f64(); break;
    case Content::Kind::U64: value = static_cast<double>(content.as_u64()); break;
    case Content::Kind::I64: value = static_cast<double>(content.as_i64()); break;
    case Content::Kind::I32: value = content.as_i32(); break;
    default: throw_invalid_type(ctx, content, "f32");
  }
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

void read_unit_payload(const Content& payload, const ReadContext& ctx, bool empty_map_as_unit) {
  if (payload.is_null()) return;
  // A reader going through the text in one pass sees `{}` for what it is.
  const bool owned = ctx.may_move && ctx.source != ContentSource::JsonValue && !ctx.stream;
  if (empty_map_as_unit && owned && payload.kind() == Content::Kind::Object && payload.as_object().empty()) return;
  throw_invalid_type(ctx, payload, "unit");
}

std::size_t read_enum_index(const Content& content, const ReadContext& ctx,
                            std::span<const std::string_view> wire_texts, bool empty_map_as_unit,
                            bool stream_style, std::size_t catch_all) {
  if (content.is_text_or_bytes()) {
    const std::size_t index = find_name(content.as_string(), wire_texts);
    if (index < wire_texts.size()) return index;
    if (catch_all < wire_texts.size()) return catch_all;
    throw_unknown_name(ctx, content, wire_texts);
  }
  if (content.kind() == Content::Kind::Object) {
    const Content::Object& members = content.as_object();
    if (members.size() != 1) {
      if (stream_style) throw_message(ctx, "expected value");
      throw_invalid_value(ctx, "map", "map with a single key");
    }
    // The name is matched before the value is looked at.
    std::size_t index = find_name(members[0].key, wire_texts);
    if (index == wire_texts.size()) {
      if (catch_all >= wire_texts.size()) throw_unknown_variant(ctx, members[0].key, wire_texts);
      index = catch_all;
    }
    read_unit_payload(members[0].value, ctx, empty_map_as_unit);
    return index;
  }
  if (stream_style) throw_message(ctx, "expected value");
  throw_invalid_type(ctx, content, "string or map");
}

Content::Array& tuple_elements(Content& content, const ReadContext& ctx, std::size_t size) {
  const std::string expected = "a tuple of size " + std::to_string(size);
  if (content.kind() != Content::Kind::Array) throw_invalid_type(ctx, content, expected);
  Content::Array& elements = content.as_array();
  if (elements.size() != size) {
    throw_message(ctx, "invalid length " + std::to_string(elements.size()) + ", expected " + expected);
  }
  return elements;
}

namespace {

std::size_t external_index(std::string_view name, const ReadContext& ctx, const ExternalRules& rules,
                           const Content* given = nullptr) {
  const std::size_t index = find_name(name, rules.tags);
  if (index < rules.tags.size()) return index;
  if (rules.catch_all < rules.tags.size()) return rules.catch_all;
  if (given != nullptr) throw_unknown_name(ctx, *given, rules.tags);
  throw_unknown_variant(ctx, name, rules.tags);
}

}  // namespace

ExternalCase read_external_case(Content& content, const ReadContext& ctx, const ExternalRules& rules) {
  const auto is_unit = [&](std::size_t index) { return index < rules.unit_variants.size() && rules.unit_variants[index]; };
  if (content.is_text_or_bytes()) {
    // A bare name carries no payload: right for a unit variant alone.
    const std::size_t index = external_index(content.as_string(), ctx, rules, &content);
    if (is_unit(index)) return ExternalCase{index, nullptr};
    if (index < rules.struct_variants.size() && rules.struct_variants[index]) {
      throw_message(ctx, "invalid type: unit variant, expected struct variant");
    }
    throw_message(ctx, "invalid type: unit variant, expected newtype variant");
  }
  if (content.kind() == Content::Kind::Object) {
    Content::Object& members = content.as_object();
    if (members.size() != 1) throw_invalid_value(ctx, "map", "map with a single key");
    const std::size_t index = external_index(members[0].key, ctx, rules);
    if (is_unit(index)) {
      read_unit_payload(members[0].value, ctx, true);
      return ExternalCase{index, nullptr};
    }
    return ExternalCase{index, &members[0].value};
  }
  throw_invalid_type(ctx, content, "string or map");
}

namespace {

std::size_t read_tag_value(const Content& value, const ReadContext& ctx, const InternalTagRules& rules) {
  const std::size_t count = rules.tags.size();
  if (value.is_text_or_bytes()) {
    const std::size_t index = find_name(value.as_string(), rules.tags);
    if (index < count) return index;
    const std::size_t alias = find_name(value.as_string(), rules.alias_tags);
    if (alias < rules.alias_tags.size()) return rules.alias_targets[alias];
    if (rules.catch_all < count) return rules.catch_all;
    throw_unknown_name(ctx, value, rules.tags);
  }
  // Only JSON gives unsigned integers: a BSON integer is never a tag.
  if (rules.index_tags && value.kind() == Content::Kind::U64) {
    if (value.as_u64() < count) return static_cast<std::size_t>(value.as_u64());
    if (rules.catch_all < count) return rules.catch_all;
    throw_invalid_value(ctx, describe_found(value, ctx.source),
                        "variant index 0 <= i < " + std::to_string(count));
  }
  throw_invalid_type(ctx, value, "variant identifier");
}

}  // namespace

InternalTag read_internal_tag(const Content& content, const ReadContext& ctx, const InternalTagRules& rules) {
  if (content.kind() == Content::Kind::Object) {
    const ContentMember* tag_member = nullptr;
    std::size_t index = 0;
    for (const ContentMember& member : content.as_object()) {
      if (member.key != rules.tag_key) continue;
      if (tag_member != nullptr) throw_duplicate_field(ctx, rules.tag_key);
      tag_member = &member;
      index = read_tag_value(member.value, ctx, rules);
    }
    if (tag_member == nullptr) throw_missing_field(ctx, rules.tag_key);
    return InternalTag{index, tag_member};
  }
  if (content.kind() == Content::Kind::Array) {
    const Content::Array& elements = content.as_array();
    if (elements.empty()) throw_missing_field(ctx, rules.tag_key);
    return InternalTag{read_tag_value(elements[0], ctx, rules), nullptr};
  }
  std::string expected = "internally tagged enum ";
  expected.append(rules.union_name);
  throw_invalid_type(ctx, content, expected);
}

AdjacentCase read_adjacent_case(Content& content, const ReadContext& ctx, const AdjacentRules& rules) {
  const auto tag_index = [&](const Content& tag) -> std::size_t {
    if (!tag.is_text_or_bytes()) throw_invalid_type(ctx, tag, "variant identifier");
    const std::size_t index = find_name(tag.as_string(), rules.tags);
    if (index == rules.tags.size()) throw_unknown_name(ctx, tag, rules.tags);
    return index;
  };
  if (content.kind() == Content::Kind::Array) {
    Content::Array& elements = content.as_array();
    const std::string expected = "adjacently tagged enum " + std::string(rules.union_name);
    if (elements.empty()) throw_message(ctx, "invalid length 0, expected " + expected);
    const std::size_t index = tag_index(elements[0]);
    if (elements.size() < 2) throw_message(ctx, "invalid length 1, expected " + expected);
    return AdjacentCase{index, &elements[1], 0};
  }
  if (content.kind() != Content::Kind::Object) {
    throw_invalid_type(ctx, content, "adjacently tagged enum " + std::string(rules.union_name));
  }
  // A payload met before the tag waits for it, unread.
  std::size_t index = rules.tags.size();
  Content* payload = nullptr;
  Content::Object& members = content.as_object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    ContentMember& member = members[i];
    if (member.key == rules.tag_key) {
      if (index != rules.tags.size()) throw_duplicate_field(ctx, rules.tag_key);
      index = tag_index(member.value);
    } else if (member.key == rules.content_key) {
      if (payload != nullptr) throw_duplicate_field(ctx, rules.content_key);
      payload = &member.value;
    } else {
      continue;
    }
    if (index != rules.tags.size() && payload != nullptr) return AdjacentCase{index, payload, i + 1};
  }
  if (index == rules.tags.size()) throw_missing_field(ctx, rules.tag_key);
  throw_missing_field(ctx, rules.content_key);
}

void check_adjacent_rest(const Content& content, const AdjacentCase& found, const ReadContext& ctx,
                         const AdjacentRules& rules) {
  if (content.kind() != Content::Kind::Object) return;
  const Content::Object& members = content.as_object();
  for (std::size_t i = found.rest; i < members.size(); ++i) {
    if (members[i].key == rules.tag_key) throw_duplicate_field(ctx, rules.tag_key);
    if (members[i].key == rules.content_key) throw_duplicate_field(ctx, rules.content_key);
  }
}

}  // namespace quenlor::codec
