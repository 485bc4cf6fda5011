// Integer fields of other widths than i64: the range of each width is
// checked on reading, from JSON text and from BSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace {

// Takes a record with u8, u32, u64 and i32 fields through JSON text, BSON and JSON values, and
// checks the message when a number does not fit its field. The record lists its fields once for
// the codec, and its defaulted equality serves the BSON and JSON value round trips. read() returns
// the rewritten text or the error message as one string, so a table row can expect either outcome.
struct Widths {
  std::uint8_t small = 0;
  std::uint32_t medium = 0;
  std::uint64_t large = 0;
  std::int32_t signed_medium = 0;

  QUENLOR_RECORD(Widths, QUENLOR_FIELD(small, "small"), QUENLOR_FIELD(medium, "medium"),
                 QUENLOR_FIELD(large, "large"), QUENLOR_FIELD(signed_medium, "signed_medium"))
  bool operator==(const Widths&) const = default;
};

std::string read(std::string_view json) {
  try {
    return quenlor::codec::to_json_text(quenlor::codec::read_json_text<Widths>(json));
  } catch (const quenlor::codec::CodecError& error) {
    return error.what();
  }
}

TEST(IntegerWidths, RangesByWidth) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // The column is that of the closing brace, not of the number: in the second row the four members
  // take 12, 10, 9 and 16 bytes, with three commas and two braces that makes 52.
  const Case cases[] = {
      {R"({"small":255,"medium":4294967295,"large":18446744073709551615,"signed_medium":-2147483648})",
       R"({"small":255,"medium":4294967295,"large":18446744073709551615,"signed_medium":-2147483648})"},
      {R"({"small":256,"medium":0,"large":0,"signed_medium":0})",
       "invalid value: integer `256`, expected u8 at line 1 column 52"},
      {R"({"small":0,"medium":0,"large":-1,"signed_medium":0})",
       "invalid value: integer `-1`, expected u64 at line 1 column 51"},
      {R"({"small":0,"medium":0,"large":0,"signed_medium":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 59"},
      {R"({"small":1.5,"medium":0,"large":0,"signed_medium":0})",
       "invalid type: floating point `1.5`, expected u8 at line 1 column 52"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(IntegerWidths, ThroughBsonAndJsonValues) {
  // 200 is above the signed 8-bit maximum of 127, 70000 needs more than 16 bits, and 1 << 62 is
  // large but still fits BSON's signed 64-bit integer.
  const Widths widths{200, 70000, 1ULL << 62, -5};
  EXPECT_EQ(quenlor::codec::read_bson<Widths>(quenlor::codec::to_bson(widths)), widths);
  EXPECT_EQ(quenlor::codec::read_json_value<Widths>(quenlor::codec::to_json_value(widths)), widths);
  EXPECT_EQ(quenlor::codec::debug_text(widths),
            "Widths { small: 200, medium: 70000, large: 4611686018427387904, signed_medium: -5 }");
}

}  // namespace
