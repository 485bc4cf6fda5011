/*
 * Pins the key scheme that ties a ticker to the reference tables, and the rules for reading a
 * value once it is found. A ticker becomes an ordered list of prefixed keys, and the first key
 * present in a table decides its lot size, tick rule or futures terms. Terms for a dated future
 * can also be built from an index entry of the same root, and a tick rule yields an increment by
 * choosing the band for a price. The tables are passed in as arguments, so no index has to be
 * installed first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zir/instruments/instrument_lookups.h"

namespace zir {
namespace {

using Keys = std::vector<std::string>;

// Exchange and currency stay empty because the lookups tested here go by symbol, id and type.
Ticker contract(std::string symbol, std::int64_t id, std::string type = "FUT") {
  return Ticker(IbContract{std::move(symbol), id, std::move(type), "", "", std::nullopt});
}

TEST(LookupKeys, ByTickerForm) {
  struct Case {
    Ticker ticker;
    Keys keys;
  };
  // A Hong Kong code also gets a key without its leading zeros, so "00700" can find a record
  // stored under "700". A code made of zeros alone has nothing left to strip to and gets no such
  // key, and US codes keep their zeros. "700" yields the same key twice, which does not matter to
  // a first-match search. A contract with a blank symbol loses its "symbol:" key but keeps the
  // bare "ib-symbol:" one.
  const Case cases[] = {
      {Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}),
       {"futu:HK:00700", "futu:HK:700", "symbol:00700.HK"}},
      {Ticker(FutuSecurity{FutuMarket::HK, "700", std::nullopt}), {"futu:HK:700", "futu:HK:700", "symbol:700.HK"}},
      {Ticker(FutuSecurity{FutuMarket::HK, "0000", std::nullopt}), {"futu:HK:0000", "symbol:0000.HK"}},
      {Ticker(FutuSecurity{FutuMarket::US, "aapl", std::nullopt}), {"futu:US:AAPL", "symbol:AAPL.US"}},
      {Ticker(FutuSecurity{FutuMarket::US, "007", std::nullopt}), {"futu:US:007", "symbol:007.US"}},
      {contract(" es ", 12345), {"ib-conid:12345", "ib-symbol:ES", "symbol:ES"}},
      {contract("  ", 12345), {"ib-conid:12345", "ib-symbol:"}},
      {contract("X", -7, "STK"), {"ib-conid:-7", "ib-symbol:X", "symbol:X"}},
      {contract("X", 0, "STK"), {"ib-conid:0", "ib-symbol:X", "symbol:X"}},
      {Ticker::symbol(" brk.b "), {"symbol:BRK.B"}},
      {Ticker::custom("x"), {"symbol:X"}},
      {Ticker::symbol("   "), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticker.diagnostic());
    EXPECT_EQ(lot_size_lookup_keys(c.ticker), c.keys);
  }
  // Futures terms try the symbol before the contract id, the reverse of the lot size order, and
  // keep the "symbol:" key even when the symbol is blank.
  EXPECT_EQ(futures_meta_lookup_keys(contract(" es ", 12345)), (Keys{"symbol:ES", "ib-conid:12345", "ib-symbol:ES"}));
  EXPECT_EQ(futures_meta_lookup_keys(contract("", 12345)).front(), "symbol:");
  EXPECT_EQ(futures_meta_lookup_keys(Ticker::symbol("ES=F")), (Keys{"symbol:ES=F"}));
}

TEST(LookupKeys, FirstMatchWins) {
  const Ticker es = contract("ES", 12345);
  // Key order decides, not table order: "ib-symbol:ES" is tried before "symbol:ES", so 7 wins over
  // the 5 written first.
  EXPECT_EQ(lot_size_from(es, {{"symbol:ES", 5}, {"ib-symbol:ES", 7}}), 7u);
  EXPECT_EQ(lot_size_from(es, {{"symbol:ES", 5}, {"ib-conid:12345", 9}}), 9u);
  EXPECT_EQ(lot_size_from(es, {{"symbol:ES", 5}}), 5u);
  EXPECT_FALSE(lot_size_from(es, {{"symbol:NQ", 5}}).has_value());
  EXPECT_FALSE(lot_size_from(Ticker::symbol("   "), {{"symbol:", 5}}).has_value());  // no key at all
  EXPECT_FALSE(lot_size_from(es, {}).has_value());

  auto rule = std::make_shared<const TickRule>(TickRule{"hk", {{0, 0.001}}});
  // Comparing shared pointers checks identity, so the lookup has to hand out the table's own rule
  // rather than an equal copy.
  EXPECT_EQ(tick_rule_from(Ticker::symbol("0700.hk"), {{"symbol:0700.HK", rule}}), rule);
  EXPECT_EQ(tick_rule_from(Ticker::symbol("0700"), {{"symbol:0700.HK", rule}}), nullptr);

  FuturesMeta by_id;
  // The two entries differ in the multiplier, which is how the result shows which key was hit.
  by_id.multiplier = 50;
  const FuturesMetaTable futures = {{"ib-conid:12345", by_id}, {"symbol:ES", FuturesMeta{}}};
  const FuturesMeta* meta = futures_meta_from(es, futures);
  ASSERT_NE(meta, nullptr);
  EXPECT_FALSE(meta->multiplier.has_value());  // "symbol:" is tried first for contracts
  EXPECT_EQ(futures_meta_from(Ticker::symbol("   "), futures), nullptr);
}

FuturesIndexEntry root_entry(std::string root, std::string exchange, std::optional<std::string> currency) {
  FuturesIndexEntry entry;
  entry.root = std::move(root);
  // Built from entry.root because the root parameter has already been moved from.
  entry.symbol = entry.root + "=F";
  entry.kind = "continuous";
  entry.multiplier = 50;
  entry.min_tick = 0.25;
  entry.exchange = std::move(exchange);
  entry.currency = std::move(currency);
  return entry;
}

TEST(SynthesizedFuturesMeta, FromTheFirstEntryOfTheRoot) {
  const FuturesIndexEntries entries = {root_entry("es", " CME", "USD"), root_entry("ES", "OTHER", "EUR")};
  // The root matches whatever its case and the first entry wins, so the terms come from "es" with
  // USD, not from "ES" with EUR. The code H25 reads as March 2025, giving "202503"; z09 below
  // reads as December 2009.
  const std::optional<FuturesMeta> meta = synthesized_futures_meta(Ticker::symbol("ES=H25"), entries);
  FuturesMeta expected;
  expected.multiplier = 50;
  expected.min_tick = 0.25;
  expected.root = "ES";
  expected.symbol = "ES";
  expected.trading_class = "ES";
  expected.last_trade_date_or_contract_month = "202503";
  expected.contract_month = "202503";
  expected.exchange = " CME";  // copied as stored
  expected.currency = "USD";
  EXPECT_EQ(meta, expected);

  // A blank exchange is left unset instead of being copied as spaces.
  EXPECT_FALSE(synthesized_futures_meta(Ticker::symbol("ES=H25"), {root_entry("ES", "  ", "USD")})->exchange);
  EXPECT_EQ(synthesized_futures_meta(Ticker::symbol("es=z09"), entries)->contract_month, "200912");
  EXPECT_FALSE(synthesized_futures_meta(Ticker::symbol("CL=H25"), entries).has_value());
  EXPECT_FALSE(synthesized_futures_meta(Ticker::symbol("ES=F"), entries).has_value());  // continuous
  // The ticker's form matters too: a Futu security with the same text gets no synthesised terms,
  // while a contract or a custom ticker does.
  EXPECT_FALSE(synthesized_futures_meta(Ticker(FutuSecurity{FutuMarket::HK, "ES=H25", std::nullopt}), entries));
  EXPECT_TRUE(synthesized_futures_meta(contract("es=h25", 0), entries));
  EXPECT_TRUE(synthesized_futures_meta(Ticker::custom("ES=M25"), entries));
}

TEST(IbContractMonth, OnlyWithoutAContractId) {
  FuturesMeta meta;
  meta.last_trade_date_or_contract_month = "  202503 ";
  // A positive contract id suppresses the month; with 0 or a negative id it is returned trimmed,
  // and blank text counts as absent.
  EXPECT_FALSE(meta.ib_last_trade_date_or_contract_month(12345).has_value());
  EXPECT_EQ(meta.ib_last_trade_date_or_contract_month(0), "202503");
  EXPECT_EQ(meta.ib_last_trade_date_or_contract_month(-1), "202503");
  meta.last_trade_date_or_contract_month = "   ";
  EXPECT_FALSE(meta.ib_last_trade_date_or_contract_month(0).has_value());
  meta.last_trade_date_or_contract_month.reset();
  EXPECT_FALSE(meta.ib_last_trade_date_or_contract_month(0).has_value());
}

TEST(LocalSymbolCurrency, ByTextFormUpperCased) {
  // Keys are the ticker's text form in upper case, so a Futu security is looked up as "HK.00700",
  // not under the prefixed keys used for lot sizes.
  const CurrencyTable table = {{"AAPL", "USD"}, {"HK.00700", "HKD"}, {"DUO", ""}, {" SP ", "GBP"}};
  EXPECT_EQ(local_symbol_currency(Ticker::symbol("aapl"), table), "USD");
  EXPECT_EQ(local_symbol_currency(contract("aapl", 1, "STK"), table), "USD");
  EXPECT_EQ(local_symbol_currency(Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}), table), "HKD");
  EXPECT_EQ(local_symbol_currency(Ticker::symbol(" sp "), table), "GBP");  // not trimmed
  EXPECT_FALSE(local_symbol_currency(Ticker::symbol("SP"), table).has_value());
  EXPECT_FALSE(local_symbol_currency(Ticker::symbol("DUO"), table).has_value());  // records disagreed
  EXPECT_FALSE(local_symbol_currency(Ticker::symbol("MSFT"), table).has_value());
}

TEST(TickIncrement, BandChoice) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const TickRule two{"r", {{0, 0.001}, {1, 0.01}}};
  const TickRule three{"r", {{0, 0.001}, {1, 0.01}, {10, 0.1}}};
  const TickRule upper_two{"r", {{1, 0.01}, {10, 0.1}}};
  const TickRule unsorted{"r", {{10, 0.1}, {1, 0.01}}};
  const TickRule bad_first{"r", {{0, 0}, {1, 0.01}}};
  const TickRule negative{"r", {{0, -0.5}}};
  const TickRule not_a_number{"r", {{0, nan}, {1, 0.01}}};
  const TickRule empty{"r", {}};
  struct Case {
    const TickRule* rule;
    double price;
    std::optional<double> increment;
  };
  // The price must be finite and above zero. A band starts at its low edge, inclusive: 1.0 on the
  // two-band rule gives 0.01, and 9.99 on the three-band rule still falls in the band from 1. The
  // chosen band's increment must itself be usable: bad_first at 0.5 picks the zero increment and
  // yields nothing rather than borrowing from its neighbour, while at 2.0 it reaches the valid
  // 0.01.
  const Case cases[] = {
      {&two, 1.0, 0.01},           {&two, 0.5, 0.001},          {&two, 0.0, std::nullopt},
      {&two, -1.0, std::nullopt},  {&two, inf, std::nullopt},   {&two, nan, std::nullopt},
      {&three, 10.0, 0.1},         {&three, 250.0, 0.1},        {&three, 9.99, 0.01},
      {&upper_two, 0.5, 0.01},     // below every band: the first band
      {&unsorted, 50.0, 0.01},     // bands in file order: the last one at or below wins
      {&bad_first, 0.5, std::nullopt}, {&bad_first, 2.0, 0.01}, {&negative, 5.0, std::nullopt},
      {&not_a_number, 0.5, std::nullopt}, {&empty, 5.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price);
    EXPECT_EQ(tick_increment_at(*c.rule, c.price), c.increment);
  }
}

}  // namespace
}  // namespace zir
