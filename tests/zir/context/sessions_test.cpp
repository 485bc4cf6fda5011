/*
 * Checks the two rules that rewrite entry and exit signals around the trading session of intraday
 * bars. Each test loads bars from the fake provider, sets Buy or Short to 1 on the whole series,
 * applies a rule and compares the columns of current_data() bar by bar. The regular-hours rule
 * clears entries outside the session; the forced exit also clears entries from a cut-off bar
 * onward and raises the matching exits there. Where a rule does not apply, the tests compare the
 * shared pointer itself, so not even an equal copy may take the place of the old columns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "context_fixtures.h"
#include "fake_provider.h"

namespace zir {
namespace {

using testing::error_text;
using testing::FakeProvider;
using testing::run_end;
using testing::run_start;
using testing::series;

constexpr std::int64_t kSessionDayUtc = 1'704'153'600;        // 2024-01-02, New York is UTC-5
constexpr std::int64_t kFirstBar = kSessionDayUtc + 14 * 3600 + 20 * 60;  // 09:20 New York
// The last index is 81, and 81 times 5 is 405 minutes after 09:20, which is 16:05. In the same way
// at(15, 50) is (950 - 560) / 5 = 78, so at() needs a time from 09:20 on.
constexpr std::size_t kBars = 82;                           // 09:20 .. 16:05 every five minutes

// The bar stamped hh:mm New York time.
std::size_t at(int hour, int minute) { return static_cast<std::size_t>(((hour * 60 + minute) - (9 * 60 + 20)) / 5); }

std::vector<double> ones_except_from(std::size_t first_zero) {
  std::vector<double> out(kBars, 1.0);
  for (std::size_t i = first_zero; i < kBars; ++i) out[i] = 0.0;
  return out;
}

class IntradaySessions : public ::testing::Test {
 protected:
  IntradaySessions() : provider_(std::make_shared<FakeProvider>()), context_(provider_) {
    provider_->add("AAPL", series(kBars, kFirstBar, 300, 100, BarSize::Kind::Minute5));
    provider_->add("7203.T", series(kBars, kFirstBar, 300, 100, BarSize::Kind::Minute5));
    provider_->add("DAILY", series(5));
  }
  void load(const char* symbol, BarSize bar_size = BarSize::Kind::Minute5) {
    context_.data().set_current_ticker(Ticker::symbol(symbol), run_start(), run_end(), bar_size);
  }
  std::vector<double> column(const std::optional<Array>& array) const {
    return array ? array->to_f64_vector() : std::vector<double>{};
  }

  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
};

TEST_F(IntradaySessions, EntriesOutsideRegularHoursAreCleared) {
  load("AAPL");
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));
  // Taken before the rule runs, to hold the columns as they were. The rule has to build new
  // columns rather than write into these, or the last check fails.
  const auto shared = context_.data().current_data();
  context_.data().apply_intraday_force_rth();
  const std::vector<double> buy = column(context_.data().current_data()->buy);
  // The session includes its opening bar and leaves out the bar stamped at the close: 09:30 and
  // 15:55 keep their entries, 16:00 loses its own. IntradayForceRTH is not set here, so the rule
  // is on by default.
  EXPECT_EQ(buy[at(9, 25)], 0.0);
  EXPECT_EQ(buy[at(16, 0)], 0.0);
  EXPECT_EQ(buy[at(9, 30)], 1.0);
  EXPECT_EQ(buy[at(15, 55)], 1.0);
  EXPECT_EQ(column(shared->buy), std::vector<double>(kBars, 1.0));  // other holders see no change
}

TEST_F(IntradaySessions, TheRegularHoursRuleCanBeSwitchedOff) {
  load("AAPL");
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));
  context_.set_option("IntradayForceRTH", Value(false));
  const auto before = context_.data().current_data();
  context_.data().apply_intraday_force_rth();
  EXPECT_EQ(context_.data().current_data(), before);
}

TEST_F(IntradaySessions, EachRowOfABatchKeepsItsOwnMarketsHours) {
  // Both tickers carry the same stamps, so a difference between the rows can only come from the
  // hours of their markets.
  context_.data().set_current_tickers({Ticker::symbol("AAPL"), Ticker::symbol("7203.T")}, run_start(), run_end(),
                               BarSize::Kind::Minute5);
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));
  context_.data().apply_intraday_force_rth();
  const Array buy = *context_.data().current_data()->buy;
  EXPECT_EQ(buy.row(0).to_f64_vector()[at(10, 0)], 1.0);
  // 10:00 New York is 00:00 in Tokyo: outside its 09:00 to 15:00 session.
  EXPECT_EQ(buy.row(1).to_f64_vector()[at(10, 0)], 0.0);
}

TEST_F(IntradaySessions, AForcedExitFiveMinutesBeforeTheCloseStartsAt1550) {
  load("AAPL");
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));
  context_.set_reserved_variable(ReservedVariable::Short, Value(1));
  context_.set_option("IntradayForceExitAtClose", Value(true));
  context_.set_option("IntradayForceExitMinutesBefore", Value(5));
  context_.data().apply_intraday_force_exit();
  const BarColumns& bars = *context_.data().current_data();
  // The expected cut-off fits the end of a bar, not its stamp: the 15:50 bar ends at 15:55, five
  // minutes before the 16:00 close. That is index 78, so 78 bars keep their entry and the last
  // four, up to 16:05, lose it.
  EXPECT_EQ(column(bars.buy), ones_except_from(at(15, 50)));
  EXPECT_EQ(column(bars.short_), ones_except_from(at(15, 50)));
  std::vector<double> exits(kBars, 0.0);
  for (std::size_t i = at(15, 50); i < kBars; ++i) exits[i] = 1.0;
  EXPECT_EQ(column(bars.sell), exits);  // a script with Buy but no Sell gets exactly the exit bars
  EXPECT_EQ(column(bars.cover), exits);
}

TEST_F(IntradaySessions, AForcedExitAtTheCloseStartsWithTheLastBar) {
  load("AAPL");
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));
  context_.set_option("IntradayForceExitAtClose", Value(true));
  context_.set_option("IntradayForceExitMinutesBefore", Value(0.0));
  context_.data().apply_intraday_force_exit();
  // With 0 minutes the first bar to end at the close is the one stamped 15:55, index 79, one bar
  // later than with 5.
  EXPECT_EQ(column(context_.data().current_data()->buy), ones_except_from(at(15, 55)));
  EXPECT_FALSE(context_.data().current_data()->cover.has_value());  // no Short, no Cover
}

TEST_F(IntradaySessions, BadMinuteOptions) {
  load("AAPL");
  context_.set_option("IntradayForceExitAtClose", Value(true));
  struct Case {
    Value minutes;
    const char* expected;
  };
  const char* kRange = "Invalid arguments for function IntradayForceExitMinutesBefore: Expected minutes in [0, 1440)";
  const Case cases[] = {
      {Value(1440), kRange},
      {Value(-1), kRange},
      {Value(std::numeric_limits<double>::quiet_NaN()), kRange},
      {Value("5"), "Invalid arguments for function IntradayForceExitMinutesBefore: Expected numeric option value"},
  };
  for (const Case& c : cases) {
    // The option takes the bad value without an error; it is refused when the rule is applied,
    // even though no signal has been set.
    context_.set_option("IntradayForceExitMinutesBefore", c.minutes);
    EXPECT_EQ(error_text([&] { context_.data().apply_intraday_force_exit(); }), c.expected);
  }
}

TEST_F(IntradaySessions, DailyBarsAreNeverTouched) {
  load("DAILY", BarSize::Kind::Daily);
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));
  context_.set_option("IntradayForceExitAtClose", Value(true));
  const auto before = context_.data().current_data();
  context_.data().apply_intraday_force_rth();
  context_.data().apply_intraday_force_exit();
  // Buy is set and the forced exit is switched on, so the bar size is what keeps both rules away.
  EXPECT_EQ(context_.data().current_data(), before);
}

}  // namespace
}  // namespace zir
