#pragma once
// The record codec: one declarative encoding for every record of the system.
//
// A record declares its fields once; the codec derives from that table the
// compact JSON text, the JSON value, the BSON document, the readers of the
// object form ({"name": ...}) and of the positional form ([..., ...]) from JSON
// text, JSON values and BSON, the exact failure messages and the diagnostic
// text.
//
// Declaring a record
//
//   struct Tool {
//     std::optional<std::string> description;   // std::optional: an optional field
//     ToolInputSchema input_schema;              // a nested record, required
//     std::string name;                          // required
//     std::string type = "object";               // with a default, see below
//
//     QUENLOR_RECORD(Tool,
//                    QUENLOR_FIELD(description, "description"),
//                    QUENLOR_FIELD(input_schema, "inputSchema"),
//                    QUENLOR_FIELD(name, "name"),
//                    QUENLOR_FIELD(type, "type").with_default())
//     bool operator==(const Tool&) const = default;
//   };
//
// The fields' order in QUENLOR_RECORD is the order of keys when writing, the
// order of elements in the positional form and the order in which missing
// required fields are looked for. The kind of a field follows from its member
// type: std::string, bool, std::int64_t (and other integer widths; signed
// ones of 32 bits or fewer are 32-bit BSON integers), double, float (its
// own shortest digits in JSON text, widened in JSON values and BSON;
// "expected f32"), JsonValue (include json_value_codec.h), std::vector<T>,
// std::unordered_map<std::string, T>, another record, a plain enumeration
// or a union. Small wire values have headers of their own: Duration
// ({"secs","nanos"} with the carry, duration_codec.h), Base64Bytes (any
// bytes as base64 text, base64_bytes.h), std::filesystem::path and
// PathMap<T> (a map keyed by paths compared as paths, path_codec.h).
//   - A plain member is required: absent fails with "missing field `<key>`".
//   - A std::optional member is optional: absent or null on input reads as
//     absent; an absent field is left out when writing, never written as null.
//   - .with_default(): absent on input keeps the member's initial value; null
//     is a type mismatch.
//   - .alias("other_key"): a further key read into the field.
//   - .null_when_absent() (std::optional members only): an absent value is
//     written as the key with null instead of being left out.
//   - .omitted_when_empty() (lists and maps): left out when writing while
//     empty, read as empty when the key is missing (null is a type mismatch).
//   - .read_with(fn), fn being void(Content&, Member&, const ReadContext&):
//     reads the field (null included) in place of the reader of its kind;
//     writing and the diagnostic text keep the kind's own.
//   - .never_written(): read under its key but never written (the diagnostic
//     text still shows it): an id the other side gives that must not go back.
//   - .required_in_sequence() (optional or defaulted fields): the positional
//     form must still hold the field's element; "may be absent" in the object
//     form is not "may be left off" at the end of an array.
//   - .skipped_when(fn), fn being bool(const Member&): left out of a write
//     whenever fn holds; otherwise written by the field's other rules.
//   - QUENLOR_FLATTEN(member) in place of QUENLOR_FIELD (a record, or an
//     internally tagged union): its members are written in the field's place
//     among the holder's own ({"server": ..., <the resource's members>}), and
//     read from the members the holder has no key for. A record may flatten
//     one member; it has no positional form.
//
// The positional form needs every required field; a record whose positional
// form must hold further fields (optional ones included) declares how many
// leading elements it needs beside QUENLOR_RECORD:
//   static constexpr std::size_t positional_minimum = 3;
//
// A record written and read as an array of its fields alone, all of them
// (a tuple struct: "expected tuple struct ClientVersion", "invalid length 2,
// expected tuple struct ClientVersion with 3 elements"), its diagnostic
// text "ClientVersion(0, 60, 0)", declares beside QUENLOR_RECORD:
//   static constexpr bool tuple_struct = true;
//
// A record that refuses keys it does not name ("unknown field `extra`,
// expected `explanation` or `plan`") declares beside QUENLOR_RECORD:
//   static constexpr bool deny_unknown_fields = true;
//
// A record that is read only from its object form, an array where it is
// expected failing with "invalid type: sequence, expected struct <Name>",
// declares beside QUENLOR_RECORD (or in the struct of a QUENLOR_RECORD_OF):
//   static constexpr bool object_form_only = true;
//
// A record read the way a reader going through JSON text in one pass words
// its failures (stream style): a positional form longer than the record
// fails with "trailing characters":
//   static constexpr bool stream_style = true;
//
// A type written and read as another value, its wire form (a payload that
// is a string or a list, an id that travels as its text):
//   using wire_type = FunctionCallOutputPayloadSerde;
//   wire_type to_wire() const;
//   static FunctionCallOutputPayload from_wire(wire_type&& wire);
// from_wire may throw std::invalid_argument, whose message fails the read
// (the reader's origin kept). A type that also declares QUENLOR_RECORD
// shows those fields in its diagnostic text; one that does not shows its
// wire value.
//
// A type whose header should not depend on the codec declares its record form
// beside it, at namespace scope in its own namespace:
//
//   QUENLOR_RECORD_OF(Bar, QUENLOR_FIELD(o, "o").read_with(read_price), QUENLOR_FIELD(t, "t"))
// Keys are matched byte for byte; unrecognised keys are skipped unread.
//
// Declaring a plain enumeration (a string on the wire), beside the enum:
//
//   enum class Role { Assistant, User };
//   constexpr auto enum_table(Role) {
//     return quenlor::codec::enumeration<Role>(
//         "Role", {{Role::Assistant, "Assistant", "assistant"}, {Role::User, "User", "user"}});
//   }
//
// A value also reads from a one-member object {"user": null}; with
// .with_catch_all(Role::Other) every other name (string or key) reads as
// that value, which is written as its own text; with
// .with_stream_style() a value that is neither a string nor a one-member
// object fails with "expected value" (the wording of a reader going through
// JSON text in one pass, which read_json_text_in_one_pass gives every
// enumeration); with
// .with_empty_map_as_unit() also from {"user": {}} where the reader holds its
// content (buffered content read on its own; never while a union without a
// tag tries its alternatives, never straight from a JSON value, never in
// one pass).
//
// Declaring a union: a struct with a std::variant named `value` and a table.
//
//   struct ContentBlock {          // no tag: alternatives tried in order
//     std::variant<TextContent, ImageContent> value;
//     static constexpr auto union_table =
//         quenlor::codec::untagged("ContentBlock", {"TextContent", "ImageContent"});
//   };
//   struct CallToolOutcome {       // {"Ok": result} or {"Err": "text"}
//     std::variant<CallToolResult, std::string> value;
//     static constexpr auto union_table = quenlor::codec::externally_tagged("CallToolOutcome", {"Ok", "Err"});
//   };
//   // A record alternative whose fields are the alternative's own (a struct
//   // variant): failures read "struct variant Ticker::IbContract", and its
//   // positional form must hold every field, trailing optional ones included.
//   //   externally_tagged("Ticker", {"Symbol", "IbContract"}).struct_variant("IbContract")
//   struct Shape {                 // {"type": "circle", ...fields of Circle}
//     std::variant<Circle, Square> value;
//     static constexpr auto union_table = quenlor::codec::internally_tagged("Shape", "type", {"circle", "square"});
//   };
//   // Options of an internally tagged union (each returns the table):
//   //   .with_index_tags()       a non-negative JSON integer in place of the
//   //       tag names the alternative by position: {"type": 1} is a Square;
//   //       past the last, "invalid value: integer `4`, expected variant
//   //       index 0 <= i < 2". A BSON integer (32 or 64 bits) is never a tag:
//   //       "invalid type: integer `1`, expected variant identifier".
//   //   .with_catch_all("other") an unknown tag (and, with index tags, a
//   //       position past the last) reads as this alternative, a record
//   //       without fields; the object's other members are skipped unread.
//   //       It is written as its tag alone: {"type": "other"}.
//   //   .struct_variant("circle") the record's fields are the variant's own:
//   //       its diagnostic text is "Circle { radius: 1.0 }" (the record named
//   //       as the variant) rather than "Circle(Circle { ... })";
//   //       .with_struct_variants() marks every alternative so.
//   //   .newtype_variant("exec", "Exec") the alternative wraps a record of
//   //       its own: "Exec(LocalShellExecAction { ... })", and a positional
//   //       form that is too short fails in the record's own name ("struct
//   //       LocalShellExecAction with 5 elements", not "struct variant ...").
//   //   .catch_all_holds_no_elements() the catch-all's positional form is
//   //       its tag alone: ["other", 1, 2] fails with "invalid length 2,
//   //       expected 0 elements in sequence" instead of being passed over.
//   //   .unit_variant("read-only") an alternative without fields that passes
//   //       over whatever the object or the positional form holds beside the
//   //       tag, as a catch-all does.
//   //   .tag_alias("compaction_summary", "compaction") a further tag read as
//   //       that alternative; writing uses the alternative's own tag.
//   //   .with_lengths_counting_the_tag() a positional form longer than the
//   //       alternative fails with the count of all its elements, the tag
//   //       included: ["external-sandbox", "enabled", 1] gives "invalid
//   //       length 3, expected 1 element in sequence".
//   //   .unit_struct_variant("compacted") an alternative without fields
//   //       that refuses anything beside its tag: "invalid type: map,
//   //       expected unit struct Compacted" ("sequence" for the array form).
//   // The positional form of every internally tagged union is the tag
//   // followed by the alternative's fields: ["circle", 1.0].
//   struct Item {                  // {"type": "meta", "payload": <Meta>}
//     std::variant<Meta, Note> value;
//     static constexpr auto union_table =
//         quenlor::codec::adjacently_tagged("Item", "type", "payload", {"meta", "note"});
//   };
//   // The two members in either order, others skipped, either one repeated
//   // refused; [tag, payload] too. A holder may flatten it (QUENLOR_FLATTEN):
//   // {"timestamp": ..., "type": ..., "payload": ...}.
//   // Options of a union tagged from outside:
//   //   .unit_variant("cli") an alternative without data (an empty record),
//   //       written as its bare tag "cli" and read from it or from
//   //       {"cli": null} ({"cli": {}} too where the reader holds its
//   //       content); another carried value fails with "expected unit".
//   //       A bare tag of an alternative with data fails with "invalid
//   //       type: unit variant, expected newtype variant".
//   //   .with_catch_all("unknown") an unknown tag reads as this unit variant.
//   //   .with_struct_variant_wording() a bare tag of a struct variant fails
//   //       with "expected struct variant" (not "newtype variant").
//
// A type that keeps its variant private forwards its ValueCodec to
// UnionCodec<Variant, TableHolder> (value_codecs.h), TableHolder being any
// struct with a union_table.
//
// Reading and writing
//
//   std::string line;
//   quenlor::codec::write_json_text(line, tool);              // appends compact JSON text
//   Tool t = quenlor::codec::read_json_text<Tool>(line);      // " at line L column C" on failure
//   // read_json_text_in_one_pass<Tool>(line): the same, every record read
//   // in stream style ("trailing characters" for a long positional form)
//   // to_tagged_json_text("type", "tool_added", tool)         // {"type":"tool_added",<tool's members>}
//   // (to_tagged_json_value, to_tagged_bson: the same body in the trees)
//   Content c = quenlor::codec::parse_json_text(line);        // buffered content over JSON
//   Tool u = quenlor::codec::read_content<Tool>(std::move(c), ContentSource::Json);
//   std::string text = quenlor::codec::debug_text(tool);       // Tool { description: None, ... }
//   // json_value_codec.h: to_json_value(tool), read_json_value<Tool>(std::move(value))
//   // bson_codec.h:       to_bson(tool), append_bson(doc, "key", tool), read_bson<Tool>(doc)
//
// Diagnostic text: QUENLOR_DEBUG_TEXT_LIMIT(4096) in a namespace cuts the
// diagnostic text of its types (lists and maps of them included) after that
// many bytes with "…"; other types show it whole.
//
// Paths: include path_codec.h for std::filesystem::path, a text on the wire
// ("expected path string"); a path that is not valid UTF-8 fails the write
// with "path contains invalid UTF-8 characters" in every form.
//
// JSON values without the JSON header: json_data.h declares JsonData, a JSON
// value held by value (copies are deep) whose header does not pull in
// nlohmann/json.hpp, for records that hold a free JSON value.
//
// Errors: every reader throws CodecError, whose message is the exact text of
// the failure and whose origin says JSON or BSON. Writing JSON text and JSON
// values throws only for a path that is not UTF-8; writing BSON throws
// CodecError also for an unsigned integer above the signed 64-bit range
// (inside a JSON value) or for what BSON cannot hold (a key with a NUL
// character, a document over 2 GiB). A failed write into a caller's buffer
// (write_json_text) may leave part of the value there; to_json_text and the
// tree writers give all or nothing.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/codec/codec_error.h"
#include "common/codec/content.h"
#include "common/codec/debug_writer.h"
#include "common/codec/field_table.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/value_codecs.h"

namespace quenlor::codec {

// Appends the compact JSON text of `value` to `out`.
template <class T>
void write_json_text(std::string& out, const T& value) {
  JsonTextWriter writer(out);
  ValueCodec<T>::write(writer, value);
}

template <class T>
std::string to_json_text(const T& value) {
  std::string out;
  write_json_text(out, value);
  return out;
}

// Reads a value from buffered content, consuming it.
template <class T>
T read_content(Content&& content, ContentSource source) {
  T out{};
  ValueCodec<T>::read(content, out, ReadContext{source, true});
  return out;
}

// One value from JSON text under `context`, failures located in the text.
template <class T>
T read_json_text_under(std::string_view text, const ReadContext& context) {
  JsonTextReader reader(text);
  if constexpr (std::is_same_v<T, JsonValue>) {
    // A JSON value is built straight from the text: it cannot fail to decode
    // once read, so the buffered content would only cost a copy.
    T out;
    reader.read_value(out);
    reader.expect_end();
    return out;
  } else {
    Content content = reader.read_value();
    T out{};
    try {
      ValueCodec<T>::read(content, out, context);
    } catch (CodecError& error) {
      reader.locate(error);
      throw;
    }
    reader.expect_end();
    return out;
  }
}

// Reads one value from JSON text (whitespace around it allowed). Every failure
// ends with " at line <l> column <c>".
template <class T>
T read_json_text(std::string_view text) {
  return read_json_text_under<T>(text, ReadContext{ContentSource::Json, true});
}

// Reads one value from JSON text as a reader going through the text in one
// pass words its failures: a positional form longer than its record, at any
// depth, fails with "trailing characters" (stream style for every record
// read, see the declaration options above). Otherwise as read_json_text.
template <class T>
T read_json_text_in_one_pass(std::string_view text) {
  return read_json_text_under<T>(text, ReadContext{ContentSource::Json, true, true});
}

// Writes `value`, a record or an internally tagged union, as the body of a
// tagged event: one object whose first member is `tag_key` with `tag`,
// followed by the value's own members in their order. The untagged form is
// the value written as it is.
template <class W, class T>
void write_tagged(W& w, std::string_view tag_key, std::string_view tag, const T& value) {
  w.begin_object();
  w.key(tag_key);
  w.string(tag);
  ValueCodec<T>::write_members(w, value);
  w.end_object();
}

template <class T>
std::string to_tagged_json_text(std::string_view tag_key, std::string_view tag, const T& value) {
  std::string out;
  JsonTextWriter writer(out);
  write_tagged(writer, tag_key, tag, value);
  return out;
}

// The most bytes of diagnostic text a value of T shows: declared for the
// types of a namespace with QUENLOR_DEBUG_TEXT_LIMIT (found by argument-
// dependent lookup, so lists and maps of those types share it), otherwise
// unlimited.
template <class T>
constexpr std::size_t debug_text_limit_of() {
  if constexpr (requires { quenlor_debug_text_limit(static_cast<const T*>(nullptr)); }) {
    return quenlor_debug_text_limit(static_cast<const T*>(nullptr));
  } else {
    return kNoDebugLimit;
  }
}

// Appends the diagnostic text of `value` to `out`, cut at the type's limit
// with "…".
template <class T>
void write_debug_text(std::string& out, const T& value, DebugStyle style = DebugStyle::Compact) {
  DebugWriter writer(out, style, debug_text_limit_of<T>());
  ValueCodec<T>::debug(writer, value);
  writer.finish();
}

template <class T>
std::string debug_text(const T& value, DebugStyle style = DebugStyle::Compact) {
  std::string out;
  write_debug_text(out, value, style);
  return out;
}

}  // namespace quenlor::codec
