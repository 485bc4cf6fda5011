// The backtester's capital probe: what it reads of a context after a run.
#include "zir/backtest/capital_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backtest_fixtures.h"
#include "zir/context/zir_context.h"

namespace zir {
namespace {

using testing::error_text;
using testing::kNaN;

Array probe_f64(std::vector<double> values) { return Array::from_vector(std::move(values)); }

class Probe : public ::testing::Test {
 protected:
  // Only the closes vary between tests; the other columns are fixed at five bars, so pass five
  // closes. A second call on the same context replaces the bars the probe reads.
  void install(std::vector<double> closes) {
    auto bars = std::make_shared<BarColumns>();
    bars->open = probe_f64({10, 11, 12, 13, 14});
    bars->high = probe_f64({12, 13, 14, 15, 16});
    bars->low = probe_f64({9, 10, 11, 12, 13});
    bars->volume = Array::from_vector(std::vector<std::int64_t>{100, 200, 300, 400, 500});
    bars->close = probe_f64(std::move(closes));
    // Epoch seconds at midnight UTC, one day apart, starting at 2024-01-02; bar 1 is therefore
    // 2024-01-03.
    bars->dates = Array::from_vector(std::vector<std::int64_t>{1'704'153'600, 1'704'240'000, 1'704'326'400,
                                                               1'704'412'800, 1'704'499'200});
    context_.data().install_current_data(bars, "AAPL");
    context_.set_option("__rotational_trading", Value(true));
  }
  InstrumentSizingProbe probe() { return probe_current_instrument(context_, Ticker::symbol("AAPL")); }
  ZirContext context_;
};

TEST_F(Probe, TheReferenceBarIsTheLastPositiveClose) {
  // Going back from the end, -1, 0 and NaN are passed over, which leaves bar 1 with its close of
  // 11. The date comes from that bar too, while the bar count still covers all five.
  install({10, 11, kNaN, 0, -1});
  const InstrumentSizingProbe result = probe();
  EXPECT_EQ(result.last_close, 11);
  EXPECT_EQ(result.bar_count, 5u);
  EXPECT_EQ(result.last_date, std::optional<std::string>("2024-01-03T00:00:00Z"));
  EXPECT_FALSE(result.position_size.has_value());
  // With no close above zero there is no reference bar, so the probe throws instead of returning
  // an empty result.
  install({0, kNaN, -3, 0, 0});
  EXPECT_EQ(error_text([&] { probe(); }), "Runtime error: No valid close price for AAPL in the probe window");
}

TEST_F(Probe, SizingAtTheReferenceBar) {
  install({10, 11, 12, 13, 14});
  struct Case {
    Value size;
    std::optional<double> expected_size;
    std::optional<std::uint8_t> expected_method;
  };
  // A plain number gives method 1 when positive; -10 gives its magnitude, 10, with method 2. In
  // the first tuple the last size is NaN, so the 7 comes from bar 3. Method 5 in the second tuple
  // leaves both fields empty.
  const Case cases[] = {
      {Value(100), 100.0, 1},
      {Value(-10), 10.0, 2},
      {Value(Tuple{Value(probe_f64({1, 2, 3, 7, kNaN})), Value(probe_f64({1, 1, 1, 3, 3}))}), 7.0, 3},
      {Value(Tuple{Value(probe_f64({1, 2, 3, 4, 5})), Value(probe_f64({5, 5, 5, 5, 5}))}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    context_.set_reserved_variable(ReservedVariable::PositionSize, c.size);
    const InstrumentSizingProbe result = probe();
    EXPECT_EQ(result.position_size, c.expected_size);
    EXPECT_EQ(result.position_size_method, c.expected_method);
  }
}

TEST_F(Probe, EntryBarsAreTheFiniteNonZeroSignals) {
  install({10, 11, 12, 13, 14});
  // The 1 and the -1 count whatever their sign, the zeros and NaN do not, hence two. Short is
  // never set and gives zero.
  context_.set_reserved_variable(ReservedVariable::Buy, Value(probe_f64({1, 0, kNaN, -1, 0})));
  const InstrumentSizingProbe result = probe();
  EXPECT_EQ(result.buy_bars, 2u);
  EXPECT_EQ(result.short_bars, 0u);
}

}  // namespace
}  // namespace zir
