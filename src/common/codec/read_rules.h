#pragma once
// The reading rules every record shares, out of line so that the record
// templates stay small: the failure messages and the readers of scalar kinds,
// plain enumerations and the tags of tagged unions.
//
// Messages:
//   "missing field `<key>`"                         a required key did not appear
//   "duplicate field `<key>`"                       a matched key came twice
//   "invalid type: <found>, expected <exp>"         a value of the wrong kind
//   "invalid value: <found>, expected <exp>"        right kind, value out of range
//   "invalid length <i>, expected struct <Name> with <n> elements"
//   "invalid length <len>, expected fewer elements in array"     (from a JSON value)
//   "invalid length <len>, expected <n> elements in sequence"    (from buffered content)
//   "unknown variant `<text>`, expected <names>"
//   "data did not match any variant of untagged enum <Name>"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/codec/content.h"

namespace quenlor::codec {

// How a record is named in the positional-length message: "struct Tool", or
// "struct variant Shape::Circle" for an alternative of a tagged union.
struct StructName {
  std::string_view owner;  // empty for a record of its own
  std::string_view name;
  bool tuple = false;      // "tuple struct <Name>"
};

[[noreturn]] void throw_message(const ReadContext& ctx, std::string message);
[[noreturn]] void throw_invalid_type(const ReadContext& ctx, const Content& found, std::string_view expected);
[[noreturn]] void throw_invalid_type_struct(const ReadContext& ctx, const Content& found, std::string_view record_name);
// "expected struct variant <Owner>::<Name>" for a record alternative of a tagged union.
[[noreturn]] void throw_invalid_type_struct(const ReadContext& ctx, const Content& found, StructName name);
[[noreturn]] void throw_invalid_value(const ReadContext& ctx, std::string_view found, std::string_view expected);
[[noreturn]] void throw_missing_field(const ReadContext& ctx, std::string_view key);
[[noreturn]] void throw_duplicate_field(const ReadContext& ctx, std::string_view key);
[[noreturn]] void throw_positional_length(const ReadContext& ctx, std::size_t index, StructName name,
                                          std::size_t field_count);
[[noreturn]] void throw_surplus(const ReadContext& ctx, std::size_t length, std::size_t field_count);
// A positional form longer than its record, read in stream style.
[[noreturn]] void throw_trailing_characters(const ReadContext& ctx);
[[noreturn]] void throw_unknown_variant(const ReadContext& ctx, std::string_view text,
                                       std::span<const std::string_view> names);
[[noreturn]] void throw_untagged(const ReadContext& ctx, std::string_view union_name);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// Scalar kinds.
// Text: a string, or bytes that are valid UTF-8 ("invalid value: byte
// array, expected a string" for bytes that are not); anything else "invalid
// type: <found>, expected a string". read_text_as names another expectation
// ("path string").
void read_text(Content& content, std::string& out, const ReadContext& ctx);
void read_text_as(Content& content, std::string& out, const ReadContext& ctx, std::string_view expected);
bool read_bool(const Content& content, const ReadContext& ctx);
std::int64_t read_i64(const Content& content, const ReadContext& ctx);
// Any integer that is not negative; a negative one fails with "invalid value:
// integer `-1`, expected u64", a float or any other kind with "invalid type:
// ..., expected u64".
double read_f64(const Content& content, const ReadContext& ctx);
// Any number, rounded to the nearest float; beyond the float's range the
// largest float of that sign. Anything else: "invalid type: ..., expected f32".
float read_f32(const Content& content, const ReadContext& ctx);
// An integer in [min, max]; `expected` names the type in the message
// ("invalid value: integer `-1`, expected u64").
std::int64_t read_signed(const Content& content, const ReadContext& ctx, std::int64_t min, std::int64_t max,
                         std::string_view expected);
std::uint64_t read_unsigned(const Content& content, const ReadContext& ctx, std::uint64_t max,
                            std::string_view expected);

// The elements of a tuple written as an array of exactly `size` elements:
// anything else fails with "invalid type: ..., expected a tuple of size N"
// or "invalid length L, expected a tuple of size N".
Content::Array& tuple_elements(Content& content, const ReadContext& ctx, std::size_t size);

// Names (of enumeration values and of the alternatives of tagged unions) are
// strings or bytes, compared byte for byte; bytes that name nothing are shown
// in the unknown-variant message as text, ill-formed UTF-8 replaced by U+FFFD.
//
// A plain enumeration: a string naming a value, or a one-member object whose
// key names it and whose value is null (or, with `empty_map_as_unit`, an
// empty object where the reader holds its content: ctx.may_move, not
// straight from a JSON value and not in one pass). Returns the index in
// `wire_texts`. In stream style a value that is neither a string nor a
// one-member object fails with "expected value".
// With a `catch_all` index, a name outside `wire_texts` reads as it.
std::size_t read_enum_index(const Content& content, const ReadContext& ctx,
                            std::span<const std::string_view> wire_texts, bool empty_map_as_unit = false,
                            bool stream_style = false, std::size_t catch_all = static_cast<std::size_t>(-1));

// The carried value of a value without data: null (or an empty object where
// the reader holds its content); anything else fails with "invalid type:
// <found>, expected unit".
void read_unit_payload(const Content& payload, const ReadContext& ctx, bool empty_map_as_unit);

// A union tagged from outside: a one-member object {tag: payload}, or for a
// unit variant its bare tag. An unknown tag selects the catch-all when there
// is one (a unit variant).
struct ExternalRules {
  std::span<const std::string_view> tags;
  std::span<const bool> unit_variants;
  std::size_t catch_all = static_cast<std::size_t>(-1);
  // When given, a bare tag of a struct variant fails with "expected struct
  // variant".
  std::span<const bool> struct_variants = {};
};
struct ExternalCase {
  std::size_t index;
  Content* payload;  // null for a unit variant, whose carried value has been checked
};
ExternalCase read_external_case(Content& content, const ReadContext& ctx, const ExternalRules& rules);
// Every alternative carries data.
inline ExternalCase read_external_case(Content& content, const ReadContext& ctx,
                                       std::span<const std::string_view> tags) {
  return read_external_case(content, ctx, ExternalRules{tags, {}});
}

// A union tagged by a member inside the object (anywhere in it), or by the
// first element of the positional form. The tag is a string naming an
// alternative; with `index_tags` also a non-negative JSON integer naming one
// by position ("invalid value: integer `<n>`, expected variant index 0 <= i
// < <count>" past the last). With a catch-all alternative, an unknown name
// or position selects it instead of failing.
struct InternalTagRules {
  std::string_view union_name;
  std::string_view tag_key;
  std::span<const std::string_view> tags;
  bool index_tags = false;
  std::size_t catch_all = static_cast<std::size_t>(-1);
  // Further tags and the alternatives they name.
  std::span<const std::string_view> alias_tags = {};
  std::span<const std::size_t> alias_targets = {};
};
struct InternalTag {
  std::size_t index;
  const ContentMember* tag_member;  // object form: the member that held the tag; null for an array
};
InternalTag read_internal_tag(const Content& content, const ReadContext& ctx, const InternalTagRules& rules);

// A union tagged beside its payload: an object whose member "<tag_key>"
// names the alternative and whose member "<content_key>" holds its payload,
// in either order, other members skipped; or an array [tag, payload, ...].
// "missing field `<key>`" for either member absent (the tag's first),
// "duplicate field `<key>`" for either given twice, "unknown variant" for a
// tag outside the table, "invalid type: ..., expected variant identifier"
// for a tag that is not a string.
//
// Failures come in the order of the members: the tag is named as it is met,
// a repeat before the second of the two members fails at once, and the
// members after both are looked at only once the payload has been decoded
// (check_adjacent_rest), so a payload that does not read fails as itself.
struct AdjacentRules {
  std::string_view union_name;
  std::string_view tag_key;
  std::string_view content_key;
  std::span<const std::string_view> tags;
};
struct AdjacentCase {
  std::size_t index;
  Content* payload;
  std::size_t rest;  // object form: the first member after the tag and the payload
};
AdjacentCase read_adjacent_case(Content& content, const ReadContext& ctx, const AdjacentRules& rules);
// After the payload: a further tag or payload member fails as a repeat.
void check_adjacent_rest(const Content& content, const AdjacentCase& found, const ReadContext& ctx,
                         const AdjacentRules& rules);

}  // namespace quenlor::codec
