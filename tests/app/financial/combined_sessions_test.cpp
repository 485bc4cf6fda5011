// SMART and OVERNIGHT bars of a stock merged into one series.
#include "app/financial/combined_sessions.h"

#include <gtest/gtest.h>

#include "recording_provider.h"

namespace {

using namespace quenlor::app::financial;
using chart_testing::bars_at;
using chart_testing::RecordingProvider;

// Asks for one UTC day of 30-minute bars. With rth left false a stock takes the merging path; true
// makes the provider hand the request on as it is.
zir::DataRequest request_for(zir::Ticker ticker, bool rth = false) {
  return zir::DataRequest{std::move(ticker), zir::make_utc(2024, 3, 1), zir::make_utc(2024, 3, 2),
                          zir::BarSize::Kind::Minute30, zir::AdjustType::Split, rth, std::string("US/Eastern")};
}

// The contract names NASDAQ, a key no test puts in the inner table, so answers filed under SMART
// and OVERNIGHT are found only if the provider has replaced the primary exchange. The parameter
// lets a test try another type or another spelling of STK.
zir::Ticker stock(std::string sec_type = "STK") {
  return zir::Ticker(zir::IbContract{"AAPL", 265598, std::move(sec_type), "NASDAQ", "USD", std::string("Apple")});
}

// Turns the outcome into text so that a test can compare it. Only InterpreterError is caught;
// another exception type would escape and fail the test.
std::string error_of(const TwsCombinedSessionsProvider& provider, const zir::DataRequest& request) {
  try {
    provider.get_ticker_data(request);
  } catch (const zir::InterpreterError& e) {
    return e.what();
  }
  return "no error";
}

constexpr std::int64_t kDay = 1'709'251'200;  // 2024-03-01 00:00 UTC
constexpr std::int64_t kHour = 3600;

// The test keeps its own handle on inner, so answers can be set after the provider is built. inner
// must stay declared first, because provider's initializer reads it.
struct CombinedSessions : ::testing::Test {
  std::shared_ptr<RecordingProvider> inner = std::make_shared<RecordingProvider>();
  TwsCombinedSessionsProvider provider{inner};
};

TEST_F(CombinedSessions, WhatPassesThroughOnce) {
  const auto answer = bars_at({kDay}, 10);
  inner->answer_all(answer);
  // A future, a Futu security and a bare symbol: none of them is an IB stock contract, so there
  // are no two sessions to merge.
  const zir::Ticker passed[] = {stock("FUT"), zir::Ticker(zir::FutuSecurity{zir::FutuMarket::HK, "00700", {}}),
                                zir::Ticker::symbol("AAPL")};
  for (const auto& ticker : passed) {
    EXPECT_EQ(provider.get_ticker_data(request_for(ticker)), answer) << ticker.to_string();
  }
  EXPECT_EQ(provider.get_ticker_data(request_for(stock(), true)), answer) << "regular hours";
  const auto requests = inner->requests();
  // Three tickers plus the regular-hours stock make four calls, so none of them led to a second
  // session request.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3], request_for(stock(), true)) << "unchanged";
}

TEST_F(CombinedSessions, SmartAndOvernightMergeWithSmartWinningTheTie) {
  // SMART at 14:30..15:30 UTC, OVERNIGHT at 01:00, 02:00 and one at SMART's 14:30.
  inner->answer("SMART", bars_at({kDay + 14 * kHour + 1800, kDay + 15 * kHour + 1800}, 100));
  // Closes count up from the base, giving 200, 201 and 202. The 202 falls on SMART's 14:30 and
  // must vanish in favour of SMART's 100.
  inner->answer("OVERNIGHT", bars_at({kDay + kHour, kDay + 2 * kHour, kDay + 14 * kHour + 1800}, 200));
  // The lower-case type must still be recognised as a stock and merged.
  const auto merged = provider.get_ticker_data(request_for(stock("stk")));
  EXPECT_EQ(merged->dates.to_i64_vector(), (std::vector<std::int64_t>{kDay + kHour, kDay + 2 * kHour,
                                                                      kDay + 14 * kHour + 1800,
                                                                      kDay + 15 * kHour + 1800}));
  EXPECT_EQ(merged->close.to_f64_vector(), (std::vector<double>{200, 201, 100, 101}));
  EXPECT_EQ(merged->volume.to_i64_vector(), (std::vector<std::int64_t>{100, 200, 100, 200}));
  EXPECT_EQ(merged->bar_size, zir::BarSize(zir::BarSize::Kind::Minute30));
  EXPECT_EQ(merged->adjust_type, zir::AdjustType::Split);
  const auto requests = inner->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RecordingProvider::key_of(requests[0]), "SMART") << "SMART first, OVERNIGHT only after its answer";
  EXPECT_EQ(RecordingProvider::key_of(requests[1]), "OVERNIGHT");
  // Only the exchange is swapped for the second request; the contract's id, its description and
  // the time zone have to survive the copy.
  EXPECT_EQ(requests[1].ticker.if_ib_contract()->contract_id, 265598);
  EXPECT_EQ(requests[1].ticker.if_ib_contract()->description, "Apple");
  EXPECT_EQ(requests[1].timezone, "US/Eastern");
}

TEST_F(CombinedSessions, Failures) {
  const auto smart = bars_at({kDay}, 1);
  inner->answer("SMART", smart);
  inner->fail("OVERNIGHT", "no overnight");
  EXPECT_EQ(provider.get_ticker_data(request_for(stock())), smart) << "SMART's answer itself";

  // Both sessions answer here, but with no bars. That is an error of its own, unlike a failed
  // OVERNIGHT, which leaves SMART's bars standing.
  TwsCombinedSessionsProvider empty{[&] {
    auto fresh = std::make_shared<RecordingProvider>();
    fresh->answer("SMART", bars_at({}, 1));
    fresh->answer("OVERNIGHT", bars_at({}, 1));
    return fresh;
  }()};
  EXPECT_EQ(error_of(empty, request_for(stock())), "Runtime error: No bars available after combining SMART and OVERNIGHT sessions");

  auto failing = std::make_shared<RecordingProvider>();
  // SMART is the required half: its failure reaches the caller with its text unchanged.
  failing->fail("SMART", "TWS is down");
  TwsCombinedSessionsProvider down{failing};
  EXPECT_EQ(error_of(down, request_for(stock())), "Runtime error: TWS is down");
  EXPECT_EQ(failing->requests().size(), 1u) << "OVERNIGHT never asked";

  // Watchlist calls go straight to the inner provider, which turns the name itself into a symbol
  // and lists only "w".
  EXPECT_EQ(provider.get_watchlist_tickers("w").front(), zir::Ticker::symbol("w"));
  EXPECT_EQ(provider.get_available_watchlists(), std::vector<std::string>{"w"});
  try {
    provider.futures_margin(stock("FUT"), std::nullopt);
    FAIL();
  } catch (const zir::InterpreterError& e) {
    EXPECT_STREQ(e.what(), "Runtime error: This data provider does not support a futures margin preview");
  }
}

}  // namespace
