// How a chart request's symbol and contract become each source's ticker,
// the chart's zone and the payload's contract object.
#include "app/financial/chart_resolution.h"

#include <gtest/gtest.h>

namespace {

using namespace quenlor::app::financial;
using quenlor::codec::JsonValue;

// Checks how a typed symbol, an optional contract from the request and a small symbol index lead
// to a ticker, a time zone and a contract object. A lookup in the index yields an entry with
// optional broker records. attempt_ticker then chooses between the request's contract, that entry
// and the bare symbol, depending on the source. Failures come back as an empty optional or an
// error string, so the tests look at return values and expect no exceptions. The index text mixes
// a complete entry with faulty ones, and its prefix map refers to symbols by position.
constexpr const char* kIndex = R"({
  "symbols": [
    {"symbol": "AAPL", "name": "Apple", "exchange": " NASDAQ ", "category": "stock",
     "ib": {"conId": 265598, "symbol": "AAPL", "currency": "USD", "exchange": "SMART",
            "primaryExchange": "NASDAQ", "secType": "STK", "description": "APPLE INC"},
     "futu": {"market": "us", "code": "AAPL", "name": "Apple Inc"}},
    {"symbol": "MSFT", "name": "Microsoft", "exchange": "NASDAQ", "category": "stock",
     "ib": {"conId": "not a number"}},
    {"symbol": "ODD", "name": "Odd", "exchange": "", "category": "stock", "futu": {"market": "XX", "code": "1"}}
  ],
  "symbol_prefix_map": {"AAPL": [0], "MSFT": [1], "ODD": [2], "GAP": [7, 0]},
  "name_word_map": {},
  "last_updated": "t"
})";

// Parsed once on first use and shared read-only by the tests.
const LocalSymbolSearchIndex& index() {
  static const LocalSymbolSearchIndex parsed = parse_local_symbol_search_index(kIndex);
  return parsed;
}

// Gives "no error" for a ticker, so an unexpected success shows up as a readable mismatch.
std::string error_of(const TickerOrError& result) {
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "no error";
}

TEST(ChartResolution, TheIndexEntryAndTheTickersOfEachSource) {
  // The lookup ignores case and surrounding spaces, and the entry's own exchange, " NASDAQ ", is
  // trimmed too.
  const auto resolution = resolve_in_index(index(), " aapl ");
  ASSERT_TRUE(resolution);
  ASSERT_TRUE(resolution->ib);
  ASSERT_TRUE(resolution->futu);
  EXPECT_EQ(resolution->exchange, "NASDAQ");

  const auto tws = attempt_ticker(ProviderChoice::Tws, "aapl", nullptr, resolution);
  const auto* ib = std::get<zir::Ticker>(tws).if_ib_contract();
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->symbol, "aapl") << "as the user typed it";
  EXPECT_EQ(ib->contract_id, 265598);
  // The index says NASDAQ, but a stock's primary exchange is replaced by SMART.
  EXPECT_EQ(ib->primary_exchange, "SMART");
  EXPECT_EQ(ib->description, "APPLE INC");

  // Futu takes market and code from the index entry, not from the typed text, and puts the market
  // in upper case.
  const auto futu = std::get<zir::Ticker>(attempt_ticker(ProviderChoice::Futu, "aapl", nullptr, resolution));
  EXPECT_EQ(futu.to_string(), "US.AAPL");
  EXPECT_EQ(std::get<zir::Ticker>(attempt_ticker(ProviderChoice::Vesko, "aapl", nullptr, resolution)),
            zir::Ticker::symbol("aapl"));
  // The AAPL entry is passed along on purpose: a symbol of this form ignores it.
  EXPECT_EQ(std::get<zir::Ticker>(attempt_ticker(ProviderChoice::Tws, "ES=C0", nullptr, resolution)),
            zir::Ticker::symbol("ES=C0"))
      << "a continuous-futures symbol stays plain for the brokers";
}

TEST(ChartResolution, WhatTheIndexCannotTell) {
  // GAP lists positions 7 and 0, and the index has three symbols. The valid 0 after the bad 7 is
  // not reached.
  EXPECT_FALSE(resolve_in_index(index(), "GAP")) << "an out-of-range position met first ends the walk";
  EXPECT_FALSE(resolve_in_index(index(), "NOPE"));
  const auto msft = resolve_in_index(index(), "MSFT");
  ASSERT_TRUE(msft);
  EXPECT_FALSE(msft->ib) << "an unreadable record counts as absent";
  // The entry exists but its conId is not a number, so the message speaks of a missing mapping.
  // With no entry at all, as for NOPE below, the message is a different one.
  EXPECT_EQ(error_of(attempt_ticker(ProviderChoice::Tws, "MSFT", nullptr, msft)),
            "Symbol has no IB mapping in local index");
  EXPECT_EQ(error_of(attempt_ticker(ProviderChoice::Tws, "NOPE", nullptr, std::nullopt)),
            "Unable to resolve IB contract from local symbol index");
  const auto odd = resolve_in_index(index(), "odd");
  ASSERT_TRUE(odd);
  // An empty exchange text counts as absent.
  EXPECT_FALSE(odd->exchange);
  // The unknown market does not spoil the lookup; it is reported only when a Futu ticker is asked
  // for.
  EXPECT_EQ(error_of(attempt_ticker(ProviderChoice::Futu, "ODD", nullptr, odd)), "Unsupported futu market: XX");
  // An index file that cannot be opened gives an empty result, the same as an unknown symbol.
  EXPECT_FALSE(resolve_from_local_index("AAPL", "/nonexistent/index.json"));
}

// A dot splits market from code, with both parts trimmed and the market put in upper case. Without
// a dot the digits decide: "00700" goes to Hong Kong, while "0700", one digit shorter, goes to the
// US like a lettered symbol.
TEST(ChartResolution, FutuSymbols) {
  struct Case {
    const char* text;
    const char* expected;  // the ticker's text, or the error
  } cases[] = {
      {"hk.00700", "HK.00700"}, {"00700", "HK.00700"}, {"0700", "US.0700"}, {"AAPL", "US.AAPL"},
      {" sg . D05 ", "SG.D05"}, {"XX.ABC", "Unsupported futu market prefix: XX"},
      {"   ", "Missing symbol for Futu provider"},
  };
  for (const auto& c : cases) {
    const auto got = parse_futu_symbol_to_ticker(c.text);
    const std::string text =
        std::holds_alternative<std::string>(got) ? std::get<std::string>(got) : std::get<zir::Ticker>(got).to_string();
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// The arguments are security type, primary exchange and exchange. A stock gives SMART whatever the
// others say. For a future, "smart" does not count as a primary exchange, so the trimmed exchange
// is used, and with both blank the result stays empty. An option with both blank falls back to
// SMART.
TEST(ChartResolution, PrimaryExchanges) {
  EXPECT_EQ(normalize_ib_primary_exchange("stk", "NASDAQ", ""), "SMART");
  EXPECT_EQ(normalize_ib_primary_exchange("FUT", "smart", " CME "), "CME");
  EXPECT_EQ(normalize_ib_primary_exchange("FUT", "", ""), "");
  EXPECT_EQ(normalize_ib_primary_exchange("OPT", "", ""), "SMART");
  EXPECT_EQ(normalize_ib_primary_exchange("OPT", " CBOE ", "X"), "CBOE");
}

TEST(ChartResolution, ContractValues) {
  const JsonValue nested = JsonValue::parse(R"({"ib": {"conId": 7, "symbol": "X", "secType": "STK", "currency": "USD"}})");
  const auto ticker = parse_ib_contract_from_value(nested);
  ASSERT_TRUE(ticker);
  // No primaryExchange was given; the stock rule fills in SMART.
  EXPECT_EQ(ticker->if_ib_contract()->primary_exchange, "SMART");
  EXPECT_FALSE(ticker->if_ib_contract()->description);
  JsonValue fractional = nested;
  // The id must be a whole number: 1.5 is refused, not rounded.
  fractional["ib"]["conId"] = 1.5;
  EXPECT_FALSE(parse_ib_contract_from_value(fractional));
  JsonValue huge = nested;
  // 2^63 is one more than a signed 64-bit integer can hold, so it is refused rather than turned
  // negative.
  huge["ib"]["conId"] = std::uint64_t{1} << 63;
  EXPECT_FALSE(parse_ib_contract_from_value(huge));
  EXPECT_FALSE(parse_ib_contract_from_value(JsonValue("AAPL")));

  // The fields may stand directly in the object, as here, or under a "futu" key, as in the next
  // case.
  const auto futu = parse_futu_contract_from_value(JsonValue::parse(R"({"market": " hk", "code": "00700"})"));
  ASSERT_TRUE(futu);
  EXPECT_EQ(futu->to_string(), "HK.00700");
  EXPECT_FALSE(parse_futu_contract_from_value(JsonValue::parse(R"({"futu": {"market": "MARS", "code": "1"}})")));
  // The request's contract comes before the index.
  const auto resolution = resolve_in_index(index(), "AAPL");
  // The index entry alone would give US.AAPL.
  const auto chosen = attempt_ticker(ProviderChoice::Futu, "AAPL",
                                     JsonValue::parse(R"({"futu": {"market": "HK", "code": "09988"}})"), resolution);
  EXPECT_EQ(std::get<zir::Ticker>(chosen).to_string(), "HK.09988");
}

TEST(ChartResolution, TimeZones) {
  // A plain ticker carries no exchange, so the zone can come only from the contract or the index
  // entry.
  const zir::Ticker plain = zir::Ticker::symbol("ZZZZ");
  EXPECT_EQ(resolve_chart_timezone(plain, JsonValue::parse(R"({"exchange": "nasdaq"})"), std::nullopt), "US/Eastern");
  EXPECT_EQ(resolve_chart_timezone(plain, JsonValue::parse(R"({"ib": {"primaryExchange": "XYZ", "exchange": "LSE"}})"),
                                   std::nullopt),
            "UTC")
      << "a primary exchange without a zone does not fall back to the exchange";
  // With no primary exchange given, the exchange itself is used.
  EXPECT_EQ(resolve_chart_timezone(plain, JsonValue::parse(R"({"ib": {"exchange": "LSE"}})"), std::nullopt),
            "Europe/London");
  // Without a contract the index entry's NASDAQ decides; without either the zone is UTC.
  EXPECT_EQ(resolve_chart_timezone(plain, nullptr, resolve_in_index(index(), "AAPL")), "US/Eastern");
  EXPECT_EQ(resolve_chart_timezone(plain, nullptr, std::nullopt), "UTC");
  EXPECT_EQ(exchange_to_timezone(" ose.jpn "), "Asia/Tokyo");
  EXPECT_FALSE(exchange_to_timezone("MARS"));
}

TEST(ChartResolution, ContractPayloads) {
  const zir::Ticker futu(zir::FutuSecurity{zir::FutuMarket::HK, "00700", std::string("Tencent")});
  // The symbol is written with its market, while the code inside the futu object stays bare.
  EXPECT_EQ(resolved_contract_payload(ProviderChoice::Futu, futu, std::nullopt).dump(),
            R"({"symbol":"HK.00700","futu":{"market":"HK","code":"00700","name":"Tencent"}})");
  const zir::Ticker ib(zir::IbContract{"aapl", 1, "STK", "SMART", "USD", std::nullopt});
  // A missing description is written as null, so the key is present either way.
  EXPECT_EQ(resolved_contract_payload(ProviderChoice::Tws, ib, std::nullopt).dump(),
            R"({"symbol":"aapl","ib":{"symbol":"aapl","conId":1,"secType":"STK","currency":"USD","primaryExchange":"SMART","description":null}})");
  const auto resolution = resolve_in_index(index(), "AAPL");
  // A plain ticker has no IB details, so the ib object is taken from the index entry while the
  // symbol stays the ticker's own.
  const JsonValue from_index = resolved_contract_payload(ProviderChoice::Tws, zir::Ticker::symbol("ES=C0"), resolution);
  EXPECT_EQ(from_index["symbol"], "ES=C0");
  EXPECT_EQ(from_index["ib"]["conId"], 265598);
  // Vesko gets no contract object even though both the ticker and the entry could supply one.
  EXPECT_TRUE(resolved_contract_payload(ProviderChoice::Vesko, ib, resolution).is_null());
  EXPECT_TRUE(resolved_contract_payload(ProviderChoice::Tws, zir::Ticker::symbol("X"), std::nullopt).is_null());
}

}  // namespace
