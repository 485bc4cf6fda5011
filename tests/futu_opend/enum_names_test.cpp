// The enumeration names of published JSON.
#include <gtest/gtest.h>

#include "common/codec/json_value_codec.h"
#include "futulink/enum_names.h"

namespace {

using quenlor::codec::JsonValue;
using futulink::normalize_futu_enums_in_json;

// The result is compared as text, so the order of members counts as well as their values. Added
// _id members are expected at the end of their object.
std::string named(const char* json) {
  JsonValue value = JsonValue::parse(json);
  normalize_futu_enums_in_json(value);
  return value.dump();
}

// The tables have gaps: 2 has a market name and 3 has none. A code without a name gives an empty
// result, whereas 0 is a real entry named "UNKNOWN".
TEST(EnumNames, Tables) {
  EXPECT_EQ(futulink::qot_market_code(0), "UNKNOWN");
  EXPECT_EQ(futulink::qot_market_code(2), "HK");
  EXPECT_EQ(futulink::qot_market_code(81), "FX");
  EXPECT_FALSE(futulink::qot_market_code(3));
  EXPECT_EQ(futulink::security_type_name(9), "PlateSet");
  EXPECT_FALSE(futulink::security_type_name(11));
  EXPECT_EQ(futulink::exch_type_name(18), "JP_OSE");
  EXPECT_FALSE(futulink::exch_type_name(-1));
  EXPECT_EQ(futulink::option_type_name(2), "put");
}

// A known number is replaced by its name and kept in a new _id member. Market is rewritten only
// beside a code that is a string. Numeric strings count even with spaces or a plus sign, but 3.0,
// "3a" and a value too large do not. An _id member that already exists keeps its value, so 5 stays
// although exch_type was 1.
TEST(EnumNames, RewritesAsThePartsSay) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"market":1,"code":"00700"})", R"({"market":"HK","code":"00700","market_id":1})"},
      {R"({"market":11})", R"({"market":11})"},
      {R"({"market":11,"code":5})", R"({"market":11,"code":5})"},
      {R"({"market":3,"code":"X"})", R"({"market":3,"code":"X"})"},
      {R"({"sec_type":"3"})", R"({"sec_type":"Eqty","sec_type_id":3})"},
      {R"({"sec_type":"  3 "})", R"({"sec_type":"Eqty","sec_type_id":3})"},
      {R"({"sec_type":"+3"})", R"({"sec_type":"Eqty","sec_type_id":3})"},
      {R"({"sec_type":"3a"})", R"({"sec_type":"3a"})"},
      {R"({"sec_type":""})", R"({"sec_type":""})"},
      {R"({"sec_type":"-"})", R"({"sec_type":"-"})"},
      {R"({"sec_type":"99999999999"})", R"({"sec_type":"99999999999"})"},
      {R"({"sec_type":3.0})", R"({"sec_type":3.0})"},
      {R"({"sec_type":99})", R"({"sec_type":99})"},
      {R"({"option_type":-1})", R"({"option_type":-1})"},
      {R"({"exch_type":null})", R"({"exch_type":null})"},
      {R"({"exch_type_id":5,"exch_type":1})", R"({"exch_type_id":5,"exch_type":"HK_MainBoard"})"},
      {R"({"sec_type":"Eqty"})", R"({"sec_type":"Eqty"})"},
      {R"({"trd_market":1,"sec_market":1,"Market":1,"code":"x"})", R"({"trd_market":1,"sec_market":1,"Market":1,"code":"x"})"},
      {R"([{"a":[{"security":{"market":1,"code":"1"}}]},{"option_type":1}])",
       R"([{"a":[{"security":{"market":"HK","code":"1","market_id":1}}]},{"option_type":"call","option_type_id":1}])"},
      {R"({"security":{"market":0,"code":""},"sec_type":3,"exch_type":null})",
       R"({"security":{"market":"UNKNOWN","code":"","market_id":0},"sec_type":"Eqty","exch_type":null,"sec_type_id":3})"},
      {R"({"sec_type":3,"exch_type":1})", R"({"sec_type":"Eqty","exch_type":"HK_MainBoard","sec_type_id":3,"exch_type_id":1})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(named(in), out) << in;
}

// After the first pass the members hold names, which are not numbers, so the second pass finds
// nothing to rewrite and leaves the _id members alone.
TEST(EnumNames, TwiceIsOnce) {
  JsonValue value = JsonValue::parse(R"({"market":1,"code":"1","sec_type":3,"list":[{"exch_type":"4"}]})");
  normalize_futu_enums_in_json(value);
  const std::string once = value.dump();
  normalize_futu_enums_in_json(value);
  EXPECT_EQ(value.dump(), once);
}

// Called directly, the rewrite applies to market 41 even though code is the number 7, which the
// walk over a whole document would have skipped.
TEST(EnumNames, OneMemberAtATime) {
  JsonValue object = JsonValue::parse(R"({"market":41,"code":7})");
  futulink::rewrite_enum_field_in_place(object, "market", futulink::qot_market_code);
  EXPECT_EQ(object.dump(), R"({"market":"JP","code":7,"market_id":41})") << "the code condition is the walk's";
  futulink::rewrite_enum_field_in_place(object, "missing", futulink::qot_market_code);
  // The three members are market, code and the added market_id. A missing member is neither
  // created nor given an _id.
  EXPECT_EQ(object.size(), 3u);
}

}  // namespace
