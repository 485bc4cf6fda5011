/*
 * Fixes the orders that tickers and bars are sorted into, and how bar maps behave when they are
 * built, renamed and iterated. The sorts have to be stable, so the inputs contain equal keys whose
 * original order can be seen afterwards. Tickers are ordered either by their text bytes or by
 * their JSON key, which groups them by kind first. Bars are ordered by time, and the bucket map
 * keeps its times in ascending order.
 */
#include <gtest/gtest.h>

#include "zir/market/bar_maps.h"
#include "zir/market/orderings.h"

namespace zir {
namespace {

// Renders tickers with their kind, so that Symbol("A") and Custom("A") can be told apart in a
// failed comparison.
std::vector<std::string> texts(const std::vector<Ticker>& tickers) {
  std::vector<std::string> out;
  for (const Ticker& t : tickers) out.push_back(t.diagnostic());
  return out;
}

TEST(TickerOrder, ByTextBytesAndStable) {
  // Symbol("A") and Custom("A") have equal text, so they keep their input order. Had the kind been
  // used to break the tie alphabetically, Custom would come first.
  std::vector<Ticker> tickers = {Ticker::symbol("b"), Ticker::symbol("B"), Ticker::symbol("AA"),
                                 Ticker::symbol("A"), Ticker::custom("A")};
  sort_tickers_by_text(tickers);
  EXPECT_EQ(texts(tickers), (std::vector<std::string>{R"(Symbol("A"))", R"(Custom("A"))", R"(Symbol("AA"))",
                                                      R"(Symbol("B"))", R"(Symbol("b"))"}));
  // The order is by byte value: digits, upper case, lower case, then non-ASCII. The last ticker
  // begins with byte 0xC3, which sorts last only when bytes compare as unsigned; as a signed char
  // it would be negative and come first.
  std::vector<Ticker> mixed = {Ticker::symbol("a"), Ticker::symbol("Z"), Ticker::symbol("ABC"),
                               Ticker::symbol("AB"), Ticker::symbol("9"), Ticker::symbol("\xC3\xA9")};
  sort_tickers_by_text(mixed);
  EXPECT_EQ(texts(mixed), (std::vector<std::string>{R"(Symbol("9"))", R"(Symbol("AB"))", R"(Symbol("ABC"))",
                                                    R"(Symbol("Z"))", R"(Symbol("a"))", "Symbol(\"\xC3\xA9\")"}));
  std::vector<Ticker> one = {Ticker::symbol("x")};
  sort_tickers_by_text(one);
  EXPECT_EQ(one.size(), 1u);
}

TEST(TickerOrder, ByJsonKey) {
  // {"Custom":...} < {"FutuSecurity":...} < {"IbContract":...} < {"Symbol":...}
  std::vector<Ticker> tickers = {Ticker::symbol("A"), Ticker(IbContract{"A", 1, "STK", "", "", std::nullopt}),
                                 Ticker(FutuSecurity{FutuMarket::US, "A", std::nullopt}), Ticker::custom("B")};
  // Copied before the sort, so the positions built below start from the original order.
  std::vector<Ticker> once = tickers;
  sort_tickers_by_json_key(tickers);
  EXPECT_EQ(tickers[0].kind(), Ticker::Kind::Custom);
  EXPECT_EQ(tickers[1].kind(), Ticker::Kind::FutuSecurity);
  EXPECT_EQ(tickers[2].kind(), Ticker::Kind::IbContract);
  EXPECT_EQ(tickers[3].kind(), Ticker::Kind::Symbol);

  std::vector<std::pair<Ticker, int>> positions;
  for (std::size_t i = 0; i < once.size(); ++i) positions.emplace_back(once[i], static_cast<int>(i));
  positions.emplace_back(Ticker::symbol("A"), 9);  // an equal key keeps its place after the first
  // The explicit return type matters: without it the lambda would return a copy of the Ticker for
  // each key read.
  sort_by_ticker_json_key_once(positions, [](const auto& p) -> const Ticker& { return p.first; });
  EXPECT_EQ(positions[3].second, 0);
  EXPECT_EQ(positions[4].second, 9);
}

TEST(BarOrder, ByTimeStable) {
  // The opening price serves as a label. Bars 1 and 3 share a time and must stay in that order,
  // and bar 4 is one nanosecond after bar 2, so comparing whole seconds would not separate them.
  // The result is 2, 4, 1, 3.
  std::vector<Bar> bars = {Bar{1, 0, 0, 0, 0, make_utc(2024, 1, 2)}, Bar{2, 0, 0, 0, 0, make_utc(2024, 1, 1)},
                           Bar{3, 0, 0, 0, 0, make_utc(2024, 1, 2)}, Bar{4, 0, 0, 0, 0, make_utc(2024, 1, 1, 0, 0, 0, 1)}};
  sort_bars_by_time(bars);
  EXPECT_EQ(bars[0].o, 2);
  EXPECT_EQ(bars[1].o, 4);
  EXPECT_EQ(bars[2].o, 1);
  EXPECT_EQ(bars[3].o, 3);
  const std::vector<Bar> sorted = bars;
  sort_bars_by_time(bars);
  EXPECT_EQ(bars, sorted);
}

TEST(BarMaps, SingleBarAndRekeying) {
  const Bar bar{1, 2, 3, 4, 5, make_utc(2024, 1, 1)};
  const TickerBarMap one = single_bar_slice_map(Ticker::symbol("A"), bar);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_TRUE(has_bar_for(one, Ticker::symbol("A")));
  // The kind is part of the key, so equal text under another kind is not found.
  EXPECT_FALSE(has_bar_for(one, Ticker::custom("A")));

  TickerBarMap bars = one;
  bars[Ticker::symbol("B")] = Bar{6, 6, 6, 6, 6, make_utc(2024, 1, 1)};
  EXPECT_EQ(rekey_through_aliases(bars, {}), bars);
  // An alias for a ticker that has no bar adds nothing to the map.
  EXPECT_EQ(rekey_through_aliases(bars, {{Ticker::symbol("Z"), Ticker::symbol("Y")}}), bars);
  // The bar moves to the new key and is not duplicated: the size stays 2, and B, which has no
  // alias, passes through unchanged.
  const TickerBarMap aliased = rekey_through_aliases(bars, {{Ticker::symbol("A"), Ticker::custom("a")}});
  EXPECT_EQ(aliased.size(), 2u);
  EXPECT_EQ(aliased.at(Ticker::custom("a")), bar);
  EXPECT_EQ(aliased.at(Ticker::symbol("B")).o, 6);
}

TEST(BarMaps, TimeBucketsIterateEarliestFirst) {
  TimeBuckets buckets;
  const Bar first{1, 1, 1, 1, 1, make_utc(2024, 1, 1)};
  const Bar later{2, 2, 2, 2, 2, make_utc(2024, 1, 1)};
  // The later day goes in first, so begin() can return the earlier one only if the map orders by
  // time.
  buckets[make_utc(2024, 1, 2)][Ticker::symbol("A")] = first;
  buckets[make_utc(2024, 1, 1)][Ticker::symbol("A")] = first;
  buckets[make_utc(2024, 1, 1)][Ticker::symbol("A")] = later;  // the later insert wins
  EXPECT_EQ(buckets.begin()->first, make_utc(2024, 1, 1));
  EXPECT_EQ(buckets.begin()->second.at(Ticker::symbol("A")), later);
}

}  // namespace
}  // namespace zir
