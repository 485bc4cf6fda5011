// The backtester's settings: reading the options, the mode rule, the checks
// before the first bar.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backtest_fixtures.h"

namespace zir::testing {
namespace {

// Checks how options set on a ZirContext become a BacktestSettings and where a bad value is
// stopped. Options are read first, through from_context or while a Backtester is built: a value of
// the wrong kind leaves the default, but a count that is negative or not whole raises an error at
// once. Ranges are a later step, validate(), so settings can be read and still be refused.
// error_text turns a raised error into its text for comparison.
TEST(BacktestSettings, EmptyOptionsGiveTheDefaults) {
  const ZirContext context;
  const Backtester backtester(context);
  const BacktestSettings& s = backtester.settings;
  EXPECT_EQ(s.initial_equity, 100000);
  EXPECT_EQ(s.account_margin, 100);
  EXPECT_EQ(s.short_margin, 200);
  EXPECT_EQ(s.commission_mode, 2U);
  EXPECT_EQ(s.position_size_multiplier, 1);
  EXPECT_EQ(s.opportunity_levels, (std::vector<double>{5, 10, 20}));
  EXPECT_EQ(s.mode, BacktestMode::Regular);
  EXPECT_EQ(s.max_positions, 0U);
  EXPECT_EQ(s.commission_amount, 0);
  EXPECT_EQ(s.margin_deposit, 0);
  EXPECT_EQ(s.max_daily_loss_percent, 0);
  EXPECT_FALSE(s.use_prev_bar_equity_for_pos_sizing);
  EXPECT_EQ(backtester.account.cash, 100000);
  // Both series hold one entry before any bar: the initial equity, and a collateral of 0.
  EXPECT_EQ(backtester.series.equity_array, (std::vector<double>{100000}));
  EXPECT_EQ(backtester.series.collateral_array, (std::vector<double>{0}));
  EXPECT_EQ(backtester.stats.values.size(), 51U);
  EXPECT_EQ(backtester.short_stats.type_id, 2);
  EXPECT_EQ(backtester.name(), "*Backtester");
}

TEST(BacktestSettings, OptionKinds) {
  ZirContext context;
  context.set_option("InitialEquity", Value(std::int64_t{50000}));
  context.set_option("MaxOpenPositions", Value(10.0));  // a whole Double reads as the integer
  context.set_option("MaxOpenLong", Value(std::int64_t{3}));
  context.set_option("UsePrevBarEquityForPosSizing", Value(std::int64_t{1}));  // not a Boolean: ignored
  context.set_option("SeparateLongShortRank", Value(true));
  context.set_option("AccountMargin", Value("50"));  // not a number: ignored
  context.set_option("MaxDailyLossPercent", Value(-5.0));
  const BacktestSettings s = BacktestSettings::from_context(context);
  EXPECT_EQ(s.initial_equity, 50000);
  EXPECT_EQ(s.max_positions, 10U);
  EXPECT_EQ(s.max_long, 3U);
  EXPECT_FALSE(s.use_prev_bar_equity_for_pos_sizing);
  EXPECT_TRUE(s.separate_long_short_rank);
  EXPECT_EQ(s.account_margin, 100);
  EXPECT_EQ(s.max_daily_loss_percent, 0);

  // Only this option is replaced, the others stay in the context; s was read earlier, so the
  // settings must be read again. NaN ends as 0 just as -5 did.
  context.set_option("MaxDailyLossPercent", Value(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(BacktestSettings::from_context(context).max_daily_loss_percent, 0);
}

TEST(BacktestSettings, CountsMustBeWholeAndNotNegative) {
  ZirContext context;
  context.set_option("MaxOpenPositions", Value(10.5));
  // The braces matter: with parentheses the statement would declare a variable named context
  // instead of building a Backtester from the one outside.
  EXPECT_EQ(error_text([&] { Backtester{context}; }),
            "Runtime error: MaxOpenPositions must be a whole number, got 10.5");
  context.set_option("MaxOpenPositions", Value(std::int64_t{-1}));
  EXPECT_EQ(error_text([&] { Backtester{context}; }), "Runtime error: MaxOpenPositions must not be negative, got -1");
  // A valid count must replace the -1 first, or two options would be bad and the text could be
  // about MaxOpenPositions.
  context.set_option("MaxOpenPositions", Value(std::int64_t{2}));
  context.set_option("CommissionMode", Value(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(error_text([&] { Backtester{context}; }), "Runtime error: CommissionMode must be a whole number, got NaN");
}

// An accepted mode number wins over the rotational flag: 2 with true gives RegularRawMulti. The
// number 7 is not accepted, so the flag decides and gives Rotational. The flag counts only as a
// Boolean, so an integer 1 leaves Regular, as does a mode given as text.
TEST(BacktestSettings, ModeRule) {
  struct Case {
    std::optional<Value> mode;
    std::optional<Value> rotational;
    BacktestMode expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, BacktestMode::Regular},
      {Value(std::int64_t{7}), Value(true), BacktestMode::Rotational},
      {Value(std::int64_t{2}), Value(true), BacktestMode::RegularRawMulti},
      {Value(3.0), std::nullopt, BacktestMode::RegularRaw2},
      {Value(std::int64_t{-1}), Value(false), BacktestMode::Regular},
      {Value("5"), std::nullopt, BacktestMode::Regular},
      {std::nullopt, Value(std::int64_t{1}), BacktestMode::Regular},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ZirContext context;
    if (cases[i].mode) context.set_option("__backtest_mode", *cases[i].mode);
    if (cases[i].rotational) context.set_option("__rotational_trading", *cases[i].rotational);
    EXPECT_EQ(backtest_mode_from_options(context), cases[i].expected) << "case " << i;
  }
}

// Blanks and percent signs are dropped, empty items skipped, and the levels come out sorted
// without duplicates: " 10%, 5 ,,5" gives 5, 10. A word, a list of six levels or a Boolean leaves
// the default 5, 10, 20 without an error.
TEST(BacktestSettings, OpportunityLevels) {
  struct Case {
    Value value;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {Value(std::int64_t{15}), {15}},     {Value(2.5), {2.5}},
      {Value(" 10%, 5 ,,5"), {5, 10}},     {Value("five"), {5, 10, 20}},
      {Value("1,2,3,4,5,6"), {5, 10, 20}}, {Value(true), {5, 10, 20}},
  };
  for (const Case& c : cases) {
    ZirContext context;
    context.set_option("OpportunityLevels", c.value);
    EXPECT_EQ(BacktestSettings::from_context(context).opportunity_levels, c.expected) << c.value.debug_string();
  }
}

TEST(OpportunityLevels, ParserMessages) {
  // The parser returns either the levels or a message; "(levels)" marks success so that both
  // outcomes compare as strings.
  auto message = [](std::string_view text) {
    auto parsed = parse_opportunity_levels(text);
    return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : std::string("(levels)");
  };
  EXPECT_EQ(message("5, x%"), "OpportunityLevels: 'x%' is not a number");
  // The range is open at 0 and closed at 1000, which is accepted below. The message quotes the
  // item as typed, percent sign included.
  EXPECT_EQ(message("0"), "OpportunityLevels: 0 must be above 0 and at most 1000 (percent)");
  EXPECT_EQ(message("1001%"), "OpportunityLevels: 1001% must be above 0 and at most 1000 (percent)");
  // Both items are blank and skipped, so no level is left and the complaint is about their number.
  EXPECT_EQ(message(" , "), "OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\"");
  EXPECT_EQ(message("1000"), "(levels)");
  EXPECT_EQ(opportunity_level_label(2.5), "2.5");
  EXPECT_EQ(opportunity_level_label(10), "10");
}

TEST(BacktestSettings, ChecksBeforeTheFirstBar) {
  struct Case {
    const char* option;
    Value value;
    const char* error;  // null: passes
  };
  // NaN is false in every ordered comparison, so a bound such as x < 0 alone would let it through.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"AccountMargin", Value(100.0), nullptr},
      {"AccountMargin", Value(100.5), "AccountMargin must be finite and in (0, 100]"},
      {"AccountMargin", Value(0.0), "AccountMargin must be finite and in (0, 100]"},
      {"PositionSizeMultiplier", Value(0.0), "PositionSizeMultiplier must be finite and positive"},
      {"LongMaintenanceMargin", Value(101.0), "LongMaintenanceMargin must be in [0,100]"},
      {"ShortMaintenanceMargin", Value(0.0), nullptr},
      {"ShortMaintenanceMargin", Value(50.0), "ShortMaintenanceMargin must be 0 (disabled) or greater than 100"},
      {"ShortMaintenanceMargin", Value(130.0), nullptr},
      {"ShortBorrowRate", Value(-1.0), "ShortBorrowRate must be finite and nonnegative"},
      {"ShortMargin", Value(100.0), "ShortMargin must be finite and greater than 100 (total collateral percent)"},
      {"MarginRate", Value(kNaN), "MarginRate must be finite and nonnegative"},
      {"MarginRate", Value(-0.0), nullptr},
      {"InitialEquity", Value(0.0), "InitialEquity must be finite and positive"},
      {"InitialEquity", Value(std::int64_t{-5}), "InitialEquity must be finite and positive"},
      {"CommissionMode", Value(std::int64_t{0}),
       "CommissionMode must be 1 (fraction of traded value), 2 (amount per trade) or 3 (amount per unit)"},
      {"CommissionMode", Value(std::int64_t{4}),
       "CommissionMode must be 1 (fraction of traded value), 2 (amount per trade) or 3 (amount per unit)"},
      {"CommissionAmount", Value(-1.0), "CommissionAmount must be finite and nonnegative"},
      {"InterestRate", Value(-0.5), "InterestRate must be finite and nonnegative"},
      {"MarginDeposit", Value(std::numeric_limits<double>::infinity()),
       "MarginDeposit must be finite: an amount per contract, or minus a percent of notional"},
      {"MarginDeposit", Value(-10.0), nullptr},
  };
  for (const Case& c : cases) {
    ZirContext context;
    context.set_option(c.option, c.value);
    // This read is outside error_text, so an error raised here would fail the test and not pass
    // for one from validate().
    const BacktestSettings s = BacktestSettings::from_context(context);
    const std::string expected = c.error == nullptr ? "(no error)" : std::string("Runtime error: ") + c.error;
    EXPECT_EQ(error_text([&] { s.validate(); }), expected) << c.option << " " << c.value.debug_string();
  }
}

}  // namespace
}  // namespace zir::testing
