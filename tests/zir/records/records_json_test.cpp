/*
 * Fixes the JSON forms of the parameter, indicator and stop records, down to member order and
 * error text. Two routes are covered: JSON text, and an already parsed JsonValue tree, which must
 * agree on results. Reading and writing a parameter value are not mirror images: the writer names
 * the variant, while the reader infers it from a bare JSON value. Failures surface as CodecError,
 * which the two helpers turn into a string so that a table of cases can compare them.
 */
#include "zir/records/records_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/codec/json_value_codec.h"

namespace zir {
namespace {

using quenlor::codec::CodecError;
using quenlor::codec::JsonValue;
using quenlor::codec::read_json_text;
using quenlor::codec::read_json_value;
using quenlor::codec::to_json_text;

// The reader's message without the " at line L column C" of JSON text.
template <class T>
std::string read_failure(std::string_view text) {
  // When the message holds no position, find gives npos and substr keeps the whole text. A read
  // that succeeds by mistake returns "(no failure)" and so shows up as a mismatch.
  try {
    read_json_text<T>(text);
  } catch (const CodecError& error) {
    const std::string message = error.message();
    return message.substr(0, message.find(" at line "));
  }
  return "(no failure)";
}

// A parsed tree has no lines or columns, so the message is compared whole, with nothing cut off.
template <class T>
std::string value_read_failure(JsonValue value) {
  try {
    read_json_value<T>(std::move(value));
  } catch (const CodecError& error) {
    return error.message();
  }
  return "(no failure)";
}

struct ReadCase {
  const char* json;
  ParamValue expected;
};

// Text is tried as a colour, date or time before it falls back to a string, and "2024-02-30" falls
// back because no such day exists. Dates become seconds at midnight UTC. Times become the digits
// HHMMSS as one number: 09:30:00 gives 9 * 10000 + 30 * 100 = 93000. A number with a fraction or
// exponent stays a Number even when whole, as 1e3 does, and so does 18446744073709551615, which
// does not fit a signed 64-bit integer.
TEST(ParamValueJson, ReaderDecidesTheVariantByTheJsonType) {
  const ReadCase cases[] = {
      {R"("#FF0000")", {ParamValue::Color{"#FF0000"}}},
      {R"("20240115")", {ParamValue::Date{1705276800}}},
      {R"("2024-01-15")", {ParamValue::Date{1705276800}}},
      {R"("093000")", {ParamValue::Time{93000}}},
      {R"("09:30:00")", {ParamValue::Time{93000}}},
      {R"("abc")", {ParamValue::String{"abc"}}},
      {R"("")", {ParamValue::String{""}}},
      {R"("#")", {ParamValue::Color{"#"}}},
      {R"("2024-02-30")", {ParamValue::String{"2024-02-30"}}},
      {"7", {ParamValue::Integer{7}}},
      {"-7", {ParamValue::Integer{-7}}},
      {"7.5", {ParamValue::Number{7.5}}},
      {"1e3", {ParamValue::Number{1000.0}}},
      {"3.0", {ParamValue::Number{3.0}}},
      {"18446744073709551615", {ParamValue::Number{18446744073709551615.0}}},
      {"true", {ParamValue::Boolean{true}}},
      {"false", {ParamValue::Boolean{false}}},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(read_json_text<ParamValue>(c.json), c.expected) << c.json;
}

TEST(ParamValueJson, ReaderRefusesNullArraysAndObjects) {
  EXPECT_EQ(read_failure<ParamValue>("null"), "null values not supported");
  EXPECT_EQ(read_failure<ParamValue>("[1]"), "unsupported value type");
  // This is the very form the writer produces for an Integer, so written parameter values cannot
  // be fed back to this reader.
  EXPECT_EQ(read_failure<ParamValue>(R"({"Integer":20})"), "unsupported value type");
  EXPECT_EQ(value_read_failure<ParamValue>(JsonValue(nullptr)), "null values not supported");
}

TEST(ParamValueJson, WriterUsesOneMemberNamedAfterTheVariant) {
  struct WriteCase {
    ParamValue value;
    const char* expected;
  };
  // JSON has no form for NaN or infinity, so both become null. A whole Number keeps its ".0",
  // which is what tells 20.0 apart from the Integer 20 for whoever reads the output.
  const WriteCase cases[] = {
      {{ParamValue::Integer{20}}, R"({"Integer":20})"},
      {{ParamValue::Number{20.0}}, R"({"Number":20.0})"},
      {{ParamValue::Number{0.25}}, R"({"Number":0.25})"},
      {{ParamValue::Number{std::nan("")}}, R"({"Number":null})"},
      {{ParamValue::Number{std::numeric_limits<double>::infinity()}}, R"({"Number":null})"},
      {{ParamValue::String{"a\"b"}}, R"({"String":"a\"b"})"},
      {{ParamValue::Color{"#00FF00"}}, R"({"Color":"#00FF00"})"},
      {{ParamValue::Boolean{true}}, R"({"Boolean":true})"},
      {{ParamValue::Trigger{false}}, R"({"Trigger":false})"},
      {{ParamValue::Date{1705276800}}, R"({"Date":1705276800})"},
      {{ParamValue::Time{93000}}, R"({"Time":93000})"},
      {{ParamValue::Field{-1}}, R"({"Field":-1})"},
      {{ParamValue::Style{{PlotStyle::Line}}}, R"({"Style":["Line"]})"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(to_json_text(c.value), c.expected) << c.expected;

  // The tree route must also hold a floating-point number, or dumping it would lose the ".0".
  const JsonValue json = quenlor::codec::to_json_value(ParamValue{ParamValue::Number{20.0}});
  EXPECT_TRUE(json.at("Number").is_number_float());
  EXPECT_EQ(json.dump(), R"({"Number":20.0})");
}

TEST(ParamValueJson, StyleSetIsWrittenAsAnArrayOfNames) {
  // The order of names within a style set is not promised, so either order passes.
  const std::string text = to_json_text(ParamValue{ParamValue::Style{{PlotStyle::Line, PlotStyle::Thick}}});
  EXPECT_TRUE(text == R"({"Style":["Line","Thick"]})" || text == R"({"Style":["Thick","Line"]})") << text;
}

// The member name turns an integer into a Field only when it equals "price" in full, ignoring
// case: "pRiCe" qualifies, "price2" does not. The value must be an integer too, so 3.0 under
// "PRICE" remains a Number.
TEST(ParamMapJson, PriceMemberHoldingAnIntegerBecomesAField) {
  const ParamMap map = read_json_text<ParamMap>(R"({"Price":3,"Periods":14,"price2":3})");
  EXPECT_EQ(map.values.at("Price"), ParamValue{ParamValue::Field{3}});
  EXPECT_EQ(map.values.at("Periods"), ParamValue{ParamValue::Integer{14}});
  EXPECT_EQ(map.values.at("price2"), ParamValue{ParamValue::Integer{3}});

  EXPECT_EQ(read_json_text<ParamMap>(R"({"PRICE":3.0})").values.at("PRICE"), ParamValue{ParamValue::Number{3.0}});
  EXPECT_EQ(read_json_text<ParamMap>(R"({"pRiCe":2})").values.at("pRiCe"), ParamValue{ParamValue::Field{2}});
}

TEST(ParamMapJson, LaterDuplicateWinsAndAnyFailureFailsTheWholeMap) {
  EXPECT_EQ(read_json_text<ParamMap>(R"({"P":1,"P":2})").values.at("P"), ParamValue{ParamValue::Integer{2}});
  // P has been read without trouble by the time Q fails, yet no partial map comes back.
  EXPECT_EQ(read_failure<ParamMap>(R"({"P":1,"Q":null})"), "null values not supported");
  EXPECT_EQ(read_failure<ParamMap>("[1,2]"), "invalid type: sequence, expected a map of parameter key-value pairs");
  EXPECT_EQ(read_failure<ParamMap>("5"), "invalid type: integer `5`, expected a map of parameter key-value pairs");
}

TEST(ParamConfigJson, WritesEveryMemberInDeclaredOrderWithNullForAbsentOnes) {
  struct Case {
    ParamConfig config;
    const char* expected;
  };
  // Absent optionals are written as null, not left out, so a consumer finds the same four members
  // in each config.
  const Case cases[] = {
      {{"Periods", {ParamType::Integer{1, 200, 1, 14}}, std::nullopt, std::nullopt},
       R"({"name":"Periods","param_type":{"Integer":{"min":1,"max":200,"step":1,"default":14}},"description":null,"section":null})"},
      {{"Factor", {ParamType::Number{0.5, 3.0, 0.5, 2.0}}, "help", "Bands"},
       R"({"name":"Factor","param_type":{"Number":{"min":0.5,"max":3.0,"step":0.5,"default":2.0}},"description":"help","section":"Bands"})"},
      {{"T", {ParamType::Toggle{{"Off", "On"}, 1}}, std::nullopt, std::nullopt},
       R"({"name":"T","param_type":{"Toggle":{"values":["Off","On"],"default":1}},"description":null,"section":null})"},
      {{"L", {ParamType::List{{"a", "b"}, 0}}, std::nullopt, std::nullopt},
       R"({"name":"L","param_type":{"List":{"values":["a","b"],"default":0}},"description":null,"section":null})"},
      {{"D", {ParamType::Date{"2024-01-31", 2}}, std::nullopt, std::nullopt},
       R"({"name":"D","param_type":{"Date":{"default":"2024-01-31","format":2}},"description":null,"section":null})"},
      {{"G", {ParamType::Trigger{"Go"}}, std::nullopt, std::nullopt},
       R"({"name":"G","param_type":{"Trigger":{"button_text":"Go"}},"description":null,"section":null})"},
      {{"S", {ParamType::Style{{PlotStyle::Dots}, 8}}, std::nullopt, std::nullopt},
       R"({"name":"S","param_type":{"Style":{"default":["Dots"],"mask":8}},"description":null,"section":null})"},
      {{"F", {ParamType::Field{3}}, std::nullopt, std::nullopt},
       R"({"name":"F","param_type":{"Field":{"default":3}},"description":null,"section":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_json_text(c.config), c.expected);
    // Comparing the dump with the same text requires the tree to keep insertion order; sorted keys
    // would put "description" before "name".
    EXPECT_EQ(quenlor::codec::to_json_value(c.config).dump(), c.expected);
  }
}

TEST(IndicatorInstanceJson, ObjectAndArrayFormsReadAlike) {
  const IndicatorInstance expected{"RSI1", "pane-0", ParamMap{{{"Periods", ParamValue{ParamValue::Integer{14}}}}}};
  // Members of the object form are matched by name, so their order is free and the unknown "x"
  // below is skipped. The array form is positional: id, instance key, params.
  EXPECT_EQ(read_json_text<IndicatorInstance>(R"({"params":{"Periods":14},"instanceKey":"pane-0","id":"RSI1"})"),
            expected);
  EXPECT_EQ(read_json_text<IndicatorInstance>(R"(["RSI1","pane-0",{"Periods":14}])"), expected);
  EXPECT_EQ(read_json_text<IndicatorInstance>(R"({"id":"RSI1","instanceKey":"pane-0","params":{"Periods":14},"x":1})"),
            expected);
  EXPECT_EQ(read_json_value<IndicatorInstance>(JsonValue::parse(R"(["RSI1","pane-0",{"Periods":14}])")), expected);
}

TEST(IndicatorInstanceJson, FailuresUseTheReaderMessages) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Missing members are reported in declared order: an object with only `params` lacks two, and
  // the message names `id`. A failure inside the params map comes through with its own text and no
  // added context.
  const Case cases[] = {
      {R"({"id":"RSI1","instanceKey":"k"})", "missing field `params`"},
      {R"({"params":{}})", "missing field `id`"},
      {R"({"id":"RSI1","params":{}})", "missing field `instanceKey`"},
      {R"({"id":"A","id":"B","instanceKey":"k","params":{}})", "duplicate field `id`"},
      {R"({"id":5,"instanceKey":"k","params":{}})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"A","instanceKey":"k","params":[]})",
       "invalid type: sequence, expected a map of parameter key-value pairs"},
      {R"({"id":"A","instanceKey":"k","params":{"P":null}})", "null values not supported"},
      {R"(["RSI1","k"])", "invalid length 2, expected struct IndicatorInstance with 3 elements"},
      {"5", "invalid type: integer `5`, expected struct IndicatorInstance"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_failure<IndicatorInstance>(c.json), c.expected) << c.json;
  // The tree reader sees the whole array at once, so it reports the full length, 4, against the
  // three elements it takes.
  EXPECT_EQ(value_read_failure<IndicatorInstance>(JsonValue::parse(R"(["RSI1","k",{},1])")),
            "invalid length 4, expected fewer elements in array");
}

TEST(StopJson, TypesAndModesAreBareVariantNames) {
  EXPECT_EQ(to_json_text(StopMode::StopModePercent), R"("StopModePercent")");
  EXPECT_EQ(to_json_text(StopType::StopTypeNBar), R"("StopTypeNBar")");
  EXPECT_EQ(read_json_text<StopMode>(R"("StopModePercent")"), StopMode::StopModePercent);
  // A variant may also be given as an object whose one member is the variant name with null as its
  // content; the writer uses the bare string.
  EXPECT_EQ(read_json_text<StopType>(R"({"StopTypeTrailing":null})"), StopType::StopTypeTrailing);
  // Names are matched with case, and the message lists the accepted ones in declared order.
  EXPECT_EQ(read_failure<StopMode>(R"("stopmodepercent")"),
            "unknown variant `stopmodepercent`, expected one of `StopModeDisable`, `StopModePercent`, "
            "`StopModeBars`, `StopModePoint`, `StopModeRisk`");
  EXPECT_EQ(read_failure<StopType>(R"("Loss")"),
            "unknown variant `Loss`, expected one of `StopTypeLoss`, `StopTypeProfit`, `StopTypeTrailing`, "
            "`StopTypeNBar`");
}

TEST(StopJson, StopSpecObjectAndArray) {
  const StopSpec spec{StopType::StopTypeTrailing, StopMode::StopModePoint, 1.5, true};
  EXPECT_EQ(to_json_text(spec),
            R"({"stop_type":"StopTypeTrailing","mode":"StopModePoint","amount":1.5,"volatile":true})");
  // Unlike parameter values, a stop spec does survive writing and reading back.
  EXPECT_EQ(read_json_text<StopSpec>(to_json_text(spec)), spec);
  EXPECT_EQ(read_json_text<StopSpec>(R"(["StopTypeTrailing","StopModePoint",1.5,true])"), spec);
  EXPECT_EQ(read_json_text<StopSpec>(
                R"({"volatile":true,"note":1,"amount":1.5,"mode":"StopModePoint","stop_type":"StopTypeTrailing"})"),
            spec);
  // The amount is written as the integer 1 and raises no complaint; the failure is about the
  // member that is absent.
  EXPECT_EQ(read_failure<StopSpec>(R"({"stop_type":"StopTypeLoss","mode":"StopModePoint","amount":1})"),
            "missing field `volatile`");
  EXPECT_EQ(read_failure<StopSpec>(R"(["StopTypeLoss","StopModePoint",1])"),
            "invalid length 3, expected struct StopSpec with 4 elements");
}

}  // namespace
}  // namespace zir
