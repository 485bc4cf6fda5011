// Unsigned 64-bit integers and sorted name maps as record fields.

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace {

using namespace quenlor::codec;

// One small record with a count and a map of doubles covers number range checks and key ordering.
// Successful reads are compared as values, while failures go through read_error, which turns the
// exception into its message. Those messages include line and column, so changing an input's
// length also changes the expected text.
struct Tally {
  std::uint64_t count = 0;
  std::map<std::string, double> terms;

  QUENLOR_RECORD(Tally, QUENLOR_FIELD(count, "count"), QUENLOR_FIELD(terms, "terms"))
  bool operator==(const Tally&) const = default;
};

// Gives "no error" when the text is accepted, so an unexpected success shows up as a mismatch.
std::string read_error(std::string_view json) {
  try {
    read_json_text<Tally>(json);
  } catch (const CodecError& error) {
    return error.message();
  }
  return "no error";
}

TEST(UnsignedField, ReadsEveryNonNegativeInteger) {
  EXPECT_EQ(read_json_text<Tally>(R"({"count":0,"terms":{}})").count, 0u);
  EXPECT_EQ(read_json_text<Tally>(R"({"count":18446744073709551615,"terms":{}})").count,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_json_value<Tally>(JsonValue::parse(R"({"count":7,"terms":{}})")).count, 7u);
}

// A negative is the right kind but out of range, hence invalid value, while 5.0 is a wrong type
// even though it is whole. The columns point at the record's closing brace, 23 or 24 by input
// length.
TEST(UnsignedField, RefusesNegativesFloatsAndOtherKinds) {
  EXPECT_EQ(read_error(R"({"count":-1,"terms":{}})"), "invalid value: integer `-1`, expected u64 at line 1 column 23");
  EXPECT_EQ(read_error(R"({"count":5.0,"terms":{}})"),
            "invalid type: floating point `5.0`, expected u64 at line 1 column 24");
  EXPECT_EQ(read_error(R"({"count":"5","terms":{}})"), "invalid type: string \"5\", expected u64 at line 1 column 24");
}

TEST(UnsignedField, RoundTripsThroughBsonWithinTheSignedRange) {
  const Tally tally{1234567890123, {{"b", 1.5}}};
  EXPECT_EQ(read_bson<Tally>(to_bson(tally)), tally);
  // BSON holds signed integers only.
  EXPECT_THROW(to_bson(Tally{std::numeric_limits<std::uint64_t>::max(), {}}), CodecError);
}

// Capitals sort before lower case in byte order, so Zeta comes first. The negative zero keeps its
// sign.
TEST(SortedNameMap, WritesNamesInAscendingByteOrder) {
  const Tally tally{3, {{"walk_forward", 0.25}, {"Zeta", 1.0}, {"cost", -0.0}, {"cv", 0.5}}};
  EXPECT_EQ(to_json_text(tally), R"({"count":3,"terms":{"Zeta":1.0,"cost":-0.0,"cv":0.5,"walk_forward":0.25}})");
  EXPECT_EQ(to_json_value(tally).dump(),
            R"({"count":3,"terms":{"Zeta":1.0,"cost":-0.0,"cv":0.5,"walk_forward":0.25}})");
}

// The repeated b ends as 3, the later value.
TEST(SortedNameMap, ReadsAnyOrderAndKeepsTheLaterOfARepeatedName) {
  const Tally tally = read_json_text<Tally>(R"({"count":1,"terms":{"b":2,"a":1,"b":3}})");
  EXPECT_EQ(tally.terms, (std::map<std::string, double>{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(read_error(R"({"count":1,"terms":[]})"), "invalid type: sequence, expected a map at line 1 column 22");
}

}  // namespace
