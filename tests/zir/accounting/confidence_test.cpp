// Confidence scoring: lot matching of the return ledger, the window and its
// drawdown, the confidence-interval test and the sequential test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/accounting/confidence.h"

namespace zir {
namespace {

const Ticker kSym = Ticker::symbol("SYM");

// Two lots at different prices, so the returns of a closing fill show which lot was used first:
// one closed at 90 gives 10/100 or 20/110.
LiveReturnLedger ledger_with_short_lots() {
  LiveReturnLedger ledger;
  ledger.ingest_fill(kSym, BrokerSide::Short, 4, 100);
  ledger.ingest_fill(kSym, BrokerSide::Short, 4, 110);
  return ledger;
}

TEST(ReturnLedger, ABuyClosesShortLotsOldestFirstThenOpensALong) {
  LiveReturnLedger ledger = ledger_with_short_lots();
  // Ten bought against eight short: both lots close, and the remaining 2 open a long lot at 90.
  const std::vector<double> taken = ledger.ingest_fill(kSym, BrokerSide::Buy, 10, 90);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_DOUBLE_EQ(taken[0], 0.1);
  EXPECT_DOUBLE_EQ(taken[1], 20.0 / 110);
  EXPECT_TRUE(ledger.matcher.short_lots.at("SYM").empty());  // the key stays
  EXPECT_EQ(ledger.matcher.long_lots.at("SYM"), (std::vector<ReturnLot>{{90, 2}}));
  // The matcher keeps no returns of its own after a fill. They are handed to the caller and added
  // to the stats window.
  EXPECT_TRUE(ledger.matcher.returns.empty());
  EXPECT_EQ(ledger.stats.returns, taken);
}

TEST(ReturnLedger, PartialClosesReturnFromTheLotsEntryEachTime) {
  LiveReturnLedger ledger;
  ledger.ingest_fill(kSym, BrokerSide::Buy, 5, 50);
  // Return is measured against the entry price: (55 - 50) / 50 = 0.1. The quantity does not weigh
  // in, so closing 3 units counts as one return, just like closing the last 2 below.
  EXPECT_EQ(ledger.ingest_fill(kSym, BrokerSide::Sell, 3, 55), std::vector<double>{0.1});
  EXPECT_EQ(ledger.matcher.long_lots.at("SYM"), (std::vector<ReturnLot>{{50, 2}}));
  EXPECT_EQ(ledger.ingest_fill(kSym, BrokerSide::Sell, 2, 45), std::vector<double>{-0.1});
  EXPECT_TRUE(ledger.matcher.long_lots.at("SYM").empty());
  EXPECT_TRUE(ledger.matcher.short_lots.at("SYM").empty());  // created by the buy, never filled
}

TEST(ReturnLedger, CoverDropsWhatIsLeftAndShortNeverCloses) {
  LiveReturnLedger ledger;
  ledger.ingest_fill(kSym, BrokerSide::Buy, 3, 10);
  ledger.ingest_fill(kSym, BrokerSide::Short, 5, 20);  // long and short lots side by side
  EXPECT_EQ(ledger.matcher.long_lots.at("SYM").size(), 1u);
  // Cover closes 5 of the 8 for one return. Unlike a buy, it opens no long lot with the other 3,
  // so the long side still holds its single lot.
  EXPECT_EQ(ledger.ingest_fill(kSym, BrokerSide::Cover, 8, 18).size(), 1u);
  EXPECT_TRUE(ledger.matcher.short_lots.at("SYM").empty());
  EXPECT_EQ(ledger.matcher.long_lots.at("SYM"), (std::vector<ReturnLot>{{10, 3}}));
}

TEST(ReturnLedger, UnusableFillsChangeNothing) {
  for (const auto& [qty, price] : std::vector<std::pair<double, double>>{
           {0, 10}, {1, -1}, {std::numeric_limits<double>::quiet_NaN(), 10}, {1, std::numeric_limits<double>::infinity()}}) {
    LiveReturnLedger ledger = ledger_with_short_lots();
    // The whole ledger is compared, so a rejected fill may not even leave an empty lot list
    // behind.
    const LiveReturnLedger before = ledger;
    EXPECT_TRUE(ledger.ingest_fill(kSym, BrokerSide::Buy, qty, price).empty());
    EXPECT_EQ(ledger, before);
  }
}

TEST(ReturnLedger, WindowKeepsTheNewestReturnsAndTheirDrawdown) {
  LiveReturnLedger ledger;
  ledger.ingest_fill(kSym, BrokerSide::Buy, 1, 100);
  ledger.ingest_fill(kSym, BrokerSide::Sell, 1, 110);  // +0.1
  ledger.ingest_fill(kSym, BrokerSide::Buy, 1, 100);
  ledger.ingest_fill(kSym, BrokerSide::Sell, 1, 50);  // -0.5
  // Compounding takes 1 to 1.1 and then to 0.55, a fall of half from the peak.
  EXPECT_DOUBLE_EQ(ledger.stats.drawdown, 0.5);

  // A full window after one large loss: the next return pushes it out.
  LiveReturnLedger full;
  // The window is filled directly, with the loss at the front, where the oldest return sits.
  full.stats.returns.assign(kMaxLiveReturns, 0.0);
  full.stats.returns.front() = -0.9;
  full.ingest_fill(kSym, BrokerSide::Buy, 1, 100);
  full.ingest_fill(kSym, BrokerSide::Sell, 1, 100);  // 0.0
  ASSERT_EQ(full.stats.returns.size(), kMaxLiveReturns);
  EXPECT_EQ(full.stats.returns.front(), 0.0);
  // The drawdown covers just the returns still in the window. With the old loss counted it would
  // be 0.9.
  EXPECT_EQ(full.stats.drawdown, 0.0);
}

// The defaults are the values that the JSON test spells out, so changing one means changing both.
StrategyBaseline baseline(double mean = 0.01, double stddev = 0.02, double win_rate = 0.6, double max_drawdown = 0.1) {
  return StrategyBaseline{"2023", mean, stddev, win_rate, max_drawdown, 120};
}

// Makes a window by round trips of one unit bought at 100, so each return passes through the real
// matching and the drawdown is computed too. A return must stay above -1: below that the sale
// price would be negative and the fill ignored. Prices are rounded, so scores are compared with a
// tolerance.
LiveTradeStats window(std::vector<double> returns) {
  LiveReturnLedger ledger;
  for (const double r : returns) {
    ledger.ingest_fill(kSym, BrokerSide::Buy, 1, 100);
    ledger.ingest_fill(kSym, BrokerSide::Sell, 1, 100 * (1 + r));
  }
  return ledger.stats;
}

TEST(Confidence, IntervalTestPenalties) {
  ConfidenceSettings settings;
  // Equal to the number of returns used below, which is already enough for a score.
  settings.min_live_trades = 4;
  const ConfidenceValidator validator = ConfidenceValidator::with_settings(baseline(), settings);
  const TrustScore within = validator.score_ci(window({0.02, -0.01, 0.0, -0.03}));
  // One win in four is 0.35 short of the baseline's 0.6, and half of that is taken: 1 - 0.175 =
  // 0.825. The mean of -0.005 and a drawdown of about 0.04 cost nothing.
  EXPECT_NEAR(within.trust, 0.825, 1e-12);
  EXPECT_EQ(within.reason, "within_baseline");
  EXPECT_EQ(within.live_n, 4u);
  const TrustScore halted = validator.score_ci(window({-0.02, -0.02, -0.02, -0.02}));
  // No wins cost half of 0.6, which is 0.3, and the low mean costs 0.5. The drawdown of about
  // 0.078 stays under the baseline's 0.1.
  EXPECT_NEAR(halted.trust, 0.2, 1e-12);
  EXPECT_EQ(halted.reason, "halt_threshold");
  // A drawdown twice the baseline's costs the whole penalty of 1.
  EXPECT_EQ(validator.score_ci(LiveTradeStats{{0.05, 0.05, 0.05, 0.05}, 0.2}).trust, 0.0);
  // No baseline drawdown: no drawdown penalty.
  EXPECT_EQ(ConfidenceValidator::with_settings(baseline(0.01, 0.02, 0.0, 0.0), settings)
                .score_ci(LiveTradeStats{{0.05, 0.05, 0.05, 0.05}, 0.9})
                .trust,
            1.0);
}

TEST(Confidence, TooFewReturnsScoreFullTrust) {
  const ConfidenceValidator validator = ConfidenceValidator::with_settings(baseline(), {});
  // Two returns are below the default minimum of 5. Even two losses of half leave trust at 1, so
  // callers must read the reason to tell this from a good score.
  const ConfidenceReport report = validator.score_all(window({-0.5, -0.5}));
  ASSERT_EQ(report.scores.size(), 2u);
  for (const TrustScore& score : report.scores) {
    EXPECT_EQ(score.trust, 1.0);
    EXPECT_EQ(score.reason, "insufficient_live_sample");
    EXPECT_EQ(score.live_n, 2u);
  }
  // The order is fixed, interval test first, and other tests here index the scores by it.
  EXPECT_EQ(report.scores[0].test, ConfidenceTest::CiMean);
  EXPECT_EQ(report.scores[1].test, ConfidenceTest::Sprt);
}

TEST(Confidence, SequentialTest) {
  ConfidenceSettings settings;
  settings.min_live_trades = 1;
  const ConfidenceValidator validator = ConfidenceValidator::with_settings(baseline(), settings);
  // Each return x adds 0.125 - 25x; the bounds are +-ln(19).
  const TrustScore continuing = validator.score_sprt(LiveTradeStats{std::vector<double>(23, 0.0), 0});
  EXPECT_EQ(continuing.reason, "sprt_continue");
  // Between the bounds trust falls in a straight line, from 1 at the lower to 0 at the upper.
  EXPECT_NEAR(continuing.trust, 1 - (2.875 + std::log(19.0)) / (2 * std::log(19.0)), 1e-12);
  EXPECT_NEAR(continuing.trust, 0.0118, 1e-4);
  EXPECT_EQ(validator.score_sprt(LiveTradeStats{std::vector<double>(24, 0.0), 0}).reason, "sprt_reject_edge");
  EXPECT_EQ(validator.score_sprt(LiveTradeStats{std::vector<double>(24, 0.0), 0}).trust, 0.0);
  // Each return of 0.01 adds -0.125, so 30 of them reach -3.75, past the lower bound.
  const TrustScore intact = validator.score_sprt(LiveTradeStats{std::vector<double>(30, 0.01), 0});
  EXPECT_EQ(intact.reason, "sprt_edge_intact");
  EXPECT_EQ(intact.trust, 1.0);
  // With a baseline mean of 0 both hypotheses are the same, so there is nothing to test.
  EXPECT_EQ(ConfidenceValidator::with_settings(baseline(0.0), settings).score_sprt(window({0.1})).reason,
            "sprt_not_applicable");
}

TEST(Confidence, ErrorRatesAreClamped) {
  // Ten returns of 0.004 add 0.025 each, 0.25 in total. That lies between the bounds for both sets
  // of rates, where trust depends on the bounds, so different rates give visibly different scores.
  const LiveTradeStats stats{std::vector<double>(10, 0.004), 0};
  const auto with_rates = [&](double alpha, double beta) {
    ConfidenceSettings settings;
    settings.min_live_trades = 1;
    settings.sprt_alpha = alpha;
    settings.sprt_beta = beta;
    return ConfidenceValidator::with_settings(baseline(), settings).score_sprt(stats);
  };
  // An alpha of 0 is raised to 1e-6 and a beta of 0.7 lowered to 0.49, so the logarithms that form
  // the bounds stay finite.
  EXPECT_EQ(with_rates(0, 0.7), with_rates(1e-6, 0.49));
  EXPECT_NE(with_rates(0, 0.7), with_rates(0.05, 0.05));
}

TEST(Confidence, SelectedScore) {
  ConfidenceSettings settings;
  settings.test = ConfidenceTest::Sprt;
  const ConfidenceReport report = ConfidenceValidator::with_settings(baseline(), settings).score_all(window({}));
  EXPECT_EQ(report.selected, ConfidenceTest::Sprt);
  // Compares addresses: the selected score is a reference into the report and must not outlive it.
  EXPECT_EQ(&report.selected_score(), &report.scores[1]);
  // The selected test has no score in this report, so the one that is there is returned. With no
  // scores at all the call throws.
  const ConfidenceReport only_ci{{TrustScore{0.5, "warn_threshold", 7, ConfidenceTest::CiMean}}, 7, ConfidenceTest::Sprt};
  EXPECT_EQ(only_ci.selected_score().trust, 0.5);
  EXPECT_THROW((void)ConfidenceReport{}.selected_score(), std::logic_error);
}

TEST(Confidence, JsonForms) {
  using quenlor::codec::read_json_text;
  // The unknown key "x" is ignored, while a missing field further down is an error.
  const StrategyBaseline read = read_json_text<StrategyBaseline>(
      R"({"recent_window":"2023","mean_return":0.01,"stddev_return":0.02,"win_rate":0.6,"max_drawdown":0.1,"n_trades":120,"x":1})");
  EXPECT_EQ(read, baseline());
  // The same record may also be an array, with the values in field order.
  EXPECT_EQ(read_json_text<StrategyBaseline>(R"(["2023",0.01,0.02,0.6,0.1,120])"), baseline());
  EXPECT_THROW(read_json_text<StrategyBaseline>(R"({"recent_window":"2023","mean_return":0.01})"),
               quenlor::codec::CodecError);
  // A score without a test name reads as the interval test.
  EXPECT_EQ(read_json_text<TrustScore>(R"({"trust":0.5,"reason":"warn_threshold","live_n":3})").test,
            ConfidenceTest::CiMean);
  // Settings may be partial: the keys given replace the defaults and the others keep theirs, here
  // 0.6 and 5.
  const ConfidenceSettings settings = read_json_text<ConfidenceSettings>(R"({"halt_below":0.2,"test":"sprt"})");
  const ConfidenceValidator validator = ConfidenceValidator::with_settings(baseline(), settings);
  EXPECT_EQ(validator.halt_below, 0.2);
  EXPECT_EQ(validator.warn_below, 0.6);
  EXPECT_EQ(validator.min_live_trades, 5u);
  EXPECT_EQ(validator.test, ConfidenceTest::Sprt);
  // Test names must be in their JSON spelling, such as "sprt". The enumerator's own name is
  // rejected.
  EXPECT_THROW(read_json_text<ConfidenceSettings>(R"({"test":"CiMean"})"), quenlor::codec::CodecError);
}

}  // namespace
}  // namespace zir
