// BSON documents: element types, what capture accepts (binary data of the
// generic subtype as bytes, other kinds as their extended JSON maps) and
// what it refuses.

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_text_reader.h"
#include "common/codec/path_codec.h"
#include "sample_records.h"

namespace {

using namespace quenlor::codec;
using namespace sample;

// The tests build documents with libbson calls or the codec's own writer, pass them through
// capture_bson, read_bson or read_bson_element, and compare the values or the exact error text.
// The helpers turn a CodecError into a string, so a refusal is compared just like a result; this
// one returns "captured" when nothing was thrown, which then shows up as a mismatch. It and
// binary_read_as also check that the error names BSON as its origin. Each test makes its own
// documents and shares no state with the others.
std::string capture_error(const BsonDocument& document) {
  try {
    capture_bson(document);
    return "captured";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.origin(), ErrorOrigin::Bson);
    return error.message();
  }
}

TEST(BsonCodec, FieldsBecomeTheirElementTypes) {
  const BsonDocument document = to_bson(full_probe());
  struct Expected {
    const char* key;
    bson_type_t type;
  };
  // The rows stand in document order, because the loop below steps the iterator and the table
  // together.
  const Expected expected[] = {
      {"note", BSON_TYPE_UTF8},    {"name", BSON_TYPE_UTF8},     {"count", BSON_TYPE_INT64},
      {"size", BSON_TYPE_DOCUMENT}, {"ratio", BSON_TYPE_DOUBLE}, {"payload", BSON_TYPE_DOCUMENT},
      {"audience", BSON_TYPE_ARRAY}, {"kind", BSON_TYPE_UTF8},
  };
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init(&iter, document.get()));
  for (const Expected& e : expected) {
    // A fresh iterator stands before the first element, so it has to be advanced before its key or
    // type is read.
    ASSERT_TRUE(bson_iter_next(&iter));
    EXPECT_STREQ(bson_iter_key(&iter), e.key);
    EXPECT_EQ(bson_iter_type(&iter), e.type) << e.key;
  }
  // No element may be left over, so a field added to the record needs a row in the table.
  EXPECT_FALSE(bson_iter_next(&iter));
}

TEST(BsonCodec, ThirtyTwoBitIntegersReadAsIntegers) {
  BsonDocument document;
  bson_append_utf8(document.get(), "name", -1, "a", -1);
  bson_append_int32(document.get(), "count", -1, -7);
  bson_t size;
  // Between begin and end the child writes into the parent's buffer, so nothing may be appended to
  // the parent until the child is ended.
  bson_append_document_begin(document.get(), "size", -1, &size);
  bson_append_int32(&size, "width", -1, 2);
  bson_append_double(&size, "height", -1, 0.5);
  bson_append_document_end(document.get(), &size);
  bson_t payload;
  bson_append_array_begin(document.get(), "payload", -1, &payload);
  // libbson does not number array elements; the caller passes the index as the key.
  bson_append_int32(&payload, "0", -1, 5);
  bson_append_int64(&payload, "1", -1, -5);
  bson_append_array_end(document.get(), &payload);

  const Probe probe = read_bson<Probe>(document);
  EXPECT_EQ(probe.count, -7);
  // The width was stored as the 32-bit integer 2 and lands in a floating-point field as 2.0.
  EXPECT_EQ(probe.size, (Size{2.0, 0.5}));
  ASSERT_TRUE(probe.payload.has_value());
  // The type is checked by itself because the dumped text is the same for signed and unsigned: 5
  // was stored as a signed 32-bit integer yet reads as unsigned, while -5 stays signed.
  EXPECT_EQ(probe.payload->at(0).type(), JsonValue::value_t::number_unsigned);
  EXPECT_EQ(probe.payload->at(1).type(), JsonValue::value_t::number_integer);
  EXPECT_EQ(probe.payload->dump(), "[5,-5]");
}

TEST(BsonCodec, RefusesWhatNoRecordHolds) {
  BsonDocument bad_text;
  // libbson stores the byte without checking it, so the refusal comes from the capture.
  bson_append_utf8(bad_text.get(), "t", -1, "\xff", 1);
  EXPECT_EQ(capture_error(bad_text), "invalid UTF-8 in a BSON string");

  // A document that claims an element running past its end.
  BsonDocument truncated;
  bson_append_utf8(truncated.get(), "t", -1, "text", -1);
  std::vector<std::uint8_t> bytes(truncated.data(), truncated.data() + truncated.size());
  // Bytes 0 to 3 hold the document length, 4 the element type, 5 and 6 the key "t" with its NUL,
  // so 7 is the low byte of the string length. It goes from 5 ("text" and its NUL) to 127 in a
  // document of 17 bytes.
  bytes[7] = 0x7f;  // the string's length
  // from_bytes runs outside the try in capture_error, so it has to accept these bytes: the outer
  // length is still right, and only the walk over the elements finds the damage.
  EXPECT_EQ(capture_error(BsonDocument::from_bytes(bytes.data(), bytes.size())), "corrupt BSON document");

  // The prefix agrees with the size, but the length field alone takes four bytes and the smallest
  // document five.
  const std::uint8_t short_frame[] = {3, 0, 0};
  EXPECT_THROW(BsonDocument::from_bytes(short_frame, sizeof short_frame), CodecError);
}

// What the reader refuses is never written: a text or key that is not
// UTF-8 is written, and read back, with U+FFFD for each stray byte.
TEST(BsonCodec, TextThatIsNotUtf8IsWrittenReplaced) {
  BsonDocument document;
  append_bson(document, "t", std::string("a\xff"));
  append_bson(document, "m", std::map<std::string, std::string>{{"k\xfe", "v"}});
  // The bytes ef bf bd are U+FFFD in UTF-8; the valid "a" before the stray byte is kept.
  EXPECT_EQ(read_bson_element<std::string>(document, "t"), "a\xef\xbf\xbd");
  const auto map = read_bson_element<std::map<std::string, std::string>>(document, "m");
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"k\xef\xbf\xbd", "v"}}));
}

// A record whose fields read names, paths and a free JSON value.
struct BinaryFields {
  Role role = Role::User;
  std::filesystem::path path;
  std::optional<JsonValue> payload;

  // The written text follows this field order, not the document's: a role appended after the path
  // still comes out first. A payload that is not set is left out.
  QUENLOR_RECORD(BinaryFields, QUENLOR_FIELD(role, "role"), QUENLOR_FIELD(path, "path"),
                 QUENLOR_FIELD(payload, "payload"))
  bool operator==(const BinaryFields&) const = default;
};

// {<the members of `json`>, <key>: binary data of `subtype` holding `bytes`}.
BsonDocument with_binary(std::string_view json, const char* key, std::string_view bytes,
                         bson_subtype_t subtype = BSON_SUBTYPE_BINARY) {
  BsonDocument document;
  {
    // The inner block ends the sink's life before libbson appends to the same document directly.
    BsonSink sink(document);
    sink.json_value(JsonValue::parse(json));
  }
  // The binary element comes after the members of the JSON text. For a Shape this puts the tag
  // "type" behind "radius", so the reader has to cope with a tag that arrives late.
  bson_append_binary(document.get(), key, -1, subtype, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<std::uint32_t>(bytes.size()));
  return document;
}

// The element under "v", read as a T.
template <class T>
std::string binary_element_as(const BsonDocument& document) {
  // Reads one element instead of the whole document, for a type such as Item whose value may be a
  // bare string and so cannot be a document itself.
  try {
    return to_json_text(read_bson_element<T>(document, "v"));
  } catch (const CodecError& error) {
    return "error: " + error.message();
  }
}

template <class T>
std::string binary_read_as(const BsonDocument& document) {
  try {
    return to_json_text(read_bson<T>(document));
  } catch (const CodecError& error) {
    // A refusal must be reported as a BSON error even when its wording is about the record, such
    // as an unknown variant.
    EXPECT_EQ(error.origin(), ErrorOrigin::Bson);
    return "error: " + error.message();
  }
}

TEST(BsonCodec, GenericBinaryReadsWhereTextIsRead) {
  struct Case {
    std::string got;
    const char* expected;
  };
  // Bytes that are valid UTF-8 pass as a string, a path, a variant name or a tag: c3 a9 comes out
  // as é. Stray bytes are refused as a byte array for a string or path, but a variant name is
  // reported as unknown with the byte replaced.
  const Case cases[] = {
      {binary_read_as<Named>(with_binary("{}", "label", "caf\xc3\xa9")), R"({"label":"café"})"},
      {binary_read_as<Named>(with_binary("{}", "label", "")), R"({"label":""})"},
      {binary_read_as<Named>(with_binary("{}", "label", "\xff")), "error: invalid value: byte array, expected a string"},
      // Only the generic subtype is bytes; a UUID is its extended JSON map.
      {binary_read_as<Named>(with_binary("{}", "label", "0123456789abcdef", BSON_SUBTYPE_UUID)),
       "error: invalid type: map, expected a string"},
      {binary_read_as<Shape>(with_binary(R"({"radius":2})", "type", "circle")), R"({"type":"circle","radius":2.0})"},
      {binary_read_as<Shape>(with_binary(R"({"radius":2})", "type", "Circle")),
       "error: unknown variant `Circle`, expected `circle` or `rect`"},
      // A name that is not UTF-8 is shown with U+FFFD in its place.
      {binary_read_as<Shape>(with_binary(R"({"radius":2})", "type", "circ\xffle")),
       "error: unknown variant `circ\xef\xbf\xbdle`, expected `circle` or `rect`"},
      {binary_read_as<BinaryFields>(with_binary(R"({"path":"/a"})", "role", "assistant")),
       R"({"role":"assistant","path":"/a"})"},
      {binary_read_as<BinaryFields>(with_binary(R"({"path":"/a"})", "role", "Assistant")),
       "error: unknown variant `Assistant`, expected `assistant` or `user`"},
      {binary_read_as<BinaryFields>(with_binary(R"({"role":"user"})", "path", "/tmp/x")),
       R"({"role":"user","path":"/tmp/x"})"},
      {binary_read_as<BinaryFields>(with_binary(R"({"role":"user"})", "path", "/tmp/\xfe")),
       "error: invalid value: byte array, expected path string"},
      // A free JSON value has no form for bytes.
      {binary_read_as<BinaryFields>(with_binary(R"({"role":"user","path":"/a"})", "payload", "p")),
       "error: invalid type: byte array, expected any valid JSON value"},
      {binary_read_as<ProbeOutcome>(with_binary("{}", "Err", "late")), R"({"Err":"late"})"},
      // A union without a tag takes bytes as its text alternative.
      {binary_element_as<Item>(with_binary("{}", "v", "text")), R"("text")"},
  };
  // The reads already ran while the table was built; the loop only compares their strings.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(BsonCodec, OtherElementKindsAreTheirExtendedJsonMaps) {
  BsonDocument document;
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
  bson_append_oid(document.get(), "oid", -1, &oid);
  bson_append_date_time(document.get(), "date", -1, 1700000000123);
  bson_decimal128_t decimal;
  // Decimal128 keeps the trailing zero, so the expected text is "1.50" and not "1.5".
  bson_decimal128_from_string("1.50", &decimal);
  bson_append_decimal128(document.get(), "decimal", -1, &decimal);
  const std::uint8_t uuid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // The same bytes serve twice: all 16 under the UUID subtype, which become a $binary map with
  // subtype 04, and further down the first two under the generic subtype, which stay bytes.
  bson_append_binary(document.get(), "uuid", -1, BSON_SUBTYPE_UUID, uuid, sizeof uuid);
  bson_append_timestamp(document.get(), "timestamp", -1, 7, 3);
  bson_append_regex(document.get(), "regex", -1, "^a", "i");
  bson_append_minkey(document.get(), "min", -1);
  bson_append_binary(document.get(), "bytes", -1, BSON_SUBTYPE_BINARY, uuid, 2);
  Content expected = parse_json_text(
      R"({"oid":{"$oid":"0123456789abcdef01234567"},"date":{"$date":{"$numberLong":"1700000000123"}},)"
      R"("decimal":{"$numberDecimal":"1.50"},"uuid":{"$binary":{"base64":"ASNFZ4mrze8BI0VniavN7w==","subType":"04"}},)"
      R"("timestamp":{"$timestamp":{"t":7,"i":3}},"regex":{"$regularExpression":{"pattern":"^a","options":"i"}},)"
      R"("min":{"$minKey":1},"bytes":null})");
  // JSON text cannot express bytes, so the parsed text holds null as a placeholder that is
  // replaced here. This relies on "bytes" being the last member.
  expected.as_object().back().value = Content::bytes("\x01\x23");
  EXPECT_EQ(capture_bson(document), expected);
}

TEST(BsonCodec, NestingIsLimited) {
  // Build 200 nested documents from the inside out.
  BsonDocument inner;
  for (int depth = 0; depth < 200; ++depth) {
    BsonDocument outer;
    bson_append_document(outer.get(), "a", -1, inner.get());
    // bson_append_document has copied the inner bytes into outer, so inner can be replaced. Each
    // turn adds one level around the rest.
    inner = std::move(outer);
  }
  EXPECT_EQ(capture_error(inner), "recursion limit exceeded");
}

TEST(BsonCodec, KeysBsonCannotHoldFailTheWrite) {
  // The explicit length keeps the NUL inside the key; built from the bare literal, the string
  // would stop at "a".
  std::unordered_map<std::string, std::int64_t> map{{std::string("a\0b", 3), 1}};
  try {
    to_bson(map);
    // Without this line a write that went through would pass the test. BSON keys end at their
    // first NUL, so the key could only be stored cut short.
    FAIL() << "written";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.message(), "BSON cannot hold the element \"a\\0b\"");
  }
}

TEST(BsonCodec, AppendPlacesAValueUnderItsKey) {
  BsonDocument holder;
  append_bson(holder, "shape", Shape{Circle{1.5}});
  append_bson(holder, "count", std::int64_t{4});
  const Content content = capture_bson(holder);
  // Stops the test before the indexing below could reach past the end.
  ASSERT_EQ(content.as_object().size(), 2u);
  EXPECT_EQ(content.as_object()[0].key, "shape");
  EXPECT_EQ(content.as_object()[1].value, Content::i64(4));
}

}  // namespace
