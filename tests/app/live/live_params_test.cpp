// A session request's parameters: the defaults, the key and type rules,
// the checks in their order, the outside-hours default and the daily loss
// limit.
#include <gtest/gtest.h>

#include <regex>

#include "app/live/supervisor/live_params.h"
#include "app/shell/app_error.h"

namespace quenlor::app {
namespace live_params_test {

using codec::JsonValue;
using zir::BrokerOrderType;
using zir::ExecutionMode;

JsonValue j(const std::string& text) { return JsonValue::parse(text); }

// Catches AppError alone, so any other kind of exception escapes and fails the test instead of
// passing as a message. The parsed parameters are discarded.
std::string failure_of(const std::string& cfg) {
  try {
    parse_live_params(j(cfg));
  } catch (const AppError& e) {
    return e.what();
  }
  return "no error";
}

TEST(LiveParams, AnEmptyObjectTakesEveryDefault) {
  const LiveParams p = parse_live_params(j("{}"));
  EXPECT_EQ(p.provider, "futu");
  EXPECT_EQ(p.data_provider, "futu");
  EXPECT_EQ(p.timeframe, zir::BarSize(zir::BarSize::Kind::Minute1));
  // The digits differ from run to run, so the shape is matched and not a value. The label takes
  // over the generated id when the request gives none.
  EXPECT_TRUE(std::regex_match(p.run_id, std::regex("zir-live-[0-9]{13}"))) << p.run_id;
  EXPECT_EQ(p.label, p.run_id);
  EXPECT_EQ(p.execution_mode, ExecutionMode::PaperLive);
  EXPECT_FALSE(p.allow_live_orders);
  EXPECT_EQ(p.order_type, BrokerOrderType::Market);
  // The order type falls back to Market while the explicit one stays empty. This is how a reader
  // of the parameters can tell a default from a Market order that was asked for.
  EXPECT_FALSE(p.explicit_order_type.has_value());
  EXPECT_EQ(p.auction_safety_margin_seconds, 0);
  EXPECT_TRUE(p.use_rth);
  EXPECT_EQ(p.warmup_days, 2u);
  EXPECT_EQ(p.workspace, "");
  EXPECT_EQ(p.project, "");
  EXPECT_FALSE(p.reconcile_broker);
  EXPECT_EQ(p.reconciliation_policy, zir::ReconciliationPolicy::NetToTarget);
  EXPECT_EQ(p.allocated_capital, 1000.0);
  EXPECT_EQ(p.max_loss, 200.0);
  EXPECT_FALSE(p.outside_rth);
  EXPECT_FALSE(p.exit_order_type.has_value());
  EXPECT_FALSE(p.honor_script_trade_timing);
  EXPECT_FALSE(p.allow_estimated_same_day_moc);
  EXPECT_FALSE(p.limit_price_offset_bps.has_value());
  EXPECT_EQ(p.confidence.confidence_min_live_trades, 5u);
  EXPECT_EQ(p.confidence.confidence_warn_below, 0.6);
  EXPECT_EQ(p.confidence.confidence_halt_below, 0.35);
  EXPECT_EQ(p.confidence.confidence_test, zir::ConfidenceTest::CiMean);
  EXPECT_EQ(p.confidence.sprt_alpha, 0.05);
  EXPECT_EQ(p.confidence.sprt_beta, 0.05);
  EXPECT_EQ(p.confidence.sprt_h1_mean_fraction, 0.0);
  EXPECT_FALSE(p.confidence.baseline.has_value());
  // Without a baseline there is nothing to compare live trades with, so no validator is made even
  // though the thresholds have their defaults.
  EXPECT_FALSE(p.confidence.validator().has_value());
  EXPECT_FALSE(p.account.has_value());
}

TEST(LiveParams, KeysTypesAndSpellings) {
  // Asking for live orders is not enough: in a paper mode the flag comes out false. It holds in
  // the next case, where the mode is live as well.
  EXPECT_FALSE(parse_live_params(j(R"({"allowLiveOrders":true,"executionMode":"Paper"})")).allow_live_orders);
  const LiveParams live = parse_live_params(j(R"({"allowLiveOrders":true,"executionMode":"LIVE"})"));
  EXPECT_TRUE(live.allow_live_orders);
  EXPECT_EQ(parse_live_params(j(R"({"executionMode":"PAPER-LIVE "})")).execution_mode, ExecutionMode::PaperLive);
  EXPECT_EQ(parse_live_params(j(R"({"provider":"tws","dataProvider":"   ","data_provider":"futu"})")).data_provider,
            "tws")
      << "a blank dataProvider falls back to the provider, not to the next key";
  // The margin may be text, with spaces and a plus sign. A negative or fractional number does not
  // raise an error but gives 0, as the next two lines show.
  EXPECT_EQ(parse_live_params(j(R"({"auctionSafetyMarginSeconds":" +30 "})")).auction_safety_margin_seconds, 30);
  EXPECT_EQ(parse_live_params(j(R"({"auctionSafetyMarginSeconds":-5})")).auction_safety_margin_seconds, 0);
  EXPECT_EQ(parse_live_params(j(R"({"auctionSafetyMarginSeconds":2.5})")).auction_safety_margin_seconds, 0);
  // Unlike the margin, the capital is not read from text, so the string counts as absent and the
  // default of 1000 applies.
  EXPECT_EQ(parse_live_params(j(R"({"allocatedCapital":"5000"})")).allocated_capital, 1000.0);
  // The first type is stored twice, as the effective one and as the explicit one. The exit type is
  // kept apart from both.
  const LiveParams opg = parse_live_params(j(R"({"orderType":"OPG","exitOrderType":"moc"})"));
  EXPECT_EQ(opg.order_type, BrokerOrderType::MarketOnOpen);
  EXPECT_EQ(opg.explicit_order_type, BrokerOrderType::MarketOnOpen);
  EXPECT_EQ(opg.exit_order_type, BrokerOrderType::MarketOnClose);
  EXPECT_EQ(parse_live_params(j(R"({"account":"   "})")).account, std::nullopt);
  // tradeAccount is preferred to the other two keys, and its value is trimmed.
  EXPECT_EQ(parse_live_params(j(R"({"tradeAccount":" DU1 ","account":"DU2","twsAccount":"DU3"})")).account, "DU1");
  EXPECT_EQ(parse_live_params(j(R"({"tradeAccount":"  ","account":"DU2"})")).account, std::nullopt)
      << "a blank tradeAccount is the chosen key";
  EXPECT_EQ(parse_live_params(j(R"({"maxLoss":1000})")).max_loss, 1000.0) << "equal to the capital is accepted";
  // 0.6 equals the default warning threshold, and halt may equal warn. The table in the next test
  // has 0.7, which is above it and fails.
  EXPECT_TRUE(parse_live_params(j(R"({"confidenceHaltBelow":0.6})")).confidence.confidence_halt_below == 0.6);
}

TEST(LiveParams, FailuresInReadingOrderThenTheChecks) {
  // Several cases lean on defaults: a maxLoss of 1001 is over the default capital of 1000, and a
  // halt of 0.7 is over the default warning of 0.6. The case with two bad values names the
  // execution mode, so that is read before the order type. An alpha and beta of 0.5 each add up to
  // 1, which is not below 1.
  const struct {
    const char* cfg;
    const char* error;
  } cases[] = {
      {R"({"auctionSafetyMarginSeconds":18446744073709551615})", "auctionSafetyMarginSeconds is too large"},
      {R"({"orderType":"stop"})", "Invalid live order type: stop"},
      {R"({"executionMode":"backtest","orderType":"stop"})", "Invalid live execution mode: backtest"},
      {R"({"reconciliationPolicy":"merge"})", "Invalid reconciliation policy: merge"},
      {R"({"exitOrderType":"trail"})", "Invalid live order type: trail"},
      {R"({"confidenceTest":"bayes"})", "Invalid confidence test: bayes"},
      {R"({"allocatedCapital":-1})", "allocatedCapital must be a finite positive amount"},
      {R"({"allocatedCapital":-0.0})", "allocatedCapital must be a finite positive amount"},
      {R"({"maxLoss":0})", "maxLoss must be finite, positive, and no greater than allocatedCapital"},
      {R"({"maxLoss":1001})", "maxLoss must be finite, positive, and no greater than allocatedCapital"},
      {R"({"confidenceMinLiveTrades":"0"})", "confidenceMinLiveTrades must be greater than zero"},
      {R"({"confidenceHaltBelow":0.7})", "confidence thresholds must be between 0 and 1 with halt <= warn"},
      {R"({"confidenceWarnBelow":1.5,"confidenceHaltBelow":0.2})",
       "confidence thresholds must be between 0 and 1 with halt <= warn"},
      {R"({"confidenceTest":"wald","sprtAlpha":0})",
       "SPRT requires alpha and beta in (0,1) with alpha+beta < 1, and h1MeanFraction in [0,1)"},
      {R"({"confidenceTest":"sprt","sprtAlpha":0.5,"sprtBeta":0.5})",
       "SPRT requires alpha and beta in (0,1) with alpha+beta < 1, and h1MeanFraction in [0,1)"},
      {R"({"limitPriceOffsetBps":-1})", "limitPriceOffsetBps must be finite and non-negative"},
      {R"({"timeframe":"1h","allowEstimatedSameDayMoc":true,"honorScriptTradeTiming":true})",
       "allowEstimatedSameDayMoc requires a Daily timeframe and honorScriptTradeTiming=true"},
      {R"({"timeframe":"daily","allowEstimatedSameDayMoc":true})",
       "allowEstimatedSameDayMoc requires a Daily timeframe and honorScriptTradeTiming=true"},
      {R"({"confidenceBaseline":null})", nullptr},
  };
  for (const auto& c : cases) {
    // A null error marks the case whose message ends in the parser's own wording, so just its
    // beginning is compared.
    if (c.error == nullptr) {
      EXPECT_EQ(failure_of(c.cfg).rfind("Invalid confidence baseline: ", 0), 0u) << c.cfg;
    } else {
      EXPECT_EQ(failure_of(c.cfg), c.error) << c.cfg;
    }
  }
  EXPECT_EQ(failure_of(R"({"confidenceTest":"mean","sprtAlpha":0.5,"sprtBeta":0.5})"), "no error")
      << "the SPRT numbers are not checked under the interval test";
  // Zero is the lowest offset accepted; the table above has -1 as a failure.
  EXPECT_EQ(failure_of(R"({"limitPriceOffsetBps":0})"), "no error");
  EXPECT_EQ(failure_of(R"({"timeframe":"daily","allowEstimatedSameDayMoc":true,"honorScriptTradeTiming":true})"),
            "no error");
  // The message goes on after the quoted value, and that part is left open here.
  EXPECT_EQ(failure_of(R"({"timeframe":"7x"})").rfind("Invalid timeframe '7x'", 0), 0u);
}

TEST(LiveParams, OutsideRegularHoursDefaultsOnForAllFuturesLists) {
  // The default turns on when all the listed tickers are futures, so one AAPL in the list keeps it
  // off, and so does an empty request. A boolean useRTH of true turns it off, but the text "yes"
  // is no boolean and counts as absent. When two spellings are present useRTH decides, and an
  // explicit outsideRth overrides the default.
  const struct {
    const char* cfg;
    bool want;
  } cases[] = {
      {R"({})", false},
      {R"({"tickers":["ES=F","MESmain"]})", true},
      {R"({"tickers":["ES=F","MESmain"],"useRTH":true})", false},
      {R"({"tickers":["ES=F","MESmain"],"useRTH":"yes"})", true},
      {R"({"tickers":["ES=F","MESmain"],"useRTH":false,"useRth":true})", true},
      {R"({"tickers":["ES=F","MESmain"],"use_rth":true})", false},
      {R"({"tickers":["ES=F","AAPL"]})", false},
      {R"({"tickers":["ES=F"],"outsideRth":false})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_live_params(j(c.cfg)).outside_rth, c.want) << c.cfg;
}

TEST(LiveParams, ExplicitTickersTrimDollarsAndRepeats) {
  // "$ES" loses its dollar and " ES " its spaces, so the two become one entry and the first
  // position is kept. The number and the empty strings are skipped without an error.
  EXPECT_EQ(explicit_ticker_symbols_from_ds_cfg(j(R"({"tickers":["$ES"," ES ","MES",42,"",""]})")),
            (std::vector<std::string>{"ES", "MES"}));
  // A lone string is not treated as a list of one; it gives no tickers.
  EXPECT_TRUE(explicit_ticker_symbols_from_ds_cfg(j(R"({"tickers":"ES"})")).empty());
}

TEST(LiveParams, DailyLossLimitFromTheRequestElseTheScript) {
  // The script sets 2.5, a value no request below uses, so the result shows which source was
  // taken.
  const std::string script = "SetOption(\"MaxDailyLossPercent\", 2.5);\nBuy = 1;";
  EXPECT_EQ(resolve_max_daily_loss_percent(j(R"({"maxDailyLossPct":4})"), script), 4.0);
  EXPECT_EQ(resolve_max_daily_loss_percent(j(R"({"max_daily_loss_pct":3})"), script), 3.0);
  EXPECT_EQ(resolve_max_daily_loss_percent(j(R"({"maxDailyLossPct":0,"max_daily_loss_pct":3})"), script), 2.5)
      << "a non-positive first key does not fall to the second";
  // A number given as text is not accepted as a limit, so the script's value applies.
  EXPECT_EQ(resolve_max_daily_loss_percent(j(R"({"maxDailyLossPct":"4"})"), script), 2.5);
  // With no limit in either place the result is empty, which differs from a limit of zero.
  EXPECT_EQ(resolve_max_daily_loss_percent(j("{}"), "Buy = 1;"), std::nullopt);
}

TEST(LiveParams, TheValidatorCarriesTheSettings) {
  // Built directly, without parsing a request, so this covers just the step from settings to
  // validator.
  ConfidenceParams c;
  c.baseline = zir::StrategyBaseline{"w", 0.01, 0.02, 0.5, 0.1, 10};
  c.confidence_test = zir::ConfidenceTest::Sprt;
  c.sprt_alpha = 0.1;
  const auto v = c.validator();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->baseline, *c.baseline);
  // Nothing in this test sets ci_z, so this pins the validator's default. The alpha and the test
  // kind next to it are the values set above.
  EXPECT_EQ(v->ci_z, 2.0);
  EXPECT_EQ(v->sprt_alpha, 0.1);
  EXPECT_EQ(v->test, zir::ConfidenceTest::Sprt);
}

}  // namespace live_params_test
}  // namespace quenlor::app
