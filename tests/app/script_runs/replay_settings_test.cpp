// The preparations that make a replay trade as the backtest it repeats:
// which of a saved report's arguments win, the refusals of unusable
// settings, the frozen futures margins installed in a context, the forced
// exit and the buy-and-hold sizing and capital.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/script_runs/replay_settings.h"
#include "app/shell/app_error.h"
#include "support/failure_text.h"
#include "support/paper_symbol_index.h"
#include "zir/capital/futures_collateral.h"
#include "zir/context/zir_context.h"
#include "zir/market/ticker.h"

namespace quenlor::app {
namespace replay_settings_test {

using codec::JsonValue;

JsonValue j(const char* text) { return JsonValue::parse(text); }

// It sets no options, so an option line found in a result was added by the function under test. It
// also ends without a newline, so appended text has to begin with one.
constexpr const char* kScript = "Buy = C > O;\nSell = C < O;";

// Returns the AppError's text, or "no error" when the script was built. Another type of exception
// passes through and fails the test. The default of two tickers suits the cases in which the count
// plays no part.
std::string replay_failure(const JsonValue& request, std::size_t tickers = 2) {
  try {
    (void)portfolio_replay_script(kScript, request, tickers);
  } catch (const AppError& e) {
    return e.what();
  }
  return "no error";
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PortfolioReplayScript, TopLevelFinancingWinsAndRecordedSettingsWin) {
  // The two settings have opposite precedence. Leverage is 2 at the top level and 3 in the
  // recorded arguments, and the top level wins; max_positions is 4 against 6, and the recorded
  // value wins.
  const std::string script = portfolio_replay_script(
      kScript, j(R"({"leverage":2,"max_positions":4,"backtest_arguments":{"leverage":3,"max_positions":6}})"), 3);
  EXPECT_TRUE(holds(script, "SetOption(\"PositionSizeMultiplier\", 2);")) << script;
  EXPECT_FALSE(holds(script, "PositionSizeMultiplier\", 3")) << script;
  EXPECT_TRUE(holds(script, "SetOption(\"MaxOpenPositions\", 6);")) << script;
  EXPECT_TRUE(script.starts_with(kScript));
}

TEST(PortfolioReplayScript, AValidationObjectHoldsTheOnlyBasisPointCosts) {
  struct Case {
    const char* request;
    const char* expected;  // the CommissionAmount line, or "" for none
  };
  // Basis points are divided by 10000. A validation object replaces the recorded costs, so 5 gives
  // 0.0005 and the recorded 9 and 3 are ignored. Without one, 9 + 3 = 12 gives 0.0012, printed
  // with its floating-point tail. Costs at the top level are not read. A validation key blocks the
  // recorded costs even when it is null or holds its cost as text, and then no commission line is
  // written.
  const Case cases[] = {
      {R"({"backtest_arguments":{"commission_bps":9,"slippage_bps":3},"validation":{"commission_bps":5}})",
       "SetOption(\"CommissionAmount\", 0.0005);"},
      {R"({"backtest_arguments":{"commission_bps":9,"slippage_bps":3}})", "SetOption(\"CommissionAmount\", 0.0012000000000000001);"},
      {R"({"commission_bps":9,"slippage_bps":3})", ""},
      {R"({"backtest_arguments":{"commission_bps":9},"validation":{"commission_bps":"5"}})", ""},
      {R"({"backtest_arguments":{"commission_bps":9,"validation":null}})", ""},
  };
  for (const Case& c : cases) {
    const std::string script = portfolio_replay_script(kScript, j(c.request), 2);
    if (*c.expected) {
      EXPECT_TRUE(holds(script, c.expected)) << c.request << "\n" << script;
    } else {
      EXPECT_FALSE(holds(script, "CommissionAmount")) << c.request << "\n" << script;
    }
  }
}

TEST(PortfolioReplayScript, UnusableSettingsFailWithTheirTexts) {
  struct Case {
    const char* request;
    std::size_t tickers;
    const char* text;
  };
  // Single mode is refused for two tickers, and also for one ticker when a watchlist is named. A
  // null per-contract commission counts as given, not as absent. The last row shows that the clash
  // with basis-point costs is checked before the amount itself, as the same null then yields the
  // clash text.
  const Case cases[] = {
      {R"({"leverage":"x"})", 2, "leverage must be a number"},
      {R"({"backtest_arguments":{"short_maintenance_margin":true}})", 2, "short_maintenance_margin must be a number"},
      {R"({"leverage":-1})", 2, "leverage must be positive and finite"},
      {R"({"portfolio_mode":"single"})", 2, "portfolio_mode=single requires exactly one explicit ticker and no watchlist"},
      {R"({"portfolio_mode":"single","watchlistId":"w"})", 1,
       "portfolio_mode=single requires exactly one explicit ticker and no watchlist"},
      {R"({"commission_per_contract":null})", 2, "commission_per_contract must be a finite nonnegative number"},
      {R"({"commission_per_contract":null,"validation":{"slippage_bps":3}})", 2,
       "commission_per_contract cannot be combined with validation commission_bps/slippage_bps; select one cost model"},
  };
  for (const Case& c : cases) EXPECT_EQ(replay_failure(j(c.request), c.tickers), c.text) << c.request;
  // Only the fact of a failure is checked, so the settings reader may change its wording.
  EXPECT_NE(replay_failure(j(R"({"max_positions":"many"})")), "no error") << "the settings reader's text";
}

TEST(PortfolioReplayScript, APerContractCommissionIsAppendedLast) {
  // Both lines must close the script, the mode ahead of the amount. The amount is written without
  // padding, as 1.25.
  const std::string script = portfolio_replay_script(kScript, j(R"({"commission_per_contract":1.25})"), 1);
  EXPECT_TRUE(script.ends_with("SetOption(\"CommissionMode\", 3);\nSetOption(\"CommissionAmount\", 1.25);\n"))
      << script;
}

TEST(SavedFuturesCommission, OnlyAGivenAmountChangesTheScript) {
  // Basis-point costs in the validation object are not applied by this function, and the script
  // comes back unchanged.
  EXPECT_EQ(apply_saved_futures_commission(kScript, j(R"({"validation":{"commission_bps":5}})")), kScript);
  EXPECT_TRUE(apply_saved_futures_commission(kScript, j(R"({"commission_per_contract":2})")).ends_with(
      "SetOption(\"CommissionAmount\", 2);\n"));
  // This wording differs from the one portfolio_replay_script gives for a null amount, so the two
  // texts are not interchangeable.
  EXPECT_EQ(test_support::failure_text_of([] {
              (void)apply_saved_futures_commission(kScript, j(R"({"commission_per_contract":-1})"));
            }),
            "commission_per_contract must be finite and nonnegative");
  EXPECT_TRUE(apply_saved_futures_commission(
                  kScript, j(R"({"commission_per_contract":2,"validation":{"commission_bps":null}})"))
                  .ends_with("SetOption(\"CommissionAmount\", 2);\n"))
      << "a null cost is no cost model";
}

// GoogleTest builds a new fixture for each test, so each one begins with an untouched context. A
// fatal failure in SetUp keeps the test body from running without the symbol index.
struct MarginConfig : ::testing::Test {
  // ES=F is a USD future of the fixture's symbol index.
  void SetUp() override { ASSERT_TRUE(test_support::use_paper_fixture_symbol_index()); }
  zir::ZirContext context;
  const zir::Ticker future = zir::Ticker::symbol("ES=F");
  const zir::Ticker stock = zir::Ticker::symbol("ACME");

  // Runs on the fixture's own context, so a test can follow a refusal with untouched() to see that
  // nothing was installed before the error.
  std::string failure(const char* settings, std::vector<zir::Ticker> tickers) {
    return test_support::failure_text_of([&] { apply_saved_futures_margin_config(context, j(settings), tickers); });
  }
  zir::FuturesCollateralPolicy policy() const { return zir::FuturesCollateralPolicy::from_context(context); }
  // The missing option is the sign that no margin configuration was installed.
  bool untouched() const { return context.get_option("__futures_margin_snapshots") == nullptr; }
};

TEST_F(MarginConfig, EquitiesWithoutAConfigurationLeaveTheContextAlone) {
  // Checks that the symbol index knows ES=F as a future, since the stock-only case means something
  // only if the two tickers are told apart.
  ASSERT_TRUE(future.is_futures());
  // The same mode is refused in the next test, where a future is present. With equities alone
  // there is no margin to settle, so it is accepted and ignored.
  apply_saved_futures_margin_config(context, j(R"({"futures_margin_mode":"broker_preview"})"), std::vector{stock});
  EXPECT_TRUE(untouched());
}

TEST_F(MarginConfig, AFutureWithoutAFrozenConfigurationNeedsFullNotional) {
  EXPECT_EQ(failure(R"({"futures_margin_mode":"broker_preview"})", {future}),
            "Current futures margin previews require the ZIR MCP backtest; rerun through MCP to save a frozen "
            "futures_margin_config");
  EXPECT_TRUE(untouched());
  // An explicit full_notional, a missing mode and a null mode have the same effect. Each gets its
  // own context, so a result cannot be left over from the previous round. The stock in the list
  // does not enter the set.
  for (const char* settings : {R"({"futures_margin_mode":"full_notional"})", "{}", R"({"futures_margin_mode":null})"}) {
    zir::ZirContext fresh;
    apply_saved_futures_margin_config(fresh, j(settings), std::vector{future, stock});
    EXPECT_EQ(zir::FuturesCollateralPolicy::from_context(fresh).full_notional, std::set<std::string>{"ES=F"})
        << settings;
  }
}

TEST_F(MarginConfig, TheFrozenConfigurationIsInstalled) {
  // A null decision for a ticker means that it is held at full notional.
  apply_saved_futures_margin_config(
      context, j(R"({"futures_margin_config":{"capital_currency":"USD","decisions":{"ES=F":null}}})"),
      std::vector{future});
  EXPECT_EQ(policy().full_notional, std::set<std::string>{"ES=F"});
}

TEST_F(MarginConfig, RefusalsNameTheirSetting) {
  EXPECT_EQ(failure(R"({"commission_per_contract":1})", {stock}),
            "Per-contract futures commission requires a futures-only universe; use explicit script or basis-point "
            "costs for mixed portfolios");
  EXPECT_EQ(failure(R"({"commission_per_contract":1})", {}),
            "Per-contract futures commission requires a futures-only universe; use explicit script or basis-point "
            "costs for mixed portfolios")
      << "an empty universe is no futures universe";
  EXPECT_TRUE(failure(R"({"futures_margin_mode":"preview"})", {future}).starts_with("Invalid futures margin mode: "));
  EXPECT_TRUE(failure(R"({"futures_margin_config":{"decisions":{}}})", {future})
                  .starts_with("Invalid saved futures margin configuration: "));
  // The refusals above shared this one context, so its being untouched shows that the settings are
  // checked before anything is written to it.
  EXPECT_TRUE(untouched());
}

TEST(ForceExitOverrides, TheMinutesAreClampedToTheSession) {
  struct Case {
    const char* settings;
    const char* appended;  // nullptr: the script unchanged
  };
  // Minutes are held between 0 and 1439, the last minute of a 24-hour day: 2000 becomes 1439 and
  // -5 becomes 0. Fractions are kept and a missing value counts as 0. Either spelling of a key
  // works, and the text "yes" under the first is passed over for the true under the second. When
  // the exit is off, the minutes have no effect.
  const Case cases[] = {
      {R"({"forceExitAtClose":true,"forceExitMinutesBefore":2000})", "1439"},
      {R"({"forceExitAtClose":true,"forceExitMinutesBefore":-5})", "0"},
      {R"({"forceExitAtClose":true,"force_exit_minutes_before":7.5})", "7.5"},
      {R"({"forceExitAtClose":true})", "0"},
      {R"({"forceExitAtClose":"yes","force_exit_at_close":true,"forceExitMinutesBefore":15})", "15"},
      {R"({"forceExitAtClose":false,"forceExitMinutesBefore":15})", nullptr},
  };
  for (const Case& c : cases) {
    const std::string script = apply_force_exit_overrides(kScript, j(c.settings));
    if (c.appended == nullptr) {
      EXPECT_EQ(script, kScript) << c.settings;
    } else {
      EXPECT_EQ(script, std::string(kScript) +
                            "\nSetOption(\"IntradayForceExitAtClose\", 1);\nSetOption(\"IntradayForceExitMinutesBefore\", " +
                            c.appended + ");\n")
          << c.settings;
    }
  }
}

TEST(BuyAndHold, SizingIsOneWholeAccountPosition) {
  JsonValue args = j(R"({"portfolio_mode":"portfolio","max_short_positions":3,
      "validation":{"commission_bps":2,"slippage_bps":null,"cost_sensitivity":true}})");
  // The arguments are changed in place. The short limit is dropped, the mode becomes single and
  // one position takes 100 percent. Inside validation the cost of 2 survives, the null slippage is
  // removed and cost sensitivity is switched off.
  enforce_buy_and_hold_sizing(args);
  EXPECT_EQ(args, j(R"({"portfolio_mode":"single",
      "validation":{"validation_mode":"single","cost_sensitivity":false,"commission_bps":2},
      "max_positions":1,"max_long_positions":1,"position_size_pct":100,"portfolio_rank":"script"})"));
  JsonValue odd = j(R"({"validation":"strict"})");
  // A validation value that is not an object is left as it is, and below, a missing one is not
  // created.
  enforce_buy_and_hold_sizing(odd);
  EXPECT_EQ(odd["validation"], "strict");
  JsonValue none = JsonValue::object();
  enforce_buy_and_hold_sizing(none);
  EXPECT_FALSE(none.contains("validation"));
}

TEST(BuyAndHold, TheMarkerLineCarriesTheEquity) {
  // The marker appears twice, to show that each occurrence is replaced and not just the first.
  const std::string script = std::string("a\n") + std::string(kInitialEquityMarker) + "\nb\n" +
                             std::string(kInitialEquityMarker);
  // initialEquity wins over initialCapital wherever it stands in the object, and the amount is
  // written with six decimals.
  EXPECT_EQ(prepare_buy_and_hold_initial_equity(script, j(R"({"initialCapital":7,"initialEquity":250000})")),
            "a\ninitialEquity = 250000.000000; // __INITIAL_EQUITY__\nb\ninitialEquity = 250000.000000; // "
            "__INITIAL_EQUITY__");
  // An amount given as text is passed over for the next key, so "9" yields to -2.5. The sign is
  // not checked here.
  EXPECT_EQ(prepare_buy_and_hold_initial_equity(script, j(R"({"initialEquity":"9","initial_capital":-2.5})")),
            "a\ninitialEquity = -2.500000; // __INITIAL_EQUITY__\nb\ninitialEquity = -2.500000; // __INITIAL_EQUITY__");
  // Both an amount and a marker are needed. Without an amount the marker stays in place, and
  // without a marker no line is inserted.
  EXPECT_EQ(prepare_buy_and_hold_initial_equity(script, j("{}")), script);
  EXPECT_EQ(prepare_buy_and_hold_initial_equity("Buy = 1;", j(R"({"initialEquity":5})")), "Buy = 1;");
}

}  // namespace replay_settings_test
}  // namespace quenlor::app
