/*
 * Pins down the answers and exact error texts of the data provider and feed interfaces. Two
 * minimal subclasses show what the base classes do when the optional operations are left alone.
 * The in-memory, live-chart and replay-local providers are then tested with fixed data: bars
 * become a shared series, the provider holds it, and a request returns that same pointer. Failures
 * are turned into strings by error_text, so a wrong message and an absent error both show up as a
 * plain mismatch.
 */
#include <gtest/gtest.h>

#include "zir/error/interpreter_error.h"
#include "zir/market/in_memory_providers.h"
#include "zir/market/replay_local_provider.h"

namespace zir {
namespace {

// Runs the call and returns the text of the InterpreterError it throws. A call that returns
// normally gives "no error", which fails against an expected message. Other exception types are
// not caught here and fail the test through the framework.
template <class F>
std::string error_text(F&& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    // A non-fatal check, so the text is still returned and compared even when the kind is wrong.
    EXPECT_EQ(error.kind(), InterpreterError::Kind::Runtime);
    return error.text();
  }
  return "no error";
}

// A provider that overrides only what every provider must.
class BareProvider final : public DataProvider {
 public:
  SharedTickerData get_ticker_data(const DataRequest&) const override { return nullptr; }
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override {
    // One index succeeds, so the forwarding test can check a returned list as well as an error.
    if (index == MarketIndex::custom("mine")) return {Ticker::symbol("A")};
    throw InterpreterError::runtime("Index not found: " + index.diagnostic());
  }
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override {
    throw InterpreterError::runtime("Watchlist not found: " + name);
  }
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker&) const override { return {}; }
  bool has_ticker_data(const Ticker&, BarSize) const override { return false; }
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
};

class RecordingFeed final : public DataFeed {
 public:
  UtcDateTime sync_time() override { return {}; }
  // Notes the pin flag and answers with the fixed request id 7 and a null series. Two
  // subscriptions for the same ticker therefore get equal keys.
  LiveSubscription subscribe_with_live_source(const DataRequest& request, bool pin) override {
    pinned = pin;
    return LiveSubscription{LiveSubscriptionKey{request.ticker, 7}, nullptr, request.ticker};
  }
  void unsubscribe(const LiveSubscriptionKey&) override {}
  // Starts as true so that reading false after subscribe() proves the flag was passed on and not
  // just left at its initial value.
  bool pinned = true;
};

TEST(DataProviderDefaults, OptionalOperations) {
  const BareProvider provider;
  EXPECT_EQ(error_text([&] { (void)provider.futures_margin(Ticker::symbol("ES=F"), std::nullopt); }),
            "Runtime error: This data provider does not support a futures margin preview");
  EXPECT_FALSE(provider.get_fundamental_field(Ticker::symbol("AAPL"), "pe").has_value());
  // A null pointer is how a provider says it lacks the capability, so callers have to test it
  // before use.
  EXPECT_EQ(provider.as_live_feed(), nullptr);
  EXPECT_EQ(provider.as_brokerage(), nullptr);
}

TEST(DataProviderDefaults, TickersFromSourceForwardsTheLookups) {
  const BareProvider provider;
  // The name in the message shows that the watchlist source reached the provider's own
  // get_watchlist_tickers override.
  EXPECT_EQ(error_text([&] { (void)provider.get_tickers_from_source(TickerSource::watchlist("x")); }),
            "Runtime error: Watchlist not found: x");
  EXPECT_EQ(error_text([&] {
              (void)provider.get_tickers_from_source(TickerSource::index(MarketIndex::Kind::SP500));
            }),
            "Runtime error: Index not found: SP500");
  // When the override succeeds, its list comes back unchanged.
  EXPECT_EQ(provider.get_tickers_from_source(TickerSource::index(MarketIndex::custom("mine"))),
            std::vector<Ticker>{Ticker::symbol("A")});
}

TEST(DataFeedDefaults, SubscribeAndPeriod) {
  RecordingFeed feed;
  const DataRequest request{Ticker::symbol("AAPL")};
  // The one-argument subscribe() goes through subscribe_with_live_source with pin set to false,
  // which the recorded flag shows.
  const LiveSubscription plain = feed.subscribe(request);
  EXPECT_FALSE(feed.pinned);
  const LiveSubscription explicit_clear = feed.subscribe_with_live_source(request, false);
  EXPECT_EQ(plain.key, explicit_clear.key);
  // A feed that does not override the period reports one-minute bars.
  EXPECT_EQ(feed.native_subdaily_period(), std::chrono::seconds(60));
}

TEST(LiveSubscriptionKey, RequestIdTellsSubscriptionsApart) {
  const LiveSubscriptionKey a{Ticker::symbol("AAPL"), 1};
  const LiveSubscriptionKey b{Ticker::symbol("AAPL"), 2};
  EXPECT_NE(a, b);
  EXPECT_EQ(a, (LiveSubscriptionKey{Ticker::symbol("AAPL"), 1}));
  // Equal keys must hash equally for unordered containers to find them. The hashes of a and b are
  // not compared, since unequal keys are allowed to collide.
  EXPECT_EQ(a.hash(), (LiveSubscriptionKey{Ticker::symbol("AAPL"), 1}).hash());
}

// The prices are exact in binary floating point, so a round trip through columns can be compared
// with ==. The times are 2 and 3 January, which the date range checks expect as first and last.
std::vector<Bar> two_bars() {
  return {Bar{1, 2, 0.5, 1.5, 10, make_utc(2024, 1, 2)}, Bar{2, 3, 1.5, 2.5, 20, make_utc(2024, 1, 3)}};
}

TEST(MultiTickerInMemoryProvider, FixedAnswers) {
  const Ticker held = Ticker::symbol("AAPL");
  const Ticker empty = Ticker::symbol("EMPTY");
  std::unordered_map<Ticker, SharedTickerData> series;
  series[held] = bars_to_ticker_data(two_bars(), BarSize::Kind::Daily, AdjustType::Split);
  // Held, but without bars. This separates "known and empty" from "unknown", and each case has its
  // own message below.
  series[empty] = bars_to_ticker_data({}, BarSize::Kind::Daily, AdjustType::Split);
  const MultiTickerInMemoryProvider provider(series);

  // Asks for 2030 at one-minute size although the held series is daily and from 2024; the pointer
  // comparison shows the series is neither filtered nor resampled.
  DataRequest request{held, make_utc(2030, 1, 1), make_utc(2030, 1, 2), BarSize::Kind::Minute1};
  EXPECT_EQ(provider.get_ticker_data(request), series[held]);  // whatever range or bar size
  request.ticker = Ticker::symbol("MSFT");
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(request); }),
            "Runtime error: No in-memory live data for MSFT");
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_date_range(Ticker::symbol("MSFT")); }),
            "Runtime error: No in-memory live data for MSFT");
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_date_range(empty); }),
            "Runtime error: In-memory live data is empty");
  EXPECT_EQ(provider.get_ticker_date_range(held), std::make_pair(make_utc(2024, 1, 2), make_utc(2024, 1, 3)));
  EXPECT_EQ(error_text([&] { (void)provider.get_index_tickers(MarketIndex::custom("x")); }),
            R"(Runtime error: In-memory live provider has no index Custom("x"))");
  // Goes through get_tickers_from_source, so it also covers the forwarding from a watchlist source
  // to this provider's own error.
  EXPECT_EQ(error_text([&] { (void)provider.get_tickers_from_source(TickerSource::watchlist("w")); }),
            "Runtime error: In-memory live provider has no watchlist w");
  EXPECT_TRUE(provider.has_ticker_data(held, BarSize()));
  EXPECT_FALSE(provider.has_ticker_data(Ticker::symbol("MSFT"), BarSize()));
  EXPECT_TRUE(provider.get_available_indices().empty());
  EXPECT_TRUE(provider.get_available_watchlists().empty());
  EXPECT_FALSE(provider.get_fundamental_field(held, "pe").has_value());
  EXPECT_EQ(provider.as_live_feed(), nullptr);
}

TEST(MultiTickerInMemoryProvider, FindsByPlainSymbolText) {
  const SharedTickerData data = bars_to_ticker_data(two_bars(), BarSize(), AdjustType::Split);
  std::unordered_map<Ticker, SharedTickerData> series;
  // Both instruments share one series, so the loop below shows that a text was resolved, not which
  // entry it resolved to.
  series[Ticker(IbContract{"AAPL", 1, "STK", "NASDAQ", "USD", std::nullopt})] = data;
  series[Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt})] = data;
  const MultiTickerInMemoryProvider provider(series);
  // A plain symbol finds a held instrument by trimmed text in either case, by the code with or
  // without leading zeros, and by the code with the market as a prefix or a suffix.
  for (const char* text : {"  aapl ", "700", "00700", "HK.00700", "00700.hk"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(provider.ticker_data(Ticker::symbol(text)), data);
  }
  // Stripping only some of the zeros does not match: the code has to be written in full when it
  // carries the suffix.
  EXPECT_EQ(provider.ticker_data(Ticker::symbol("0700.HK")), nullptr);
  EXPECT_EQ(provider.ticker_data(Ticker::symbol("   ")), nullptr);

  series[Ticker::symbol("AAPL")] = data;  // now two instruments answer to "aapl"
  // With two candidates the lookup returns null and does not choose. Choosing would depend on the
  // iteration order of an unordered map, which is unspecified.
  const MultiTickerInMemoryProvider ambiguous(series);
  EXPECT_EQ(ambiguous.ticker_data(Ticker::symbol(" aapl ")), nullptr);
}

TEST(MultiTickerInMemoryProvider, BuiltFromBars) {
  std::unordered_map<Ticker, std::vector<Bar>> bars;
  bars[Ticker::symbol("A")] = two_bars();
  // An empty list is dropped while the provider is being built, so B is reported as not held. That
  // differs from passing an empty series to the constructor directly, where the ticker stays
  // known.
  bars[Ticker::symbol("B")] = {};
  const std::shared_ptr<DataProvider> provider = in_memory_provider_from_bars(bars, BarSize(), AdjustType::Split);
  EXPECT_TRUE(provider->has_ticker_data(Ticker::symbol("A"), BarSize()));
  EXPECT_FALSE(provider->has_ticker_data(Ticker::symbol("B"), BarSize()));
  const SharedTickerData a = provider->get_ticker_data(DataRequest{Ticker::symbol("A")});
  // Converts the stored columns back to bars and expects the input again, in the same order.
  EXPECT_EQ(ticker_data_to_bars(*a), two_bars());

  // Only empty lists: nothing held, every instrument asked for is missing.
  bars.erase(Ticker::symbol("A"));
  // The factory still returns a usable provider when no list has bars; requests then fail with the
  // message for an unknown ticker.
  const std::shared_ptr<DataProvider> empty = in_memory_provider_from_bars(bars, BarSize(), AdjustType::Split);
  EXPECT_FALSE(empty->has_ticker_data(Ticker::symbol("B"), BarSize()));
  EXPECT_EQ(error_text([&] { (void)empty->get_ticker_data(DataRequest{Ticker::symbol("B")}); }),
            "Runtime error: No in-memory live data for B");
  EXPECT_EQ(error_text([&] { (void)empty->futures_margin(Ticker::symbol("B"), std::nullopt); }),
            "Runtime error: This data provider does not support a futures margin preview");
}

TEST(BarLists, AppendOrReplace) {
  std::vector<Bar> bars;
  // The four bars arrive out of order: day 3, 5, 4, then 1. The list ends sorted by time as 1, 3,
  // 4, 5, with volumes 4, 1, 3, 2, so index 0 holds volume 4 and index 2 holds volume 3.
  append_or_replace_bar(bars, Bar{1, 1, 1, 1, 1, make_utc(2024, 1, 3)});
  append_or_replace_bar(bars, Bar{2, 2, 2, 2, 2, make_utc(2024, 1, 5)});
  append_or_replace_bar(bars, Bar{3, 3, 3, 3, 3, make_utc(2024, 1, 4)});
  append_or_replace_bar(bars, Bar{4, 4, 4, 4, 4, make_utc(2024, 1, 1)});
  ASSERT_EQ(bars.size(), 4u);
  EXPECT_EQ(bars[0].v, 4);
  EXPECT_EQ(bars[2].v, 3);
  // Sends a bar with an existing time at the front, in the middle and at the end. It has to
  // replace the bar in its place, so the size stays 4 and just the volume at that index becomes 90
  // plus the index.
  for (const std::size_t i : {0u, 2u, 3u}) {
    append_or_replace_bar(bars, Bar{9, 9, 9, 9, 90 + static_cast<std::int64_t>(i), bars[i].t});
    EXPECT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[i].v, 90 + static_cast<std::int64_t>(i));
  }
}

TEST(BarLists, TimesOutsideTheCalendarFail) {
  // Built from raw arrays because this column takes plain seconds, while the list form takes
  // calendar times. Construction accepts the smallest 64-bit value; the failure comes when the
  // seconds are turned into a calendar time.
  const SharedTickerData data = TickerData::from_tensors(
      Array::from_list<double>({1.0}), Array::from_list<double>({1.0}), Array::from_list<double>({1.0}),
      Array::from_list<double>({1.0}), Array::from_list<std::int64_t>({1}),
      Array::from_list<std::int64_t>({std::numeric_limits<std::int64_t>::min()}), BarSize(), AdjustType::Split);
  EXPECT_EQ(error_text([&] { (void)ticker_data_to_bars(*data); }),
            "Runtime error: Invalid timestamp: -9223372036854775808");
}

TEST(LiveChartDataProvider, FixedAnswers) {
  const Ticker listed = Ticker::symbol("AAPL");
  const SharedTickerData series = bars_to_ticker_data(two_bars(), BarSize(), AdjustType::Split);
  // One series serves each ticker in the list, so the ticker in a request decides whether there is
  // an answer, not which data comes back.
  const LiveChartDataProvider provider({listed}, series);
  EXPECT_EQ(provider.get_ticker_data(DataRequest{listed}), series);
  // The custom ticker has the listed text but another kind, so it is refused. The message prints
  // the text alone, without the kind.
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(DataRequest{Ticker::custom("AAPL")}); }),
            "Runtime error: No live chart data for AAPL");
  EXPECT_EQ(provider.get_ticker_date_range(listed), std::make_pair(make_utc(2024, 1, 2), make_utc(2024, 1, 3)));
  EXPECT_EQ(error_text([&] { (void)provider.get_index_tickers(MarketIndex::Kind::DowJones); }),
            "Runtime error: Live chart provider has no index DowJones");
  EXPECT_EQ(error_text([&] { (void)provider.get_watchlist_tickers("w"); }),
            "Runtime error: Live chart provider has no watchlist w");
  // The ticker is listed but the series has no bars, so there is no first or last time to report
  // and the range request throws.
  const LiveChartDataProvider empty({listed}, bars_to_ticker_data({}, BarSize(), AdjustType::Split));
  EXPECT_EQ(error_text([&] { (void)empty.get_ticker_date_range(listed); }),
            "Runtime error: Live chart data is empty");
  EXPECT_TRUE(provider.has_ticker_data(listed, BarSize()));
  EXPECT_FALSE(provider.has_ticker_data(Ticker::symbol("MSFT"), BarSize()));
}

TEST(ReplayLocalProvider, FixedAnswers) {
  // The constructor argument is null, and none of the answers below depend on it.
  const ReplayLocalProvider provider(nullptr);
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(DataRequest{Ticker::symbol("A")}); }),
            "Runtime error: replay-local provider does not perform market-data acquisition");
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_date_range(Ticker::symbol("A")); }),
            "Runtime error: replay-local provider has no mutable date range");
  EXPECT_FALSE(provider.has_ticker_data(Ticker::symbol("A"), BarSize()));
  // Indices and watchlists give empty lists here, where the in-memory and live-chart providers
  // throw.
  EXPECT_TRUE(provider.get_index_tickers(MarketIndex::Kind::SP500).empty());
  EXPECT_TRUE(provider.get_watchlist_tickers("w").empty());
  EXPECT_TRUE(provider.get_tickers_from_source(TickerSource::watchlist("w")).empty());
  EXPECT_TRUE(provider.get_available_indices().empty());
  EXPECT_EQ(provider.as_brokerage(), nullptr);
  // Naming an account makes no difference: the base class refuses the preview before any account
  // could matter.
  EXPECT_EQ(error_text([&] { (void)provider.futures_margin(Ticker::symbol("ES=F"), "acct"); }),
            "Runtime error: This data provider does not support a futures margin preview");
}

}  // namespace
}  // namespace zir
