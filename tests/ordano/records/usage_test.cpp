// Token usage and rate limits: counts as i64, optional members written as
// null and read from a missing key alike, positional forms of every
// member, and the plan's catch-all.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ordano/records/usage.h"
#include "record_rows.h"

namespace usage_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// The members stand in the order in which they are written, so the same text serves as input and
// as expected output.
constexpr const char* kUsage =
    R"({"input_tokens":10,"cached_input_tokens":2,"output_tokens":5,"reasoning_output_tokens":1,"total_tokens":15})";

// Both members of the event are optional by key but not by position: {} reads as two nulls, while
// [null] fails with length 1 because the second place is not filled.
TEST(TokenCountEvent, EmptyAndFull) {
  // This text must come back byte for byte, so it spells out the null secondary window and keeps
  // the balance as a string, where "12.50" does not lose its last zero.
  const std::string full = std::string(R"({"info":{"total_token_usage":)") + kUsage + R"(,"last_token_usage":)" +
                           kUsage +
                           R"(,"model_context_window":272000},"rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1700000000},"secondary":null,"credits":{"has_credits":true,"unlimited":false,"balance":"12.50"},"plan_type":"pro"}})";
  // Null is accepted for info itself but not for total_token_usage inside it, which must be a
  // record once info is given.
  check_rows<TokenCountEvent>({
      {"{}", R"({"info":null,"rate_limits":null})"},
      {R"({"info":null,"rate_limits":null,"other":[1]})", R"({"info":null,"rate_limits":null})"},
      {"[null,null]", R"({"info":null,"rate_limits":null})"},
      {"[null]", "error: invalid length 1, expected struct TokenCountEvent with 2 elements"},
      {full.c_str(), full.c_str()},
      {R"({"info":{"total_token_usage":null}})", "error: invalid type: null, expected struct TokenUsage", kSame,
       "error: invalid type: unit value, expected struct TokenUsage"},
  });
  // The tag is written ahead of the event's own members, in the same object.
  EXPECT_EQ(quenlor::codec::to_tagged_json_text("type", TokenCountEvent::event_tag, TokenCountEvent{}),
            R"({"type":"token_count","info":null,"rate_limits":null})");
}

// Counts must be written as integers: 12.0 is refused although it is whole. Negative counts pass,
// and the row with -5 and a total of 0 shows that the total is not checked against its parts.
TEST(TokenUsage, CountsAreI64) {
  // 9223372036854775808 is one more than the largest i64, so it is refused instead of wrapping
  // round. Its BSON cell is nullptr, as BSON's signed 64-bit integer cannot hold the number
  // either.
  check_rows<TokenUsage>({
      {kUsage, kUsage},
      {R"({"input_tokens":12.0,"cached_input_tokens":0,"output_tokens":0,"reasoning_output_tokens":0,"total_tokens":0})",
       "error: invalid type: floating point `12.0`, expected i64"},
      {R"({"input_tokens":-5,"cached_input_tokens":0,"output_tokens":0,"reasoning_output_tokens":0,"total_tokens":0})",
       R"({"input_tokens":-5,"cached_input_tokens":0,"output_tokens":0,"reasoning_output_tokens":0,"total_tokens":0})"},
      {R"({"input_tokens":9223372036854775808,"cached_input_tokens":0,"output_tokens":0,"reasoning_output_tokens":0,"total_tokens":0})",
       "error: invalid value: integer `9223372036854775808`, expected i64", kSame, nullptr},
      {R"({"total_tokens":1,"cached_input_tokens":0,"input_tokens":1,"reasoning_output_tokens":0})",
       "error: missing field `output_tokens`"},
      {"[1,2,3,4]", "error: invalid length 4, expected struct TokenUsage with 5 elements"},
      {"[1,2,3,4,5,6]", "error: invalid length 6, expected 5 elements in sequence",
       "error: invalid length 6, expected fewer elements in array"},
  });
}

TEST(TokenUsageInfo, TheWindowMayBeMissing) {
  const std::string without = std::string(R"({"total_token_usage":)") + kUsage + R"(,"last_token_usage":)" + kUsage + "}";
  // Differs from the input only by the null window, which is written even when the key was
  // missing.
  const std::string written = std::string(R"({"total_token_usage":)") + kUsage + R"(,"last_token_usage":)" + kUsage +
                              R"(,"model_context_window":null})";
  // Without last_token_usage the read fails, since only the window is optional.
  const std::string no_last = std::string(R"({"total_token_usage":)") + kUsage + "}";
  check_rows<TokenUsageInfo>({
      {without.c_str(), written.c_str()},
      {no_last.c_str(), "error: missing field `last_token_usage`"},
  });
}

TEST(RateLimits, WindowsCreditsAndPlans) {
  // An integer is widened to a double and written as 12.0, but a number in quotes is not
  // converted. The other direction is closed: 1.5 is not cut down to a whole number of minutes.
  check_rows<RateLimitWindow>({
      {R"({"used_percent":12})", R"({"used_percent":12.0,"window_minutes":null,"resets_at":null})"},
      {R"({"window_minutes":5})", "error: missing field `used_percent`"},
      {R"({"used_percent":"12"})", "error: invalid type: string \"12\", expected f64"},
      {R"({"used_percent":1,"window_minutes":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
      {R"([1,null,null])", R"({"used_percent":1.0,"window_minutes":null,"resets_at":null})"},
      {R"([1])", "error: invalid length 1, expected struct RateLimitWindow with 3 elements"},
  });
  // No conversion is made between kinds: 1 is not true, and a numeric balance is refused because
  // the member is text.
  check_rows<CreditsSnapshot>({
      {R"({"has_credits":true,"unlimited":false})", R"({"has_credits":true,"unlimited":false,"balance":null})"},
      {R"({"has_credits":1,"unlimited":false})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"has_credits":true,"unlimited":false,"balance":12.5})",
       "error: invalid type: floating point `12.5`, expected a string"},
      {R"({"has_credits":true,"has_credits":true,"unlimited":false})", "error: duplicate field `has_credits`", nullptr,
       nullptr},
  });
  const char* none = R"({"primary":null,"secondary":null,"credits":null,"plan_type":null})";
  // Plan names are matched by exact case, so "Pro" becomes unknown just as "platinum" does, and
  // the name that was read is lost on writing. The catch-all covers names only: a number, a map
  // with two keys or a value other than null under the key is still an error.
  check_rows<RateLimitSnapshot>({
      {"{}", none},
      {"[null,null,null,null]", none},
      {"[null,null,null]", "error: invalid length 3, expected struct RateLimitSnapshot with 4 elements"},
      {R"({"plan_type":"edu"})", R"({"primary":null,"secondary":null,"credits":null,"plan_type":"edu"})"},
      {R"({"plan_type":"enterprise"})", R"({"primary":null,"secondary":null,"credits":null,"plan_type":"enterprise"})"},
      {R"({"plan_type":"Pro"})", R"({"primary":null,"secondary":null,"credits":null,"plan_type":"unknown"})"},
      {R"({"plan_type":"EDU"})", R"({"primary":null,"secondary":null,"credits":null,"plan_type":"unknown"})"},
      {R"({"plan_type":""})", R"({"primary":null,"secondary":null,"credits":null,"plan_type":"unknown"})"},
      {R"({"plan_type":"platinum"})", R"({"primary":null,"secondary":null,"credits":null,"plan_type":"unknown"})"},
      {R"({"plan_type":{"plus":null}})", R"({"primary":null,"secondary":null,"credits":null,"plan_type":"plus"})"},
      {R"({"plan_type":{"plus":1}})", "error: invalid type: integer `1`, expected unit"},
      {R"({"plan_type":{"plus":null,"pro":null}})", "error: invalid value: map, expected map with a single key"},
      {R"({"plan_type":3})", "error: invalid type: integer `3`, expected string or map"},
  });
}

// JSON has no NaN, so it is written as null, and null cannot be read back into the required
// used_percent. A record with a NaN therefore survives a round trip through BSON but not through
// JSON.
TEST(RateLimits, ANanPercentIsNullInJsonAndADoubleInBson) {
  const RateLimitWindow window{std::nan(""), std::nullopt, std::nullopt};
  EXPECT_EQ(quenlor::codec::to_json_text(window), R"({"used_percent":null,"window_minutes":null,"resets_at":null})");
  // NaN compares unequal even to itself, so isnan is used here and not EXPECT_EQ.
  EXPECT_TRUE(std::isnan(quenlor::codec::read_bson<RateLimitWindow>(quenlor::codec::to_bson(window)).used_percent));
  // The written text is 60 characters long, and the error is placed at its end.
  EXPECT_EQ(record_rows::text_failure<RateLimitWindow>(quenlor::codec::to_json_text(window)),
            "invalid type: null, expected f64 at line 1 column 60");
}

}  // namespace usage_test
