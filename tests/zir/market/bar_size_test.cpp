/*
 * Pins down how a bar size is spelled, compared and read from JSON. A size can be written as a
 * named kind such as Minute5 or as a unit with a count such as Minutes(5). The tests hold two
 * rules side by side: equality and hash treat both spellings as one size, while text output keeps
 * the spelling it was given. Tables of cases drive most tests, with a trace naming the case that
 * fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_codecs.h"

namespace zir {
namespace {

using Kind = BarSize::Kind;
using quenlor::codec::CodecError;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;

TEST(BarSize, TextDiagnosticAndJsonForms) {
  struct Case {
    BarSize size;
    const char* text;
    const char* diagnostic;
    const char* json;
  };
  // The pairs matter here: Minute5 and Minutes(5) share the display text "5 mins" but differ in
  // diagnostic and JSON. A count of 1 drops the plural, while 0 keeps it, giving "0 mins".
  const Case cases[] = {
      {Kind::Minute1, "1 min", "Minute1", R"("Minute1")"},
      {Kind::Minute5, "5 mins", "Minute5", R"("Minute5")"},
      {Kind::Minute15, "15 mins", "Minute15", R"("Minute15")"},
      {Kind::Minute30, "30 mins", "Minute30", R"("Minute30")"},
      {BarSize::minutes(1), "1 min", "Minutes(1)", R"({"Minutes":1})"},
      {BarSize::minutes(5), "5 mins", "Minutes(5)", R"({"Minutes":5})"},
      {BarSize::minutes(0), "0 mins", "Minutes(0)", R"({"Minutes":0})"},
      {BarSize::minutes(3), "3 mins", "Minutes(3)", R"({"Minutes":3})"},
      {Kind::Hour1, "1 hour", "Hour1", R"("Hour1")"},
      {Kind::Hour4, "4 hours", "Hour4", R"("Hour4")"},
      {BarSize::hours(1), "1 hour", "Hours(1)", R"({"Hours":1})"},
      {BarSize::hours(2), "2 hours", "Hours(2)", R"({"Hours":2})"},
      {Kind::Daily, "1 day", "Daily", R"("Daily")"},
      {Kind::Weekly, "1W", "Weekly", R"("Weekly")"},
      {Kind::Monthly, "1M", "Monthly", R"("Monthly")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    EXPECT_EQ(c.size.to_string(), c.text);
    EXPECT_EQ(c.size.diagnostic(), c.diagnostic);
    EXPECT_EQ(to_json_text(c.size), c.json);
    const BarSize back = read_json_text<BarSize>(c.json);
    // Kind and count are compared instead of the sizes themselves, because == accepts Minutes(1)
    // for Minute1 and would hide a spelling lost in the round trip.
    EXPECT_EQ(back.kind(), c.size.kind());
    EXPECT_EQ(back.count(), c.size.count());
  }
}

TEST(BarSize, CanonicalEqualityAndHash) {
  struct Case {
    BarSize a;
    BarSize b;
    bool equal;
  };
  // Only a count with a named kind in its own unit is folded into it. Minutes(60) is not Hour1 and
  // Hours(24) is not Daily, although the durations match.
  const Case cases[] = {
      {BarSize::minutes(1), Kind::Minute1, true},   {Kind::Minute5, BarSize::minutes(5), true},
      {BarSize::minutes(15), Kind::Minute15, true}, {BarSize::minutes(30), Kind::Minute30, true},
      {BarSize::hours(1), Kind::Hour1, true},       {BarSize::hours(4), Kind::Hour4, true},
      {BarSize::hours(2), Kind::Hour1, false},      {BarSize::hours(2), Kind::Hour4, false},
      {BarSize::minutes(60), Kind::Hour1, false},   {BarSize::hours(24), Kind::Daily, false},
      {BarSize::minutes(2), BarSize::minutes(3), false}, {BarSize::minutes(7), BarSize::minutes(7), true},
      {Kind::Weekly, Kind::Monthly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.diagnostic() + " vs " + c.b.diagnostic());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    // Hashes are compared for equal pairs only, since unequal sizes may collide.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
  // Counts outside the canonical ones share one hash and are told apart by equality.
  EXPECT_EQ(BarSize::minutes(2).hash(), BarSize::minutes(3).hash());
}

TEST(BarSize, IntradaySizes) {
  // Built from the bare kind, without a count: the answer depends on the unit alone.
  EXPECT_TRUE(BarSize(Kind::Hours).is_intraday());
  EXPECT_FALSE(BarSize(Kind::Daily).is_intraday());
}

TEST(BarSize, ReadingAcceptsTheUnitObjectForm) {
  EXPECT_EQ(read_json_text<BarSize>(R"({"Minute5":null})").kind(), Kind::Minute5);
  EXPECT_EQ(read_json_text<BarSize>(R"( "Daily" )").kind(), Kind::Daily);
}

TEST(BarSize, ReadingErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Counts must fit in eight unsigned bits, so 256 and -1 are both refused, and a unit with a
  // count cannot be given as a bare string. Each column equals the length of the JSON text:
  // {"Minutes":256} has 15 characters and fails at column 15, on the closing brace.
  const Case cases[] = {
      {R"("Minutes")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
      {R"("Hours")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"({"Minutes":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 15"},
      {R"({"Minutes":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 14"},
      {R"({"Hours":1.5})", "invalid type: floating point `1.5`, expected u8 at line 1 column 13"},
      {R"({"Daily":1})", "invalid type: integer `1`, expected unit at line 1 column 11"},
      {R"("daily")",
       "unknown variant `daily`, expected one of `Minute1`, `Minute5`, `Minute15`, `Minute30`, `Minutes`, "
       "`Hour1`, `Hour4`, `Hours`, `Daily`, `Weekly`, `Monthly` at line 1 column 7"},
      {R"({"Minutes":1,"Hours":2})", "invalid value: map, expected map with a single key at line 1 column 23"},
      {"5", "invalid type: integer `5`, expected string or map at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      (void)read_json_text<BarSize>(c.json);
      // Reached only when nothing was thrown. ADD_FAILURE does not return, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const CodecError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

TEST(BarSize, JsonValueKeepsTheSpellingAsGiven) {
  // Goes through the JSON tree rather than the text writer, so both routes are held to the same
  // spelling.
  EXPECT_EQ(quenlor::codec::to_json_value(BarSize::minutes(1)).dump(), R"({"Minutes":1})");
  EXPECT_EQ(quenlor::codec::to_json_value(BarSize(Kind::Minute1)).dump(), R"("Minute1")");
}

}  // namespace
}  // namespace zir
