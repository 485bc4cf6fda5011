/*
 * Covers the JSON names of the market enums and the identity of market indexes. Enum values are
 * written as bare strings and read from a string or from an object with the name as its single key
 * and null as its value. Reading from an already parsed tree follows a separate set of
 * expectations: there a market may also be given by number, and errors carry no position.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/codec/json_value_codec.h"
#include "zir/market/market_codecs.h"
#include "zir/market/market_enums.h"

namespace zir {
namespace {

using quenlor::codec::CodecError;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;

// Returns the decoder's message for a failed read of T, or "accepted" if the read succeeds, so
// tests can compare a single string in either case.
template <class T>
std::string read_error(const char* json) {
  try {
    (void)read_json_text<T>(json);
  } catch (const CodecError& error) {
    return error.message();
  }
  return "accepted";
}

TEST(MarketEnums, NamesAndJsonRoundTrip) {
  for (const FutuMarket m : {FutuMarket::HK, FutuMarket::US, FutuMarket::CNSH, FutuMarket::CNSZ, FutuMarket::SG,
                             FutuMarket::JP}) {
    const std::string json = to_json_text(m);
    // The expected JSON is the market's own name wrapped in quotes, which ties the name function
    // and the codec together: renaming a market in just one of them fails here.
    std::string expected(futu_market_name(m));
    expected.insert(expected.begin(), '"');
    expected.push_back('"');
    EXPECT_EQ(json, expected);
    EXPECT_EQ(read_json_text<FutuMarket>(json), m);
  }
  EXPECT_EQ(to_json_text(AdjustType::SplitAndDividend), R"("SplitAndDividend")");
  EXPECT_EQ(read_json_text<AdjustType>(R"("SplitAndDividend")"), AdjustType::SplitAndDividend);
  EXPECT_EQ(read_json_text<AdjustType>(R"({"Split":null})"), AdjustType::Split);
  EXPECT_EQ(to_json_text(ExecutionMode::PaperLive), R"("PaperLive")");
  EXPECT_EQ(read_json_text<ExecutionMode>(R"("Live")"), ExecutionMode::Live);
  EXPECT_EQ(read_json_text<FutuMarket>(R"({"HK":null})"), FutuMarket::HK);
  EXPECT_EQ(quenlor::codec::debug_text(ExecutionMode::Backtest), "Backtest");
}

TEST(MarketEnums, ReadingErrors) {
  EXPECT_EQ(read_json_text<FutuMarket>(R"("CNSZ")"), FutuMarket::CNSZ);
  // Names are case sensitive, and the message lists the accepted ones in order, so adding or
  // reordering a variant changes these texts. The column is the length of the input: "cnsz" with
  // its quotes is 6 characters.
  EXPECT_EQ(read_error<FutuMarket>(R"("cnsz")"),
            "unknown variant `cnsz`, expected one of `HK`, `US`, `CNSH`, `CNSZ`, `SG`, `JP` at line 1 column 6");
  EXPECT_EQ(read_error<AdjustType>(R"("SplitAndDividends")"),
            "unknown variant `SplitAndDividends`, expected one of `None`, `Split`, `SplitAndDividend` at line 1 "
            "column 19");
  EXPECT_EQ(read_error<ExecutionMode>(R"("live")"),
            "unknown variant `live`, expected one of `Backtest`, `PaperLive`, `Live` at line 1 column 6");
  // A number is refused in JSON text, unlike in the tree form tested below.
  EXPECT_EQ(read_error<FutuMarket>("3"), "invalid type: integer `3`, expected string or map at line 1 column 1");
  EXPECT_EQ(read_error<FutuMarket>(R"({"HK":1})"), "invalid type: integer `1`, expected unit at line 1 column 8");
}

TEST(MarketEnums, FutuMarketFromAGenericTreeAcceptsItsIndex) {
  using quenlor::codec::JsonValue;
  // Indexes count from zero in the order HK, US, CNSH, CNSZ, so 3 is CNSZ. Reordering the variants
  // would change what a stored index means.
  EXPECT_EQ(quenlor::codec::read_json_value<FutuMarket>(JsonValue(3u)), FutuMarket::CNSZ);
  try {
    (void)quenlor::codec::read_json_value<FutuMarket>(JsonValue(6u));
    // With six markets the last valid index is 5, which makes 6 the first one out of range.
    ADD_FAILURE() << "accepted";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.message(), "invalid value: integer `6`, expected variant index 0 <= i < 6");
  }
  try {
    (void)quenlor::codec::read_json_value<FutuMarket>(JsonValue::parse(R"({"HK":null,"US":null})"));
    ADD_FAILURE() << "accepted";
  } catch (const CodecError& error) {
    // Two keys are refused even though each is a valid market with a null value, because the
    // choice would be ambiguous.
    EXPECT_EQ(error.message(), "invalid value: map, expected map with a single key");
  }
  try {
    (void)quenlor::codec::read_json_value<FutuMarket>(JsonValue(true));
    ADD_FAILURE() << "accepted";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.message(), "invalid type: boolean `true`, expected string or map");
  }
}

TEST(MarketIndex, DiagnosticEqualityAndHash) {
  EXPECT_EQ(MarketIndex(MarketIndex::Kind::SP500).diagnostic(), "SP500");
  EXPECT_EQ(MarketIndex(MarketIndex::Kind::Russell2000).diagnostic(), "Russell2000");
  // The diagnostic form escapes quotes inside a custom name, so the name's end stays recognisable.
  EXPECT_EQ(MarketIndex::custom("My \"tech\"").diagnostic(), R"(Custom("My \"tech\""))");
  // Custom names compare by exact text, including case; equal names must also share a hash.
  EXPECT_NE(MarketIndex::custom("tech"), MarketIndex::custom("Tech"));
  EXPECT_EQ(MarketIndex::custom("tech"), MarketIndex::custom("tech"));
  EXPECT_EQ(MarketIndex::custom("tech").hash(), MarketIndex::custom("tech").hash());
  EXPECT_NE(MarketIndex(MarketIndex::Kind::DowJones), MarketIndex(MarketIndex::Kind::NASDAQ100));
}

}  // namespace
}  // namespace zir
