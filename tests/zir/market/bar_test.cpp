/*
 * Checks how a bar and its timestamp travel through JSON and BSON, and the RFC 3339 formatting and
 * parsing underneath. Bars are written as an object with fixed member order, but read from an
 * object in other orders or from an array by position. Timestamps are nanosecond counts from 1970,
 * which limits them to the years 1677 to 2262; the last tests work at those edges and with
 * malformed times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/codec/bson_codec.h"
#include "zir/market/market_codecs.h"

namespace zir {
namespace {

using quenlor::codec::CodecError;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;

// Turns a read into a comparable string: the decoder's message, or "accepted" when nothing is
// thrown, so an unexpected success shows up as a plain mismatch. Exceptions other than CodecError
// pass through and fail the test.
std::string read_bar_error(const char* json) {
  try {
    (void)read_json_text<Bar>(json);
  } catch (const CodecError& error) {
    return error.message();
  }
  return "accepted";
}

TEST(BarJson, WritesMembersInOrderWithUtcTime) {
  const Bar bar{1.0, 2.0, 0.5, 1.5, 100, make_utc(2024, 3, 1, 14, 30)};
  EXPECT_EQ(to_json_text(bar), R"({"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":100,"t":"2024-03-01T14:30:00Z"})");
  EXPECT_EQ(read_json_text<Bar>(to_json_text(bar)), bar);
}

// Fractions are written in groups of three digits, as many as the value needs: none for 0, three
// for 750'000'000, six for 123'456'000 and nine for a single nanosecond.
TEST(BarJson, TimeFractionUsesTheFewestExactDigits) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  };
  const Case cases[] = {{0, "2024-03-01T14:30:00Z"},
                        {750'000'000, "2024-03-01T14:30:00.750Z"},
                        {123'456'000, "2024-03-01T14:30:00.123456Z"},
                        {1, "2024-03-01T14:30:00.000000001Z"}};
  for (const Case& c : cases) {
    const UtcDateTime t = make_utc(2024, 3, 1, 14, 30, 0, c.nanos);
    EXPECT_EQ(format_rfc3339_utc(t), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), t);
  }
  // This instant is half a second before 1970, so its count is negative. The seconds must round
  // down to -1 and the fraction count forward from there, giving 59.500; rounding toward zero
  // would name the wrong second.
  EXPECT_EQ(format_rfc3339_utc(make_utc(1969, 12, 31, 23, 59, 59, 500'000'000)), "1969-12-31T23:59:59.500Z");
}

// JSON has no NaN or infinity, so all three prices become null and the sign of an infinity is
// lost. The fields are checked one by one because NaN is unequal even to itself, which would make
// a comparison of whole bars fail.
TEST(BarJson, PricesThatAreNotFiniteReadBackAsNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const Bar bar{std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1.5, 7, make_utc(2024, 1, 2)};
  const std::string json = to_json_text(bar);
  EXPECT_EQ(json, R"({"o":null,"h":null,"l":null,"c":1.5,"v":7,"t":"2024-01-02T00:00:00Z"})");
  const Bar back = read_json_text<Bar>(json);
  EXPECT_TRUE(std::isnan(back.o));
  EXPECT_TRUE(std::isnan(back.h));
  EXPECT_TRUE(std::isnan(back.l));
  EXPECT_EQ(back.c, 1.5);
  EXPECT_EQ(back.v, 7);
  EXPECT_EQ(back.t, bar.t);
  // BSON keeps the values themselves.
  const Bar from_bson = quenlor::codec::read_bson<Bar>(quenlor::codec::to_bson(bar));
  EXPECT_EQ(from_bson.h, inf);
  EXPECT_EQ(from_bson.l, -inf);
}

// Member order is free, unknown members are skipped, and integers are accepted as prices. Offsets
// are converted to UTC: 09:30 at -05:00 and 20:00 at +05:30 are both 14:30Z.
TEST(BarJson, AcceptedForms) {
  const Bar expected{1.0, 2.0, 0.5, 1.5, 100, make_utc(2024, 3, 1, 14, 30)};
  EXPECT_EQ(read_json_text<Bar>(
                R"({"t":"2024-03-01T14:30:00Z","v":100,"c":1.5,"l":0.5,"h":2.0,"o":1.0,"extra":[1]})"),
            expected);
  EXPECT_EQ(read_json_text<Bar>(R"([1.0,2.0,0.5,1.5,100,"2024-03-01T14:30:00Z"])"), expected);
  EXPECT_EQ(read_json_text<Bar>(R"([1,2,0.5,1.5,100,"2024-03-01T09:30:00-05:00"])"), expected);
  EXPECT_EQ(read_json_text<Bar>(R"([1,2,0.5,1.5,100,"2024-03-01T20:00:00+05:30"])"), expected);
}

TEST(BarJson, ReadingErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The volume is strict where prices are lenient: 1.5 is refused, not truncated. Quoted numbers,
  // missing members and repeated members are errors too.
  const Case cases[] = {
      {R"([1.0,2.0,0.5,1.5,100])", "invalid length 5, expected struct Bar with 6 elements"},
      {R"([1.0,2.0,0.5,1.5,100,"2024-03-01T14:30:00Z",1])",
       "invalid length 7, expected 6 elements in sequence"},
      {R"({"o":1,"h":1,"l":1,"c":1,"t":"2024-03-01T14:30:00Z"})", "missing field `v`"},
      {R"({"o":1,"o":1,"h":1,"l":1,"c":1,"v":1,"t":"2024-03-01T14:30:00Z"})",
       "duplicate field `o`"},
      {R"({"o":"1","h":1,"l":1,"c":1,"v":1,"t":"2024-03-01T14:30:00Z"})",
       "invalid type: string \"1\", expected f64"},
      {R"({"o":1,"h":1,"l":1,"c":1,"v":1.5,"t":"2024-03-01T14:30:00Z"})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"o":1,"h":1,"l":1,"c":1,"v":1,"t":"2024-03-01 14:30"})",
       "invalid value: string \"2024-03-01 14:30\", expected an RFC 3339 date-time"},
      {R"({"o":1,"h":1,"l":1,"c":1,"v":1,"t":5})",
       "invalid type: integer `5`, expected an RFC 3339 date-time"},
      {R"("bar")", "invalid type: string \"bar\", expected struct Bar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Decoding errors are placed at the end of the value read.
    EXPECT_EQ(read_bar_error(c.json), std::string(c.message) + " at line 1 column " + std::to_string(std::strlen(c.json)));
  }
}

TEST(Rfc3339, TheEarliestAndLatestInstantsFormatAndReadBack) {
  // The first day of the span starts before the earliest instant: the day's
  // start is not itself an instant, and must not be needed to name the time.
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // The first case is the earliest whole second that fits. The next two straddle the first
  // midnight in range, -106751 days of 86400 seconds; the midnight before it, -9'223'372'800, lies
  // below the minimum.
  const Case cases[] = {{-9'223'372'036, "1677-09-21T00:12:44Z"},
                        {-9'223'286'401, "1677-09-21T23:59:59Z"},
                        {-9'223'286'400, "1677-09-22T00:00:00Z"},
                        {9'223'372'035, "2262-04-11T23:47:15Z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<UtcDateTime> time = utc_from_unix_seconds(c.seconds);
    // Must be an ASSERT, since the optional is dereferenced next.
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(format_rfc3339_utc(*time), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), time);
  }
  const UtcDateTime earliest = UtcDateTime::min();
  // The minimum is -9'223'372'036.854775808 seconds, so it rounds down to second 43 with
  // .145224192 left over.
  EXPECT_EQ(format_rfc3339_utc(earliest), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(format_rfc3339_utc(UtcDateTime::max()), "2262-04-11T23:47:16.854775807Z");
}

TEST(Rfc3339, RejectsImpossibleTimes) {
  // Each text breaks one rule: February 30, hour 24, no offset, a point without digits, ten
  // fraction digits, an offset without a colon, and a year beyond the nanosecond range.
  for (const char* text : {"2024-02-30T00:00:00Z", "2024-03-01T24:00:00Z", "2024-03-01T14:30:00",
                           "2024-03-01T14:30:00.Z", "2024-03-01T14:30:00.1234567890Z", "2024-03-01T14:30:00+0500",
                           "3000-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339(text).has_value());
  }
}

}  // namespace
}  // namespace zir
