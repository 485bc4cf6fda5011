/*
 * Checks how the IB and Futu contract records are read from JSON and written back. Accepted input
 * is compared as whole records and as exact dumped text, so key order and filled-in defaults count
 * too. Refused input goes through one helper that turns the codec's exception into its message.
 * The two records differ in strictness: the IB one needs all nine elements when given as an array,
 * while the Futu one fills in a short array.
 */
#include "app/financial/contracts.h"

#include <gtest/gtest.h>

#include <string>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace {

using namespace quenlor::app::financial;
using quenlor::codec::JsonValue;

// Gives the codec's message, or an empty string when the text was read without error, so the same
// helper can also prove acceptance.
template <class T>
std::string read_error(const char* text) {
  try {
    (void)quenlor::codec::read_json_text<T>(text);
  } catch (const quenlor::codec::CodecError& e) {
    return e.message();
  }
  return "";
}

// The smallest object the reader accepts; the refusal table shows that dropping currency from it
// is an error.
const char* kFourKeys = R"({"conId":1,"currency":"USD","secType":"STK","symbol":"AAPL"})";

TEST(IbContractInfo, ReadsFourKeysAndWritesAllNineInOrder) {
  const auto info = quenlor::codec::read_json_value<IbContractInfo>(JsonValue::parse(kFourKeys));
  EXPECT_TRUE(info.derivative_sec_types.empty());
  EXPECT_EQ(info.description, "");
  EXPECT_EQ(quenlor::codec::to_json_value(info).dump(),
            R"({"conId":1,"currency":"USD","derivativeSecTypes":[],"description":"","issuerId":"",)"
            R"("primaryExchange":"","exchange":"","secType":"STK","symbol":"AAPL"})");
  auto extra = JsonValue::parse(kFourKeys);
  // An unknown key is skipped whatever its value, here an array, and the record comes out equal to
  // the one read without it.
  extra["unknown"] = {1, 2};
  EXPECT_EQ(quenlor::codec::read_json_value<IbContractInfo>(std::move(extra)), info);
}

TEST(IbContractInfo, RefusesWhatIsNotStrictlyItsShape) {
  struct Case {
    const char* text;
    const char* error;  // a part of the message
  };
  // A key that may be left out may still not be null, as description shows. Numbers are not
  // converted from text or from fractions, and arrays of eight or ten elements both miss the
  // required nine.
  const Case cases[] = {
      {R"({"conId":1,"secType":"STK","symbol":"AAPL"})", "missing field `currency`"},
      {R"({"conId":"1","currency":"USD","secType":"STK","symbol":"AAPL"})", "invalid type"},
      {R"({"conId":1.5,"currency":"USD","secType":"STK","symbol":"AAPL"})", "invalid type"},
      {R"({"conId":1,"currency":"USD","description":null,"secType":"STK","symbol":"AAPL"})", "invalid type"},
      {R"({"conId":1,"currency":"USD","currency":"HKD","secType":"STK","symbol":"AAPL"})", "duplicate field"},
      {R"([1,"USD",[],"","","","SMART","STK"])", "invalid length 8, expected struct IbContractInfo with 9 elements"},
      {R"([1,"USD",[],"","","","SMART","STK","AAPL","x"])", "invalid length"},
      {R"("AAPL")", "struct IbContractInfo"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(read_error<IbContractInfo>(c.text).find(c.error), std::string::npos)
        << c.text << " -> " << read_error<IbContractInfo>(c.text);
  }
  // The same array with exactly nine elements is accepted, which pins the length limit from the
  // other side.
  EXPECT_EQ(read_error<IbContractInfo>(R"([1,"USD",[],"","","","SMART","STK","AAPL"])"), "");
}

TEST(FutuSecurityInfo, ReadsObjectsAndShortArraysWithDefaults) {
  // Market and code are the only values given below; the rest are the defaults that both the
  // object and the two-element array must produce.
  const FutuSecurityInfo expected{"US", "AAPL", "", 0, "", false};
  EXPECT_EQ(quenlor::codec::read_json_value<FutuSecurityInfo>(JsonValue::parse(R"({"market":"US","code":"AAPL"})")),
            expected);
  EXPECT_EQ(quenlor::codec::read_json_value<FutuSecurityInfo>(JsonValue::parse(R"(["US","AAPL"])")), expected);
  // One element is too few because code has no default. Column 6 is the closing bracket of the
  // six-character text.
  EXPECT_EQ(read_error<FutuSecurityInfo>(R"(["US"])"),
            "invalid length 1, expected struct FutuSecurityInfo with 6 elements at line 1 column 6");
  EXPECT_NE(read_error<FutuSecurityInfo>(R"({"market":"US","code":"A","delisting":1})").find("invalid type"),
            std::string::npos);
  EXPECT_EQ(quenlor::codec::to_json_value(expected).dump(),
            R"({"market":"US","code":"AAPL","name":"","id":0,"list_time":"","delisting":false})");
}

}  // namespace
