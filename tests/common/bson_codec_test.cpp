// BSON documents: element types, what capture accepts and what it refuses.

#include <gtest/gtest.h>

#include <bson/bson.h>

#include "sample_records.h"

namespace {

using namespace quenlor::codec;
using namespace sample;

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
  const Expected expected[] = {
      {"note", BSON_TYPE_UTF8},    {"name", BSON_TYPE_UTF8},     {"count", BSON_TYPE_INT64},
      {"size", BSON_TYPE_DOCUMENT}, {"ratio", BSON_TYPE_DOUBLE}, {"payload", BSON_TYPE_DOCUMENT},
      {"audience", BSON_TYPE_ARRAY}, {"kind", BSON_TYPE_UTF8},
  };
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init(&iter, document.get()));
  for (const Expected& e : expected) {
    ASSERT_TRUE(bson_iter_next(&iter));
    EXPECT_STREQ(bson_iter_key(&iter), e.key);
    EXPECT_EQ(bson_iter_type(&iter), e.type) << e.key;
  }
  EXPECT_FALSE(bson_iter_next(&iter));
}

TEST(BsonCodec, ThirtyTwoBitIntegersReadAsIntegers) {
  BsonDocument document;
  bson_append_utf8(document.get(), "name", -1, "a", -1);
  bson_append_int32(document.get(), "count", -1, -7);
  bson_t size;
  bson_append_document_begin(document.get(), "size", -1, &size);
  bson_append_int32(&size, "width", -1, 2);
  bson_append_double(&size, "height", -1, 0.5);
  bson_append_document_end(document.get(), &size);
  bson_t payload;
  bson_append_array_begin(document.get(), "payload", -1, &payload);
  bson_append_int32(&payload, "0", -1, 5);
  bson_append_int64(&payload, "1", -1, -5);
  bson_append_array_end(document.get(), &payload);

  const Probe probe = read_bson<Probe>(document);
  EXPECT_EQ(probe.count, -7);
  EXPECT_EQ(probe.size, (Size{2.0, 0.5}));
  ASSERT_TRUE(probe.payload.has_value());
  EXPECT_EQ(probe.payload->at(0).type(), JsonValue::value_t::number_unsigned);
  EXPECT_EQ(probe.payload->at(1).type(), JsonValue::value_t::number_integer);
  EXPECT_EQ(probe.payload->dump(), "[5,-5]");
}

TEST(BsonCodec, RefusesWhatNoRecordHolds) {
  BsonDocument with_oid;
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
  bson_append_oid(with_oid.get(), "id", -1, &oid);
  EXPECT_EQ(capture_error(with_oid), "unsupported BSON element type 0x07");

  BsonDocument bad_text;
  bson_append_utf8(bad_text.get(), "t", -1, "\xff", 1);
  EXPECT_EQ(capture_error(bad_text), "invalid UTF-8 in a BSON string");

  // A document that claims an element running past its end.
  BsonDocument truncated;
  bson_append_utf8(truncated.get(), "t", -1, "text", -1);
  std::vector<std::uint8_t> bytes(truncated.data(), truncated.data() + truncated.size());
  bytes[7] = 0x7f;  // the string's length
  EXPECT_EQ(capture_error(BsonDocument::from_bytes(bytes.data(), bytes.size())), "corrupt BSON document");

  const std::uint8_t short_frame[] = {3, 0, 0};
  EXPECT_THROW(BsonDocument::from_bytes(short_frame, sizeof short_frame), CodecError);
}

TEST(BsonCodec, NestingIsLimited) {
  // Build 200 nested documents from the inside out.
  BsonDocument inner;
  for (int depth = 0; depth < 200; ++depth) {
    BsonDocument outer;
    bson_append_document(outer.get(), "a", -1, inner.get());
    inner = std::move(outer);
  }
  EXPECT_EQ(capture_error(inner), "recursion limit exceeded");
}

TEST(BsonCodec, KeysBsonCannotHoldFailTheWrite) {
  std::unordered_map<std::string, std::int64_t> map{{std::string("a\0b", 3), 1}};
  try {
    to_bson(map);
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
  ASSERT_EQ(content.as_object().size(), 2u);
  EXPECT_EQ(content.as_object()[0].key, "shape");
  EXPECT_EQ(content.as_object()[1].value, Content::i64(4));
}

}  // namespace
