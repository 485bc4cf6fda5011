// Reading raw signal arrays into trade signals: codes, delays, prices and
// payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backtest_fixtures.h"

namespace zir::testing {
namespace {

// Builds small maps of named arrays and checks what comes out when one bar of them is read as a
// trade signal. Code arrays such as Buy or Sell decide whether there is a signal and of which
// type; the price, score, size and method arrays fill in the rest, with defaults where an array is
// absent. The quiet tests compare RawSignalReader's fast search for the next bar with a code
// against a plain bar-by-bar scan with quiet(). The last test pins down which malformed arrays
// raise an error instead of falling back to a default.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reduces a reading to its type, so that a case can expect either a type or nothing. The 100 is
// just the fallback price, which no case looks at.
std::optional<SignalType> type_at(const RawSignalMap& raw, SignalName name, std::size_t bar) {
  const auto signal = signal_from_raw(100, name, raw, bar, day(bar));
  return signal ? std::optional(signal->signal_type) : std::nullopt;
}

struct CodeCase {
  const char* label;
  Array codes;  // one element
  SignalName name;
  std::optional<SignalType> expected;
};

TEST(RawSignalCodes, MapEveryElementTypeAndValue) {
  // Any finite nonzero value below 1.5 shown here reads as the plain signal, even 0.4, which would
  // round to 0, and -3. Halves round away from zero: 2.5 becomes 3, which means nothing, where
  // rounding to even would give 2 and a ScaleOut. The codes 2 and 4 count for the entry names Buy
  // and Short but give nothing for Sell and Cover.
  const std::vector<CodeCase> cases = {
      {"f64 0.4", f64s({0.4}), SignalName::Buy, SignalType::Buy},
      {"f64 -3", f64s({-3}), SignalName::Buy, SignalType::Buy},
      {"f64 1.6", f64s({1.6}), SignalName::Buy, SignalType::ScaleOut},
      {"f64 2.5 rounds to 3", f64s({2.5}), SignalName::Buy, std::nullopt},
      {"f64 300", f64s({300}), SignalName::Buy, std::nullopt},
      {"f64 NaN", f64s({kNaN}), SignalName::Buy, std::nullopt},
      {"f64 inf", f64s({kInf}), SignalName::Buy, std::nullopt},
      {"f64 0", f64s({0}), SignalName::Buy, std::nullopt},
      {"f32 3.5 rounds to 4", Array::from_vector(std::vector<float>{3.5F}), SignalName::Buy, SignalType::ScaleIn},
      {"i64 -3", i64s({-3}), SignalName::Buy, SignalType::Buy},
      {"i64 2", i64s({2}), SignalName::Buy, SignalType::ScaleOut},
      {"i64 4", i64s({4}), SignalName::Buy, SignalType::ScaleIn},
      {"i64 300", i64s({300}), SignalName::Buy, std::nullopt},
      {"u32 4", Array::from_vector(std::vector<std::uint32_t>{4}), SignalName::Short, SignalType::ScaleIn},
      {"u8 1", u8s({1}), SignalName::Cover, SignalType::Cover},
      {"u8 255", u8s({255}), SignalName::Buy, std::nullopt},
      {"Sell 2", i64s({2}), SignalName::Sell, std::nullopt},
      {"Sell 4", i64s({4}), SignalName::Sell, std::nullopt},
      {"Cover 2", i64s({2}), SignalName::Cover, std::nullopt},
      {"Sell 1", f64s({1}), SignalName::Sell, SignalType::Sell},
  };
  for (const CodeCase& c : cases) {
    // The array is filed under the signal's own name, since the name selects which array is read.
    RawSignalMap raw{{std::string(to_string(c.name)), c.codes}};
    EXPECT_EQ(type_at(raw, c.name, 0), c.expected) << c.label;
  }
}

TEST(RawSignalCodes, SideFollowsTheName) {
  // Code 4 turns the Short into a ScaleIn, a type that does not tell the side, so is_long has to
  // come from the name. A Sell is long because it closes a long trade.
  RawSignalMap raw{{"Short", i64s({4})}, {"Sell", i64s({1})}};
  EXPECT_FALSE(signal_from_raw(1, SignalName::Short, raw, 0, day(0))->is_long);
  EXPECT_TRUE(signal_from_raw(1, SignalName::Sell, raw, 0, day(0))->is_long);
}

TEST(RawSignalCodes, AnEmptyMapGivesNothingAndTheDefaults) {
  const RawSignalMap raw;
  // A missing array is not an error: there is no signal, the price is the fallback of 5, and the
  // payload is score 0, size 100, method 2.
  EXPECT_FALSE(signal_from_raw(5, SignalName::Buy, raw, 0, day(0)));
  EXPECT_EQ(get_signal_price(raw, SignalName::Buy, 0, 5), 5);
  EXPECT_EQ(get_signal_payload(raw, 0), (SignalPayload{0, 100, 2}));
}

TEST(RawSignalDelays, CodeComesFromTheDelayedBarAndPriceFromTheBarItself) {
  RawBars bars(8);
  bars.close[5] = 55;
  // With a delay of 2, bar 5 takes its code from bar 3. Bars 0 and 1 have no bar two places back
  // and so give nothing, rather than reading before the array's start.
  bars.at("Buy", {3}).scalar("__BuyDelay", 2);
  // Different scores on the code's bar and on the signal's bar show which of the two the payload
  // was read from.
  bars.at("PositionScore", {3}, 7).at("PositionScore", {5}, 9);
  const RawSignalMap raw = bars.map();
  EXPECT_FALSE(signal_from_raw(1, SignalName::Buy, raw, 0, day(0)));
  EXPECT_FALSE(signal_from_raw(1, SignalName::Buy, raw, 1, day(1)));
  const auto signal = signal_from_raw(55, SignalName::Buy, raw, 5, day(5));
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->date, day(5));
  EXPECT_EQ(signal->price, 55);           // the fallback: the close of bar 5
  EXPECT_EQ(signal->position_score, 9);   // the payload of bar 5
  EXPECT_FALSE(signal_from_raw(1, SignalName::Buy, raw, 3, day(3)));  // bar 1's code is 0

  RawBars priced = bars;
  // Both bars get a price, so 51 proves that the price array is read at bar 5 and not at the
  // delayed bar 3.
  priced.at("BuyPrice", {5}, 51).at("BuyPrice", {3}, 31);
  EXPECT_EQ(signal_from_raw(55, SignalName::Buy, priced.map(), 5, day(5))->price, 51);

  RawBars causal = bars;
  // This flag moves the payload to the bar the code came from: the score is now bar 3's 7 instead
  // of bar 5's 9.
  causal.scalar("__CausalTradePayload", 1);
  EXPECT_EQ(signal_from_raw(55, SignalName::Buy, causal.map(), 5, day(5))->position_score, 7);
}

TEST(RawSignalDelays, ANegativeDelayReadsTheBarItself) {
  RawBars bars(6);
  // Bar 3 still finds its own code, so the delay acts as 0. Bar 5 finds nothing, which rules out
  // taking the delay by its magnitude: 5 - 2 would land on the code at bar 3.
  bars.at("Buy", {3}).scalar("__BuyDelay", -2);
  const RawSignalMap raw = bars.map();
  EXPECT_TRUE(signal_from_raw(1, SignalName::Buy, raw, 3, day(3)));
  EXPECT_FALSE(signal_from_raw(1, SignalName::Buy, raw, 5, day(5)));
}

// The next bar with a code, found over the arrays in place (u8 flags many
// at a time), is the first bar from which quiet() is false, whatever the
// codes' positions against the steps, the delay, the range and the order of
// the questions asked of one reader (it remembers the runs it found quiet).
TEST(RawSignalQuiet, NextCodeIsTheFirstBarThatIsNotQuiet) {
  // The bars listed are where the codes stand in the arrays. The delay applies to Buy alone, so
  // with a delay of 3 the buy at bar 6 counts at bar 9, together with the undelayed sell there.
  struct Case {
    const char* label;
    std::vector<std::size_t> buys, sells;
    std::int64_t delay;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, 0},
      {"first bar", {0}, {}, 0},
      {"last of a step", {7}, {}, 0},
      {"first of a step", {8}, {}, 0},
      {"far out and the last bar", {29}, {69}, 0},
      {"sells before buys", {30}, {3, 17}, 0},
      {"delayed", {6, 16}, {9}, 3},
      {"delayed past the end", {37, 67}, {}, 5},
      {"edges of wide steps", {15, 16, 31}, {32, 33}, 0},
      {"only past a wide step", {63}, {66}, 0},
      {"delayed across wide steps", {30, 47}, {64}, 2},
  };
  // 70 is not a multiple of 8 or 16, so a search in such steps is left with a tail, and the sell
  // at bar 69 lies in it.
  const std::size_t n = 70;
  for (const Case& c : cases) {
    for (const bool flags : {true, false}) {
      std::vector<std::uint8_t> buy(n, 0), sell(n, 0);
      // The two ways of having no code are both covered: 0 fills the buys and NaN the sells. The
      // codes themselves are 0.7 and -3, which count although neither is a whole positive code.
      std::vector<double> buy_codes(n, 0.0), sell_codes(n, std::nan(""));
      for (const std::size_t bar : c.buys) buy[bar] = 1, buy_codes[bar] = 0.7;
      for (const std::size_t bar : c.sells) sell[bar] = 1, sell_codes[bar] = -3;
      RawBars bars(n);
      if (flags) {
        bars.column("Buy", u8s(buy)).column("Sell", u8s(sell));
      } else {
        bars.column("Buy", f64s(buy_codes)).column("Sell", f64s(sell_codes));
      }
      // Left out when it is 0, so most cases also cover a map without the delay entry.
      if (c.delay != 0) bars.scalar("__BuyDelay", c.delay);
      const RawSignalMap raw = bars.map();
      const RawSignalReader reader(raw);
      const std::string label = std::string(c.label) + (flags ? " (flags)" : " (f64 codes)");
      // A reader first asked from a late bar, then from earlier ones.
      const RawSignalReader late(raw);
      // After 50 come earlier bars, so a run remembered as quiet from a late start must not hide
      // codes that lie before it.
      for (const std::size_t from : {std::size_t{50}, std::size_t{20}, std::size_t{0}, std::size_t{35}}) {
        std::size_t expected = from;
        while (expected < n && late.quiet(expected)) ++expected;
        ASSERT_EQ(late.next_not_quiet(from, n), expected) << label << " late reader from " << from;
      }
      // The ends are not in rising order either, so what was learned up to bar 70 is reused for
      // shorter ranges. Starting at from == end asks about an empty range: the answer is end
      // itself, and known stays false.
      for (const std::size_t end : {n, std::size_t{20}, std::size_t{9}, std::size_t{65}, std::size_t{40}}) {
        for (std::size_t from = 0; from <= end; ++from) {
          std::size_t expected = from;
          while (expected < end && reader.quiet(expected)) ++expected;
          bool known = false;
          ASSERT_EQ(reader.next_not_quiet(from, end, &known), expected) << label << " from " << from << " to " << end;
          // Every array is read in place here: a bar with a code is known.
          ASSERT_EQ(known, expected < end) << label << " from " << from << " to " << end;
        }
        // Backwards too: each question is answered as if it were the first.
        for (std::size_t from = end + 1; from-- > 0;) {
          std::size_t expected = from;
          while (expected < end && reader.quiet(expected)) ++expected;
          ASSERT_EQ(reader.next_not_quiet(from, end), expected) << label << " back from " << from << " to " << end;
        }
      }
    }
  }
}

// A bar is only known not to be quiet when every code array is read in
// place there: codes of another element type, or an array that ends before
// the bar, leave it to quiet(), which reads as signal() does.
TEST(RawSignalQuiet, ABarIsKnownOnlyWhereEveryArrayIsReadInPlace) {
  RawBars bars(40);
  bars.at("Buy", {3, 30});
  {
    RawBars other = bars;
    // All zeros, so no bar has a Sell code. The search still stops at bar 0, because it cannot
    // read this element type in place and hands the decision to quiet().
    other.column("Sell", i64s(std::vector<std::int64_t>(40, 0)));
    const RawSignalMap raw = other.map();
    // Set to the opposite of the expected answer, so the check fails if the call leaves it
    // unwritten.
    bool known = true;
    EXPECT_EQ(RawSignalReader(raw).next_not_quiet(0, 40, &known), 0U);
    EXPECT_FALSE(known);
  }
  {
    RawBars other = bars;
    // Sell covers bars 0 to 19. The search from bar 4 therefore stops at 20, short of the buy at
    // 30, and reports the stop as not known.
    other.column("Sell", u8s(std::vector<std::uint8_t>(20, 0)));
    const RawSignalMap raw = other.map();
    const RawSignalReader reader(raw);
    bool known = false;
    EXPECT_EQ(reader.next_not_quiet(0, 40, &known), 3U);
    EXPECT_TRUE(known);
    EXPECT_EQ(reader.next_not_quiet(4, 40, &known), 20U);  // Sell ends there
    EXPECT_FALSE(known);
  }
}

TEST(RawSignalPayload, SizeAndMethodOnlyTogether) {
  RawBars bars(3);
  // A size without its method array is disregarded, and both defaults stay. Once the method array
  // is there, bar 1 gives size 40 with method 1.
  bars.at("PositionSize", {1}, 40);
  EXPECT_EQ(get_signal_payload(bars.map(), 1), (SignalPayload{0, 100, 2}));
  bars.column("PositionSizeMethod", u8s({0, 1, 0}));
  EXPECT_EQ(get_signal_payload(bars.map(), 1), (SignalPayload{0, 40, 1}));
}

TEST(RawSignalReads, AWrongElementTypeOrABarPastTheEndIsTheArrayError) {
  RawBars bars(3);
  // The price array has to hold doubles. Bar 1 carries a Buy code, so the price is really read and
  // the integer array raises the error.
  bars.at("Buy", {1}).column("BuyPrice", i64s({1, 2, 3}));
  try {
    signal_from_raw(1, SignalName::Buy, bars.map(), 1, day(1));
    FAIL() << "no error";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.kind(), InterpreterError::Kind::TensorError);
  }
  // Unlike a missing array, one that is too short for the bar raises an error.
  RawSignalMap raw{{"Buy", f64s({1})}};
  EXPECT_NE(error_text([&] { signal_from_raw(1, SignalName::Buy, raw, 4, day(4)); }), "(no error)");
  // The delay must be an integer scalar. A double is reported instead of being taken as no delay.
  RawSignalMap delay_of_wrong_type{{"Buy", f64s({1})}, {"__BuyDelay", Array::scalar<double>(1.0)}};
  EXPECT_NE(error_text([&] { signal_from_raw(1, SignalName::Buy, delay_of_wrong_type, 0, day(0)); }),
            "(no error)");
}

}  // namespace
}  // namespace zir::testing
