// The continuous futures provider over a fake broker provider that serves
// two dated contracts, with roll calendars from a local fake data service:
// the stitched series and its roll point, back-adjustment, the failures and
// the pass-through of every other request.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "index_fixture.h"
#include "market_hours_fixture.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/continuous_futures.h"
#include "zir/instruments/instrument_lookups.h"

namespace zir {
namespace {

using testing_support::CapturedWarnings;
using testing_support::ScopedEnv;

// These ids link the two fakes: resolver() hands them out and FakeBroker finds its bars by them.
// They also appear in the broker's error text, so changing one changes an expected message.
constexpr std::int64_t kH26Id = 2603;
constexpr std::int64_t kM26Id = 2606;
constexpr std::int64_t kU26Id = 2609;

// Both chains roll between 12 and 13 March 2026. Offset 0 goes from ES=H26 to ES=M26 and offset 1
// from ES=M26 to ES=U26. The last leg of each has no end date. There is no offset 2, and the test
// for a missing chain relies on that.
constexpr const char* kEsRollCalendar =
    R"({"root": "ES", "segments": [)"
    R"({"contract": "ES=H26", "start": "2025-12-12", "end": "2026-03-12", "offset": 0},)"
    R"({"contract": "ES=M26", "start": "2026-03-13", "offset": 0},)"
    R"({"contract": "ES=M26", "start": "2025-12-12", "end": "2026-03-12", "offset": 1},)"
    R"({"contract": "ES=U26", "start": "2026-03-13", "offset": 1}]})";

// Daily bars at 00:00 UTC of each day of March 2026 from `first` to `last`:
// open = base + day, close = open + 0.5, volume 1000 + day.
SharedTickerData cf_daily_bars(double base, unsigned first, unsigned last) {
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  std::vector<UtcDateTime> dates;
  // When first is greater than last the loop does not run and the series is empty; tests use that
  // for a contract without bars.
  for (unsigned day = first; day <= last; ++day) {
    // The base tells the contracts apart by price: on day 12, base 100 opens at 112 and closes at
    // 112.5, while base 110 opens at 122.
    open.push_back(base + day);
    close.push_back(base + day + 0.5);
    high.push_back(base + day + 1.0);
    low.push_back(base + day - 1.0);
    volume.push_back(1000 + day);
    dates.push_back(make_utc(2026, 3, day));
  }
  return TickerData::from_lists(open, high, low, close, volume, dates, BarSize::Kind::Daily, AdjustType::None);
}

Ticker cf_contract(std::int64_t id, const char* local_symbol) {
  return IbContract{"ES", id, "FUT", "CME", "USD", std::string(local_symbol)};
}

// A broker that knows dated contracts by their contract id and answers with
// every bar it holds, whatever window is asked.
class FakeBroker final : public DataProvider {
 public:
  // Tests change this map after wrapping too. The wrapper shares ownership of this same object, so
  // it sees the change on the next request.
  std::map<std::int64_t, SharedTickerData> contracts;
  std::string aapl_error;  // non-empty: AAPL fails with it

  SharedTickerData get_ticker_data(const DataRequest& request) const override {
    {
      const std::lock_guard lock(mutex_);
      // Recorded before any lookup, so requests that then fail are in the list as well.
      requests_.push_back(request);
    }
    if (const IbContract* contract = request.ticker.if_ib_contract()) {
      // Only the id counts; the local symbol plays no part in finding the bars.
      const auto it = contracts.find(contract->contract_id);
      if (it != contracts.end()) return it->second;
      throw InterpreterError::runtime("no such contract " + std::to_string(contract->contract_id));
    }
    if (request.ticker == Ticker::symbol("AAPL") && !aapl_error.empty()) throw InterpreterError::runtime(aapl_error);
    // Any ticker that is not a dated contract gets two bars. A count of 2 therefore shows that a
    // request reached the broker as it was, since the stitched series in these tests are longer.
    return cf_daily_bars(50, 2, 3);
  }
  std::vector<Ticker> get_index_tickers(const MarketIndex&) const override { return {Ticker::symbol("SPY")}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override {
    return {Ticker::symbol(name)};
  }
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker&) const override {
    return {make_utc(2020, 1, 1), make_utc(2026, 1, 1)};
  }
  // True for one chain symbol only, so asking for ES=C1 and ES=C2 shows that the wrapper forwards
  // both the ticker and the answer.
  bool has_ticker_data(const Ticker& ticker, BarSize) const override { return ticker.to_string() == "ES=C1"; }
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {MarketIndex::Kind::SP500}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {"mine"}; }

  // Returns a copy made under the lock, so the caller can read it while further requests arrive.
  std::vector<DataRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Mutable because get_ticker_data is const and still has to record. The lock covers the list of
  // requests, not the contracts map, which tests should change only between calls.
  mutable std::mutex mutex_;
  mutable std::vector<DataRequest> requests_;
};

// Each test gets a fresh cache folder, its own data service and its own broker, so no roll
// calendar cached by one test can answer in another.
class ContinuousFutures : public ::testing::Test {
 protected:
  ContinuousFutures()
      : folder_(testing_support::fresh_folder()), base_url_("QUENLOR_DATA_BASE_URL", service_.base_url()),
        broker_(std::make_shared<FakeBroker>()) {
    service_.route("GET", "/api/v1/futures/ES/roll-calendar", {.status = 200, .body = kEsRollCalendar});
    // All three contracts hold bars from 2 to 20 March, on both sides of the roll. A stitched
    // series is right only if each leg is clipped to its own span.
    broker_->contracts[kH26Id] = cf_daily_bars(100, 2, 20);
    broker_->contracts[kM26Id] = cf_daily_bars(110, 2, 20);
    broker_->contracts[kU26Id] = cf_daily_bars(120, 2, 20);
  }
  ~ContinuousFutures() override {
    std::error_code ignored;
    // The overload with an error code does not throw, and an exception must not leave a
    // destructor.
    std::filesystem::remove_all(folder_, ignored);
  }

  ContractResolver resolver() {
    // The returned function holds a pointer to the fixture, so a provider built with it must not
    // be used after the fixture is gone.
    return [this](const std::string& contract) -> Ticker {
      // Noted before the refusal check, so a refused contract is listed too.
      resolved_.push_back(contract);
      // A plain std::runtime_error, not an InterpreterError, so the provider has to turn a foreign
      // exception into its own error text. An empty refused_ matches no contract that the calendar
      // names.
      if (contract == refused_) throw std::runtime_error("no such contract month at the broker");
      if (contract == "ES=H26") return cf_contract(kH26Id, "ESH6");
      if (contract == "ES=M26") return cf_contract(kM26Id, "ESM6");
      if (contract == "ES=U26") return cf_contract(kU26Id, "ESU6");
      // The broker holds no contract with id 1, so an unexpected name fails at the fetch instead
      // of returning wrong bars.
      return cf_contract(1, "unknown");
    };
  }
  std::shared_ptr<DataProvider> provider() {
    // The cache folder is the same for every provider made within one test.
    return wrap_continuous_futures_provider(broker_, "tws", folder_ / "roll-calendar",
                                            DataServiceCredentials{"token-1", "me@example.com"}, resolver());
  }
  // The default window, 1 to 20 March 2026, spans the roll. The flag before the time zone is true
  // here, while the leg requests that reach the broker are expected to carry false.
  static DataRequest request(const char* symbol, AdjustType adjust = AdjustType::None,
                             UtcDateTime start = make_utc(2026, 3, 1), UtcDateTime end = make_utc(2026, 3, 20)) {
    return DataRequest{Ticker::symbol(symbol), start, end, BarSize::Kind::Daily, adjust, true, "US/Eastern"};
  }
  static std::string error_of(const DataProvider& provider, const DataRequest& request) {
    try {
      provider.get_ticker_data(request);
    } catch (const InterpreterError& error) {
      return error.text();
    }
    return "(no error)";
  }

  std::filesystem::path folder_;
  // Declared before base_url_, because members are built in this order and base_url_ needs the
  // address of a running service.
  quenlor::testing::FakeHttpServer service_;
  ScopedEnv base_url_;
  std::shared_ptr<FakeBroker> broker_;
  std::vector<std::string> resolved_;
  std::string refused_;
};

TEST_F(ContinuousFutures, StitchesTwoDatedContractsAtTheRoll) {
  const std::shared_ptr<DataProvider> wrapped = provider();
  const CapturedWarnings warnings;
  const SharedTickerData series = wrapped->get_ticker_data(request("ES=F"));

  // ES=H26 up to 12 March, ES=M26 from 13 March; each leg cut to its span
  // although the broker sent every bar it holds.
  ASSERT_EQ(series->bar_count, 19u);
  const std::vector<UtcDateTime> dates = tensor_to_utc_dates(series->dates);
  const std::vector<double> open = series->open.to_f64_vector();
  const std::vector<double> close = series->close.to_f64_vector();
  const std::vector<std::int64_t> volume = series->volume.to_i64_vector();
  for (unsigned i = 0; i < 19; ++i) {
    const unsigned day = 2 + i;
    // The 12th is the last day of ES=H26: eleven bars at base 100 from the 2nd to the 12th, then
    // eight at base 110, which makes 19.
    const double base = day <= 12 ? 100 : 110;
    EXPECT_EQ(dates[i], make_utc(2026, 3, day)) << i;
    EXPECT_EQ(open[i], base + day) << i;
    EXPECT_EQ(close[i], base + day + 0.5) << i;
    EXPECT_EQ(volume[i], 1000 + day) << i;
  }
  // The roll point: the last bar of the front leg, then the first of the next.
  EXPECT_EQ(close[10], 112.5);
  // 110 + 13. The gap from 112.5 stays in the series because no adjustment was asked for.
  EXPECT_EQ(open[11], 123.0);
  EXPECT_EQ(series->bar_size, BarSize::Kind::Daily);
  EXPECT_EQ(series->adjust_type, AdjustType::None);
  // Contract facts are those of the continuous symbol that was asked for, not of the dated
  // contract behind a leg.
  EXPECT_EQ(series->point_value, point_value(Ticker::symbol("ES=F")));
  EXPECT_EQ(series->tick_size, tick_size(Ticker::symbol("ES=F")));
  EXPECT_TRUE(warnings.lines().empty());

  // The legs asked of the broker, one after the other.
  const std::vector<DataRequest> legs = broker_->requests();
  ASSERT_EQ(legs.size(), 2u);
  // Each leg asks for the overlap of the request and its segment. This one starts at the request's
  // 1 March, not at the segment's start in December, and ends on the last nanosecond of 12 March:
  // 86'399'999'999'999 ns is one day less one nanosecond.
  EXPECT_EQ(legs[0], (DataRequest{cf_contract(kH26Id, "ESH6"), make_utc(2026, 3, 1),
                                  make_utc(2026, 3, 12) + std::chrono::nanoseconds(86'399'999'999'999),
                                  BarSize::Kind::Daily, AdjustType::None, false, "US/Eastern"}));
  // The open segment has no end of its own, so the request's end is used as it stands.
  EXPECT_EQ(legs[1], (DataRequest{cf_contract(kM26Id, "ESM6"), make_utc(2026, 3, 13), make_utc(2026, 3, 20),
                                  BarSize::Kind::Daily, AdjustType::None, false, "US/Eastern"}));
  // The calendar came from the data service with the credentials.
  ASSERT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer token-1");
}

TEST_F(ContinuousFutures, BackAdjustsEarlierLegsWhenAdjustedPricesAreAsked) {
  const SharedTickerData series = provider()->get_ticker_data(request("ES=C1", AdjustType::Split));
  // Chain 1: ES=M26, then ES=U26. The seam ratio is U26's first open over
  // M26's last close.
  const double ratio = (120.0 + 13) / (110.0 + 12 + 0.5);
  const std::vector<double> open = series->open.to_f64_vector();
  const std::vector<double> low = series->low.to_f64_vector();
  const std::vector<std::int64_t> volume = series->volume.to_i64_vector();
  ASSERT_EQ(open.size(), 19u);
  // The ratio is 133 / 122.5, about 1.0857, so the first open of 112 becomes about 121.6.
  EXPECT_DOUBLE_EQ(open[0], (110.0 + 2) * ratio);
  // Index 10 is 12 March, the last bar before the seam: highs, lows and closes need the same
  // factor as opens, or a bar would no longer be consistent.
  EXPECT_DOUBLE_EQ(low[10], (110.0 + 12 - 1) * ratio);
  EXPECT_EQ(open[11], 120.0 + 13);  // the latest leg keeps its prices
  EXPECT_EQ(volume[0], 1002);        // volumes are never scaled
  EXPECT_EQ(series->adjust_type, AdjustType::Split);
}

TEST_F(ContinuousFutures, OtherTickersPassThroughUnchanged) {
  const std::shared_ptr<DataProvider> wrapped = provider();
  // Passing through also means that no roll calendar is asked for, which the request count below
  // checks.
  EXPECT_EQ(wrapped->get_ticker_data(request("AAPL"))->bar_count, 2u);
  const DataRequest dated{cf_contract(kH26Id, "ESH6"), make_utc(2026, 3, 1), make_utc(2026, 3, 5),
                          BarSize::Kind::Daily, AdjustType::Split, true, std::nullopt};
  // Shared pointers compare by address, so this demands the broker's own object and not an equal
  // copy, even though adjusted prices were asked for.
  EXPECT_EQ(wrapped->get_ticker_data(dated), broker_->contracts[kH26Id]);
  EXPECT_EQ(wrapped->get_ticker_data(request("ES=H26"))->bar_count, 2u);  // a dated symbol is no chain
  // The second request recorded is the dated one, with its adjustment, flag and absent time zone
  // untouched.
  EXPECT_EQ(broker_->requests()[1], dated);
  broker_->aapl_error = "broker says no";
  // The broker's error arrives with no added context and no second "Runtime error: " in front.
  EXPECT_EQ(error_of(*wrapped, request("AAPL")), "Runtime error: broker says no");
  EXPECT_EQ(service_.request_count(), 0u);

  EXPECT_TRUE(wrapped->has_ticker_data(Ticker::symbol("ES=C1"), BarSize::Kind::Daily));
  EXPECT_FALSE(wrapped->has_ticker_data(Ticker::symbol("ES=C2"), BarSize::Kind::Daily));
  EXPECT_EQ(wrapped->get_index_tickers(MarketIndex::Kind::SP500), (std::vector<Ticker>{Ticker::symbol("SPY")}));
  EXPECT_EQ(wrapped->get_tickers_from_source(TickerSource::watchlist("w")), (std::vector<Ticker>{Ticker::symbol("w")}));
  EXPECT_EQ(wrapped->get_tickers_from_source(TickerSource::index(MarketIndex::Kind::SP500)).size(), 1u);
  EXPECT_EQ(wrapped->get_available_watchlists(), (std::vector<std::string>{"mine"}));
  EXPECT_EQ(wrapped->get_available_indices().size(), 1u);
  EXPECT_EQ(wrapped->get_ticker_date_range(Ticker::symbol("X")).first, make_utc(2020, 1, 1));
  // FakeBroker offers neither a live feed nor futures margins, and wrapping it must not make
  // either appear.
  EXPECT_EQ(wrapped->as_live_feed(), nullptr);
  EXPECT_THROW(wrapped->futures_margin(Ticker::symbol("ES=C1"), std::nullopt), InterpreterError);
}

TEST_F(ContinuousFutures, SpellingsOfTheFrontChainAreOneSeries) {
  const std::shared_ptr<DataProvider> wrapped = provider();
  // Taken before the contracts are emptied below, since each request fetches the legs from the
  // broker again.
  const SharedTickerData reference = wrapped->get_ticker_data(request("ES=F"));
  for (const char* spelling : {"es=c0", "ESmain"}) {
    const SharedTickerData series = wrapped->get_ticker_data(request(spelling));
    EXPECT_EQ(series->close.to_f64_vector(), reference->close.to_f64_vector()) << spelling;
  }
  broker_->contracts[kH26Id] = cf_daily_bars(100, 2, 1);  // empty
  broker_->contracts[kM26Id] = cf_daily_bars(110, 2, 1);
  // The message names the chain in its canonical form, ES=C0, whichever spelling was asked for.
  EXPECT_EQ(error_of(*wrapped, request("es=c0")), "Runtime error: ES=C0: no bars on any roll segment");
}

TEST_F(ContinuousFutures, LegsEmptyAfterClippingAreSkipped) {
  // The front leg's bars all lie after its span: only ES=M26 is left.
  broker_->contracts[kH26Id] = cf_daily_bars(100, 14, 20);
  // Adjusted prices are asked on purpose: an empty leg must not form a seam, so the remaining leg
  // keeps its prices and opens at 110 + 13 = 123.
  const SharedTickerData series = provider()->get_ticker_data(request("ES=F", AdjustType::Split));
  // The bars of 13 to 20 March.
  ASSERT_EQ(series->bar_count, 8u);
  EXPECT_EQ(tensor_to_utc_dates(series->dates).front(), make_utc(2026, 3, 13));
  EXPECT_EQ(series->open.to_f64_vector().front(), 123.0);
}

TEST_F(ContinuousFutures, FailuresOfALegFailTheRequest) {
  const std::shared_ptr<DataProvider> wrapped = provider();
  refused_ = "ES=H26";
  EXPECT_EQ(error_of(*wrapped, request("ES=F")),
            "Runtime error: continuous ES=C0: cannot resolve leg ES=H26: no such contract month at the broker");
  EXPECT_TRUE(broker_->requests().empty());  // no leg after it was asked
  // ES=M26 was not even resolved: the first failure ends the request, and no partial series is
  // returned.
  EXPECT_EQ(resolved_, (std::vector<std::string>{"ES=H26"}));

  // An empty name lets every contract resolve again, so the next failure comes from the fetch.
  refused_.clear();
  // ES=H26 is still served, so this failure happens on the second leg. The broker's own "Runtime
  // error: " stays inside the longer message.
  broker_->contracts.erase(kM26Id);
  EXPECT_EQ(error_of(*wrapped, request("ES=F")),
            "Runtime error: continuous ES=C0: cannot fetch leg ES=M26: Runtime error: no such contract 2606");

  // A column the leg cannot be read from.
  SharedTickerData bad = cf_daily_bars(110, 2, 20);
  // One integer stands where 19 doubles belong, so both the type and the length are wrong.
  make_writable(bad).open = Array::from_list<std::int64_t>({1});
  broker_->contracts[kM26Id] = bad;
  EXPECT_NE(error_of(*wrapped, request("ES=F")).find("Runtime error: "), std::string::npos);
  // An error from reading the columns is passed on without the "continuous ES=C0" context that
  // resolving and fetching add.
  EXPECT_EQ(error_of(*wrapped, request("ES=F")).find("continuous"), std::string::npos);
}

TEST_F(ContinuousFutures, CalendarAndPlanFailures) {
  const std::shared_ptr<DataProvider> wrapped = provider();
  // The calendar loads well here but has segments only at offsets 0 and 1, so the chain cannot be
  // planned.
  EXPECT_EQ(error_of(*wrapped, request("ES=C2")), "Runtime error: roll calendar for ES has no segments at offset 2");
  // The cache folder is new and holds nothing for NQ, so after the 404 no other source is left.
  service_.route("GET", "/api/v1/futures/NQ/roll-calendar", {.status = 404});
  EXPECT_EQ(error_of(*wrapped, request("NQ=F")),
            "Runtime error: no roll calendar for NQ: not on the data API, no cached copy, no local file");
  // Valid JSON of the wrong shape. It has to be reported as malformed, not as a missing calendar,
  // and the exact wording is part of the expectation.
  service_.route("GET", "/api/v1/futures/CL/roll-calendar", {.status = 200, .body = "[]"});
  EXPECT_EQ(error_of(*wrapped, request("CL=F")),
            "Runtime error: roll calendar for CL is malformed: invalid length 0, expected struct RollCalendar with "
            "4 elements at line 1 column 2");
}

TEST_F(ContinuousFutures, StalePlanReloadsTheCalendarOnce) {
  const std::shared_ptr<DataProvider> wrapped = provider();
  // The window ends in July, after the June contract month of ES=M26, which an open leg of that
  // contract cannot cover.
  const DataRequest summer = request("ES=F", AdjustType::None, make_utc(2026, 3, 1), make_utc(2026, 7, 15));
  // The cached calendar (fresh, so it answers first) still ends with an open
  // ES=M26; the service has the roll to ES=U26.
  wrapped->get_ticker_data(request("ES=F"));
  // The cache now holds the first calendar, and later requests try that copy before the service.
  ASSERT_EQ(service_.request_count(), 1u);
  service_.route("GET", "/api/v1/futures/ES/roll-calendar",
                 {.status = 200,
                  .body = R"({"root": "ES", "segments": [)"
                          R"({"contract": "ES=M26", "start": "2026-03-13", "end": "2026-06-11", "offset": 0},)"
                          R"({"contract": "ES=U26", "start": "2026-06-12", "offset": 0}]})"});
  const SharedTickerData series = wrapped->get_ticker_data(summer);
  // The cached plan was stale, so the service was asked exactly once more.
  EXPECT_EQ(service_.request_count(), 2u);
  // The new calendar has no ES=H26 segment, so the days before 13 March are gone. The bars that
  // the broker holds for ES=U26 are all from March, before its start on 12 June, and are clipped
  // away.
  EXPECT_EQ(series->bar_count, 8u);  // ES=M26 bars of 13 to 20 March
  // The stale calendar on disk was replaced by the fresh reply.
  service_.route("GET", "/api/v1/futures/ES/roll-calendar", {.status = 200, .body = kEsRollCalendar});
  wrapped->get_ticker_data(request("ES=F"));
  // The service would now send the old calendar again, but the cached copy still covers this
  // window, so the count stays at 2.
  EXPECT_EQ(service_.request_count(), 2u);
  // Stale in the cache (ES=U26 ends in September) and still stale after the
  // one reload (the service is back to the open ES=M26): the reloaded
  // calendar's message.
  EXPECT_EQ(error_of(*wrapped, request("ES=F", AdjustType::None, make_utc(2026, 3, 1), make_utc(2026, 10, 1))),
            "Runtime error: roll calendar for ES is stale: open leg ES=M26 cannot cover dates after its contract "
            "month; refresh the futures roll calendar");
  // One reload, not a loop: a second stale plan ends the request.
  EXPECT_EQ(service_.request_count(), 3u);
  // This window worked above with the calendar that rolled to ES=U26. It fails now because the
  // last reload put the old calendar back in the cache.
  EXPECT_EQ(error_of(*wrapped, summer),
            "Runtime error: roll calendar for ES is stale: open leg ES=M26 cannot cover dates after its contract "
            "month; refresh the futures roll calendar");
  // Every stale request tries the service again; a failed reload is not remembered as final.
  EXPECT_EQ(service_.request_count(), 4u);
}

TEST_F(ContinuousFutures, WrappingBySourceName) {
  // The source name must match exactly: upper case, a leading space or an empty name do not count.
  // The same pointer comes back, so such sources get no extra layer.
  for (const char* source : {"TWS", "yahoo", " tws", ""}) {
    EXPECT_EQ(wrap_continuous_futures_provider(broker_, source, folder_, std::nullopt, resolver()), broker_) << source;
  }
  EXPECT_NE(wrap_continuous_futures_provider(broker_, "futu", folder_, std::nullopt, resolver()), broker_);

  // A cache folder that cannot be made: wrapped all the same; chains fail.
  testing_support::write_text(folder_ / "file", "x");
  const std::shared_ptr<DataProvider> wrapped =
      wrap_continuous_futures_provider(broker_, "tws", folder_ / "file" / "roll-calendar", std::nullopt, resolver());
  // Were the broker returned unwrapped, the chain request below would get its two default bars
  // instead of an error.
  ASSERT_NE(wrapped, broker_);
  // The folder would have to lie beneath a regular file, so it cannot be created. The failure is
  // kept until a chain is asked for.
  const std::string error = error_of(*wrapped, request("ES=C1"));
  // Only the beginning is compared, because the rest carries the file system's own error text.
  EXPECT_TRUE(error.starts_with("Runtime error: continuous ES=C1: roll calendar unavailable: ")) << error;
  EXPECT_NE(error.find("roll-calendar"), std::string::npos) << error;
  // Tickers that need no calendar still work without the cache folder.
  EXPECT_EQ(wrapped->get_ticker_data(request("AAPL"))->bar_count, 2u);
}

// Builds a leg from times, opens and closes alone. Highs and lows copy the opens, and each bar has
// volume 5, so the columns agree in length as long as the three lists do. Empty lists give an
// empty leg.
LegBars cf_leg(const char* contract, std::vector<std::int64_t> times, std::vector<double> open,
               std::vector<double> close) {
  LegBars leg{contract, std::move(times), open, open, open, std::move(close), {}};
  leg.volume.assign(leg.times.size(), 5);
  leg.high = leg.open;
  leg.low = leg.open;
  return leg;
}

TEST(SpliceLegs, BackAdjustmentFactors) {
  // The seam goes from a last close of 100 to a first open of 102, a ratio of 1.02, so the open of
  // 98 becomes 99.96.
  const std::vector<LegBars> two = {cf_leg("ES=H26", {1, 2}, {98, 99}, {99, 100}),
                                    cf_leg("ES=M26", {3, 4}, {102, 103}, {103, 104})};
  const Splice plain = splice_legs("ES=C0", two, AdjustType::None);
  EXPECT_EQ(plain.open, (std::vector<double>{98, 99, 102, 103}));
  const Splice adjusted = splice_legs("ES=C0", two, AdjustType::SplitAndDividend);
  EXPECT_DOUBLE_EQ(adjusted.open[0], 98 * 1.02);
  EXPECT_DOUBLE_EQ(adjusted.close[1], 100 * 1.02);
  EXPECT_EQ(adjusted.open[2], 102);
  EXPECT_EQ(adjusted.volume, (std::vector<std::int64_t>{5, 5, 5, 5}));

  // Seam ratios 1.02 and 0.99: 1.0098, 0.99 and 1.
  const std::vector<LegBars> three = {cf_leg("ES=H26", {1}, {100}, {100}), cf_leg("ES=M26", {2}, {102}, {100}),
                                      cf_leg("ES=U26", {3}, {99}, {99})};
  const Splice chained = splice_legs("ES=C0", three, AdjustType::Split);
  // The factors multiply from the last leg backwards: the first leg takes both ratios, the middle
  // one only the ratio of the seam after it, and the last none.
  EXPECT_DOUBLE_EQ(chained.open[0], 100 * 1.02 * 0.99);
  EXPECT_DOUBLE_EQ(chained.open[1], 102 * 0.99);
  EXPECT_EQ(chained.open[2], 99);
}

TEST(SpliceLegs, SeamWarningsAndZeroPrices) {
  struct Case {
    double last_close;
    double next_open;
    const char* warning;  // null: none
    // Expected even where there is a warning: a large jump is reported but still applied.
    double first_leg_factor;
  };
  // A jump of 70% and a fall of 40% are reported, while a jump of 60% passes in silence. A zero on
  // either side would make the ratio infinite or zero, so such a seam leaves the earlier leg
  // unscaled.
  const Case cases[] = {
      {100, 170, "ES=C1: ES=H26 -> ES=M26 roll seam jumps 70.0%", 1.7},
      {100, 60, "ES=C1: ES=H26 -> ES=M26 roll seam jumps -40.0%", 0.6},
      {100, 160, nullptr, 1.6},
      {0, 160, nullptr, 1.0},
      {100, 0, nullptr, 1.0},
      // A price that is not a number says nothing of the seam: scaled by it,
      // every earlier bar would be infinite or NaN.
      {100, std::numeric_limits<double>::infinity(), nullptr, 1.0},
      {std::numeric_limits<double>::infinity(), 100, nullptr, 1.0},
      {100, std::numeric_limits<double>::quiet_NaN(), nullptr, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.last_close) + " -> " + std::to_string(c.next_open));
    const CapturedWarnings warnings;
    // The first leg opens at 10, apart from its last close, so the factor can be read from one
    // bar: 1.7 gives 17.
    const Splice splice = splice_legs("ES=C1",
                                      {cf_leg("ES=H26", {1}, {10}, {c.last_close}), cf_leg("ES=M26", {2}, {c.next_open}, {1})},
                                      AdjustType::Split);
    EXPECT_DOUBLE_EQ(splice.open[0], 10 * c.first_leg_factor);
    if (c.warning != nullptr) {
      EXPECT_EQ(warnings.lines(), std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(warnings.lines().empty());
    }
    // Without adjustment no seam is judged.
    const CapturedWarnings quiet;
    splice_legs("ES=C1", {cf_leg("ES=H26", {1}, {10}, {c.last_close}), cf_leg("ES=M26", {2}, {c.next_open}, {1})},
                AdjustType::None);
    EXPECT_TRUE(quiet.lines().empty());
  }
}

TEST(SpliceLegs, OverlapsAndEmptyLegs) {
  // A later bar at the same second as the last appended one is dropped; the
  // earlier leg wins.
  const Splice splice = splice_legs("ES=C0",
                                    {cf_leg("ES=H26", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}), cf_leg("ES=M26", {}, {}, {}),
                                     cf_leg("ES=U26", {3, 4}, {30, 40}, {30, 40})},
                                    AdjustType::None);
  // ES=H26 already has a bar at second 3, so ES=U26 adds only second 4. The empty leg between them
  // neither fails nor breaks the order.
  EXPECT_EQ(splice.times, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(splice.close, (std::vector<double>{1, 2, 3, 40}));
  try {
    // One empty leg among others is skipped, but with no bar at all there is no series to return
    // and it is an error.
    splice_legs("ES=C1", {cf_leg("ES=H26", {}, {}, {})}, AdjustType::None);
    FAIL();
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: ES=C1: no bars on any roll segment");
  }
}

TEST(LegBarsReading, ColumnsAndClipping) {
  // Daily bar at 00:00:00 of the first day kept; the last day kept to 23:59:59.
  const std::int64_t march12 = unix_seconds(make_utc(2026, 3, 12));
  // One second before the day, its first second, its last second and the first second after it, so
  // both ends of the clip are tested from both sides.
  std::vector<UtcDateTime> dates = {make_utc(2026, 3, 11, 23, 59, 59), make_utc(2026, 3, 12),
                                    make_utc(2026, 3, 12, 23, 59, 59), make_utc(2026, 3, 13)};
  SharedTickerData data = TickerData::from_lists({1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4},
                                                 {10, 20, 30, 40}, dates, BarSize::Kind::Daily, AdjustType::None);
  // Volumes held as doubles are rounded half away from zero.
  make_writable(data).volume = Array::from_list<double>({0.5, -2.5, 2.4, 7.0});
  const LegBars leg = LegBars::from_ticker_data("ES=H26", *data);
  EXPECT_EQ(leg.volume, (std::vector<std::int64_t>{1, -3, 2, 7}));
  // Clips a copy, because the full leg is needed again below.
  const LegBars clipped = LegBars(leg).clipped(march12, march12 + 86399);
  // Both bounds are inclusive: 86399 is the last second of the day, and the bar on it is kept.
  EXPECT_EQ(clipped.times, (std::vector<std::int64_t>{march12, march12 + 86399}));
  EXPECT_EQ(clipped.open, (std::vector<double>{2, 3}));
  EXPECT_EQ(clipped.volume, (std::vector<std::int64_t>{-3, 2}));
  // A range wider than the data must leave every column unchanged.
  EXPECT_EQ(LegBars(leg).clipped(0, march12 * 2), leg);

  // Volumes are read from 64-bit integers or doubles; single precision is refused instead of
  // converted.
  make_writable(data).volume = Array::from_list<float>({1, 2, 3, 4});
  EXPECT_THROW(LegBars::from_ticker_data("ES=H26", *data), InterpreterError);
  // Three volumes for four bars. The lengths are checked while reading, before clipping or
  // splicing could index past the shorter column.
  make_writable(data).volume = Array::from_list<std::int64_t>({1, 2, 3});
  try {
    LegBars::from_ticker_data("ES=H26", *data);
    FAIL();
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: Bar columns differ in length");
  }
}

}  // namespace
}  // namespace zir
