/*
 * Checks how an instrument is turned into an ordered list of text keys, and how those keys pick a
 * lot size, tick rule or futures metadata out of a map. The first key present in the map decides,
 * so the order of the list is part of the contract, and it differs between lot sizes and futures
 * metadata. When a dated future has no entry of its own, its metadata can be built from the entry
 * for its root, which relies on the symbol parsers tested first. The last tests choose a price
 * increment from a banded tick rule and check the initial state of the reference tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zir/market/instrument_reference.h"

namespace zir {
namespace {

using Keys = std::vector<std::string>;

TEST(ContinuousSymbol, Parses) {
  struct Case {
    const char* text;
    std::optional<ContinuousSymbol> expected;
  };
  // Spaces around the text and around the equals sign are dropped, and letters are folded to upper
  // case, so "  es = c2  " equals ES with number 2. "main" alone is refused because nothing is
  // left for the root.
  const Case cases[] = {
      {"ES=C1", ContinuousSymbol{"ES", std::nullopt, 1}},
      {"  es = c2  ", ContinuousSymbol{"ES", std::nullopt, 2}},
      {"ES=F", ContinuousSymbol{"ES", std::nullopt, 0}},
      {"ESmain", ContinuousSymbol{"ES", std::nullopt, 0}},
      {"HSImain.hk", ContinuousSymbol{"HSI", "HK", 0}},
      {"HSI=C1.HK", ContinuousSymbol{"HSI", "HK", 1}},
      {"ES=C007", ContinuousSymbol{"ES", std::nullopt, 7}},
      {"ES=C255", ContinuousSymbol{"ES", std::nullopt, 255}},
      {"", std::nullopt},
      {"ES", std::nullopt},
      {"main", std::nullopt},
      {"ES=C", std::nullopt},
      {"ES=C256", std::nullopt},
      {"ES=C+1", std::nullopt},
      {"ES=H26", std::nullopt},
      {"ES=C1.US", std::nullopt},
      {"E-S=C1", std::nullopt},
      {"E.S=C1", std::nullopt},
      {"=C1", std::nullopt},
      {"ABCDEFGHIJKLMNOPQ=C1", std::nullopt},  // a root of 17 characters
      {"\xE6\x97\xa5main", std::nullopt},       // a root that is not ASCII
      {"x\xE6\x97\xa5" "ain", std::nullopt},    // the fourth byte from the end inside a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ContinuousSymbol::parse(c.text), c.expected);
  }
}

TEST(DatedFuture, Parses) {
  struct Case {
    const char* text;
    std::optional<DatedFuture> expected;
  };
  // A suffix must be a known one: .HK passes and .XX makes the whole text invalid. The year must
  // be exactly two digits, so H2025 fails.
  const Case cases[] = {
      {"es=h25", DatedFuture{"ES", 3, 2025}},
      {"  NQ = z24  ", DatedFuture{"NQ", 12, 2024}},
      {"HSI=F26.HK", DatedFuture{"HSI", 1, 2026}},
      {"ES=H25.XX", std::nullopt},
      {"ES=F", std::nullopt},
      {"ES=H2025", std::nullopt},
      {"ES=A25", std::nullopt},
      {"E-S=H25", std::nullopt},
      {"=H25", std::nullopt},
      {"ES", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dated_future(c.text), c.expected);
  }
  EXPECT_TRUE(is_futures_display_symbol("es=h25"));
  EXPECT_TRUE(is_futures_display_symbol("ES=F"));
  EXPECT_FALSE(is_futures_display_symbol("ES"));
}

TEST(LookupKeys, ByTickerForm) {
  struct Case {
    Ticker ticker;
    Keys keys;
  };
  // A Hong Kong code is tried as written and then without leading zeros, so 00700 also gives 700.
  // The code 700 therefore lists the same key twice, which only repeats a lookup, while 0000 gets
  // no second key because stripping would leave nothing. A contract with a blank symbol keeps the
  // bare "ib-symbol:" key but gets no "symbol:" key.
  const Case cases[] = {
      {Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}),
       {"futu:HK:00700", "futu:HK:700", "symbol:00700.HK"}},
      {Ticker(FutuSecurity{FutuMarket::HK, "700", std::nullopt}), {"futu:HK:700", "futu:HK:700", "symbol:700.HK"}},
      {Ticker(FutuSecurity{FutuMarket::HK, "0000", std::nullopt}), {"futu:HK:0000", "symbol:0000.HK"}},
      {Ticker(FutuSecurity{FutuMarket::US, "aapl", std::nullopt}), {"futu:US:AAPL", "symbol:AAPL.US"}},
      {Ticker(IbContract{" es ", 12345, "FUT", "", "", std::nullopt}),
       {"ib-conid:12345", "ib-symbol:ES", "symbol:ES"}},
      {Ticker(IbContract{"  ", 12345, "FUT", "", "", std::nullopt}), {"ib-conid:12345", "ib-symbol:"}},
      {Ticker(IbContract{"X", -7, "STK", "", "", std::nullopt}), {"ib-conid:-7", "ib-symbol:X", "symbol:X"}},
      {Ticker::symbol(" brk.b "), {"symbol:BRK.B"}},
      {Ticker::custom("x"), {"symbol:X"}},
      {Ticker::symbol("   "), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticker.diagnostic());
    EXPECT_EQ(lot_size_lookup_keys(c.ticker), c.keys);
  }
  // Futures metadata puts the symbol key ahead of the contract id, where the lot size list above
  // starts with the contract id.
  EXPECT_EQ(futures_meta_lookup_keys(Ticker(IbContract{" es ", 12345, "FUT", "", "", std::nullopt})),
            (Keys{"symbol:ES", "ib-conid:12345", "ib-symbol:ES"}));
  // A blank symbol still yields a leading "symbol:" key here, unlike in the lot size list.
  EXPECT_EQ(futures_meta_lookup_keys(Ticker(IbContract{"", 12345, "FUT", "", "", std::nullopt})).front(),
            "symbol:");
}

TEST(LookupKeys, FirstMatchWins) {
  const Ticker es(IbContract{"ES", 12345, "FUT", "", "", std::nullopt});
  // The keys are tried as ib-conid:12345, ib-symbol:ES, symbol:ES. The first misses and the second
  // finds 7, so the 5 under the last key is not used.
  EXPECT_EQ(lot_size_from(es, {{"symbol:ES", 5}, {"ib-symbol:ES", 7}}), 7u);
  EXPECT_EQ(lot_size_from(es, {{"symbol:ES", 5}}), 5u);
  // With no matching key the lot size falls back to 1.
  EXPECT_EQ(lot_size_from(es, {{"symbol:NQ", 5}}), 1u);
  // A blank ticker has no keys at all, so even an entry stored under "symbol:" is not found.
  EXPECT_EQ(lot_size_from(Ticker::symbol("   "), {{"symbol:", 5}}), 1u);

  auto rule = std::make_shared<const TickRule>(TickRule{"hk", {{0, 0.001}}});
  // Comparing shared pointers checks identity: the lookup returns the stored rule object itself,
  // not an equal copy.
  EXPECT_EQ(tick_rule_from(Ticker::symbol("0700.hk"), {{"symbol:0700.HK", rule}}), rule);
  EXPECT_EQ(tick_rule_from(Ticker::symbol("0700"), {{"symbol:0700.HK", rule}}), nullptr);

  // Both entries match, and the one under "symbol:ES" has no values. A match with empty metadata
  // still ends the search, so the 50.0 is not used to fill the gap.
  const auto meta = futures_meta_from(es, {{"ib-conid:12345", FuturesMeta{50.0, 0.25}}, {"symbol:ES", FuturesMeta{}}});
  ASSERT_TRUE(meta.has_value());
  EXPECT_FALSE(meta->multiplier.has_value());  // "symbol:" is tried first for contracts
}

TEST(SynthesizedFuturesMeta, FromTheRootEntry) {
  const std::vector<FuturesIndexEntry> entries = {{"nq", 20.0, 0.25}, {"es", 50.0, 0.25}};
  // "ES=H25" is reduced to the root ES, which matches the lower-case "es" entry regardless of case
  // and gives 50.0 and 0.25.
  const auto meta = synthesized_futures_meta(Ticker::symbol("ES=H25"), entries);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->multiplier, 50.0);
  EXPECT_EQ(meta->min_tick, 0.25);
  EXPECT_FALSE(synthesized_futures_meta(Ticker::symbol("CL=H25"), entries).has_value());
  EXPECT_FALSE(synthesized_futures_meta(Ticker::symbol("ES=F"), entries).has_value());  // continuous
  // The same dated text held as a security's code is not treated as a future, whereas the contract
  // below is.
  EXPECT_FALSE(
      synthesized_futures_meta(Ticker(FutuSecurity{FutuMarket::HK, "ES=H25", std::nullopt}), entries).has_value());
  EXPECT_TRUE(synthesized_futures_meta(Ticker(IbContract{"es=h25", 0, "FUT", "", "", std::nullopt}), entries));
}

TEST(TickIncrement, BandChoice) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each band pairs a lower bound with an increment, and the bound belongs to its own band: 1.0
  // gives 0.01, not 0.001. The last band has no upper end, so 250.0 still gives 0.1.
  const TickRule three{"r", {{0, 0.001}, {1, 0.01}, {10, 0.1}}};
  // A price below the first bound uses the first band, so 0.5 gives 0.01 here.
  const TickRule upper_two{"r", {{1, 0.01}, {10, 0.1}}};
  struct Case {
    // Points at one of the local rules, which outlive the loop that reads the table.
    const TickRule* rule;
    double price;
    std::optional<double> increment;
  };
  // A zero, negative or NaN increment counts against the band that was chosen, not the whole rule:
  // 0.5 lands in the zero band and gets nothing, while 2.0 lands in the next band and gets 0.01.
  const TickRule bad_first{"r", {{0, 0}, {1, 0.01}}};
  const TickRule negative{"r", {{0, -0.5}}};
  const TickRule not_a_number{"r", {{0, nan}, {1, 0.01}}};
  const TickRule empty{"r", {}};
  const Case cases[] = {
      {&three, 0.5, 0.001},     {&three, 1.0, 0.01},      {&three, 10.0, 0.1},   {&three, 250.0, 0.1},
      {&upper_two, 0.5, 0.01},  {&three, 0.0, std::nullopt}, {&three, -1.0, std::nullopt},
      {&three, inf, std::nullopt}, {&three, nan, std::nullopt}, {&bad_first, 0.5, std::nullopt},
      {&bad_first, 2.0, 0.01},  {&negative, 5.0, std::nullopt}, {&not_a_number, 0.5, std::nullopt},
      {&empty, 5.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price);
    // Exact comparison of doubles works because the increment comes back as stored, with no
    // arithmetic on it.
    EXPECT_EQ(tick_increment_at(*c.rule, c.price), c.increment);
  }
}

// Holds while nothing in the test process has loaded the index; a test that loads it in the same
// process would make this result depend on run order.
TEST(ReferenceTables, EmptyUntilTheSymbolIndexIsRead) {
  EXPECT_TRUE(local_symbol_index_lot_sizes().empty());
  EXPECT_TRUE(local_symbol_index_tick_rules().empty());
  EXPECT_TRUE(local_symbol_index_futures().empty());
  EXPECT_TRUE(futures_index_entries().empty());
}

}  // namespace
}  // namespace zir
