// The momentum built-ins as scripts call them: argument forms and defaults,
// the too-short rules, batches, every refusal with its text; and every
// indicator built-in against the engine called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "zir/functions/family_calls.h"
#include "zir/ta/ta_lib.h"

namespace zir::testing {
namespace {

// Reads Close the way a script does, so bars have to be installed first. For a batch it has one
// row per ticker.
Value close_of(FamilyCalls& f) { return f.context().get_reserved_variable(ReservedVariable::Close); }

TEST(Rsi, ArgumentForms) {
  FamilyCalls f(bars_from_closes(wandering_closes(80)));
  const Value close = close_of(f);
  // The fully written form, which the shorter forms below are compared with.
  const std::vector<double> standard = f.doubles("RSI", {close, Value(14)});
  // Without arguments RSI takes the closes and period 14.
  EXPECT_TRUE(same_series(f.doubles("RSI", {}), standard));
  EXPECT_TRUE(same_series(f.doubles("RSIA", {close, Value(14)}), standard));
  // A single number is the period, not the data; the series is then the closes.
  EXPECT_TRUE(same_series(f.doubles("RSI", {Value(14)}), standard));
  // A Double period is cut toward zero by the handler itself.
  EXPECT_TRUE(same_series(f.doubles("RSI", {Value(7.9)}), f.doubles("RSI", {close, Value(7)})));
  // 14.9 is cut to 14, not rounded to 15.
  EXPECT_TRUE(same_series(f.doubles("RSI", {close, Value(14.9)}), standard));
  // -0.5 is cut to 0 before the check, and 0 is not positive.
  EXPECT_EQ(f.direct_error("RSI", {close, Value(-0.5)}), "Invalid arguments for function RSI: Period must be positive");
  // The default period goes with the default series: once a series is given, the period must be
  // given too.
  EXPECT_EQ(f.direct_error("RSI", {close}), "Invalid arguments for function RSI: Expected (Array, Number)");
  // A Double no Integer can hold is not cut, but refused; one that is no
  // whole number at all is named with its value.
  EXPECT_EQ(f.direct_error("RSI", {close, Value(1e300)}), "Invalid arguments for function RSI: Expected (Array, Number)");
  // NaN and the infinities get a text of their own with the value in it, unlike 1e300 above, which
  // is a whole number but too large and draws the usage text.
  EXPECT_EQ(f.direct_error("RSI", {close, Value(kNaN)}),
            "Invalid arguments for function RSI: period must be a whole number, got NaN");
  EXPECT_EQ(f.direct_error("RSI", {close, Value(-std::numeric_limits<double>::infinity())}),
            "Invalid arguments for function RSI: period must be a whole number, got -inf");
  EXPECT_EQ(f.direct_error("RSI", {close, Value(0)}), "Invalid arguments for function RSI: Period must be positive");
}

TEST(Roc, DefaultsAbsoluteModeAndZeroBases) {
  FamilyCalls f;
  // Thirteen bars are the default period of 12 plus one, so exactly one bar, the last, has a base
  // to compare with.
  std::vector<double> x(13);
  for (std::size_t i = 0; i < 13; ++i) x[i] = 10 + static_cast<double>(i);
  const std::vector<double> roc = f.doubles("ROC", {Value(f64s(x))});
  for (std::size_t i = 0; i < 12; ++i) EXPECT_TRUE(std::isnan(roc[i])) << i;
  // The closes run from 10 to 22, so the change is 12 on a base of 10, or 120 percent.
  EXPECT_DOUBLE_EQ(roc[12], (22.0 - 10.0) * 100 / 10);
  // In absolute mode the change is divided by the size of the base: from -2 to -1 is +1 on 2, or
  // 50. The third argument may be true or 1.
  EXPECT_TRUE(same_series(f.doubles("ROC", {Value(f64s({-2, -1})), Value(1), Value(true)}), {kNaN, 50}));
  EXPECT_TRUE(same_series(f.doubles("ROC", {Value(f64s({-2, -1})), Value(1), Value(1)}), {kNaN, 50}));
  // Without that mode the base keeps its sign, and the same rise comes out as -50.
  EXPECT_TRUE(same_series(f.doubles("ROC", {Value(f64s({-2, -1})), Value(1)}), {kNaN, -50}));
  // A base of zero gives NaN for that bar alone; the next bar, from 1 to 2, is 100 again.
  EXPECT_TRUE(same_series(f.doubles("ROC", {Value(f64s({0, 1, 2})), Value(1)}), {kNaN, kNaN, 100}));
  // With one bar fewer no bar has a base twelve bars back, and the result is NaN throughout.
  x.pop_back();
  EXPECT_TRUE(same_series(f.doubles("ROC", {Value(f64s(x)), Value(12)}), std::vector<double>(12, kNaN)));
}

TEST(TooShort, NaNForMostAndAnErrorForRmiAndMacd) {
  // One call with the longest series that is still too short for it.
  struct Case {
    const char* name;
    std::vector<Value> arguments;
    std::size_t too_short;  // bars; one more computes
    std::string error;      // empty: all NaN
  };
  // The limits follow from the periods. TRIX needs 3*5 = 15 bars, RMI 20+5 = 25, MACD and SIGNAL
  // 26+9 = 35, the stochastics 5+3+3 = 11, ULTIMATE its longest period of 28, and the last three
  // their default of 14. The table holds one less each time. A changed default or limit has to be
  // changed here as well.
  const Case cases[] = {
      {"TRIX", {Value(5)}, 14, ""},
      {"RMI", {}, 24, "Runtime error: Data length less than required period"},
      {"MACD", {}, 34, "Runtime error: Data length less than slow period"},
      {"SIGNAL", {}, 34, "Runtime error: Data length less than slow period"},
      {"STOCHK", {Value(5), Value(3), Value(3)}, 10, ""},
      {"STOCHD", {Value(5), Value(3), Value(3)}, 10, ""},
      {"ULTIMATE", {}, 27, ""},
      {"ADX", {}, 13, ""},
      {"CCI", {}, 13, ""},
      {"MFI", {}, 13, ""},
  };
  for (const Case& c : cases) {
    // New calls for each row, because the length of the installed bars is what the row is about.
    FamilyCalls f(bars_from_closes(wandering_closes(c.too_short)));
    if (c.error.empty()) {
      EXPECT_TRUE(same_series(f.doubles(c.name, c.arguments), std::vector<double>(c.too_short, kNaN))) << c.name;
    } else {
      // RMI and MACD stop the script where the others return NaN, so a script that may meet short
      // series has to expect both.
      EXPECT_EQ(f.error(c.name, c.arguments), c.error) << c.name;
    }
    // One bar more is long enough to compute (values follow after each
    // indicator's own warm-up).
    f.install(bars_from_closes(wandering_closes(c.too_short + 1)));
    // Checking the length is enough to show that the call went through. The values may still be
    // NaN.
    EXPECT_EQ(f.doubles(c.name, c.arguments).size(), c.too_short + 1) << c.name;
  }
}

TEST(Macd, DataFirstThenPeriods) {
  FamilyCalls f(bars_from_closes(wandering_closes(60)));
  // A series other than the installed closes, so that the first check can tell whether the
  // argument or the bars were used.
  const Value x(f64s(wandering_closes(60, 40)));
  const ta::TaLib& ta = f.context().data().ta();
  // A single period after the data replaces the first one, while 26 and 9 stay at their defaults.
  // Result 0 of the engine is the MACD line.
  EXPECT_TRUE(same_series(f.doubles("MACD", {x, Value(5)}), ta.macd(x.to_array(), 5, 26, 9)[0].to_f64_vector()));
  // Without an array in front all numbers are periods and the closes are the data. Result 1 is the
  // signal line.
  EXPECT_TRUE(same_series(f.doubles("SIGNAL", {Value(3), Value(10), Value(4)}),
                          ta.macd(close_of(f).to_array(), 3, 10, 4)[1].to_f64_vector()));
  // Both functions report under the common label MACD/Signal.
  EXPECT_EQ(f.direct_error("MACD", {Value(1.5)}), "Invalid arguments for function MACD/Signal: first period must be a whole number, got 1.5");
  // The position in the text counts periods, not arguments: 2.5 is the third argument but the
  // second period, because the data stands in front.
  EXPECT_EQ(f.direct_error("SIGNAL", {x, Value(12), Value(2.5)}),
            "Invalid arguments for function MACD/Signal: second period must be a whole number, got 2.5");
  EXPECT_EQ(f.direct_error("MACD", {Value(12), Value(26), Value(0)}),
            "Invalid arguments for function MACD/Signal: Periods must be positive");
  // Without bars the closes are read first, so their error comes first.
  FamilyCalls bare;
  EXPECT_EQ(bare.error("MACD", {Value(1.5)}), "Runtime error: No current ticker selected");
}

TEST(Stochastics, PeriodsAndTheThirdPeriodsLabel) {
  FamilyCalls f(bars_from_closes(wandering_closes(60)));
  // A bad third period is reported under StochD for both functions, while errors in the first two
  // carry the label StochK/StochD, as the table of refusals further down shows.
  EXPECT_EQ(f.direct_error("STOCHD", {Value(5), Value(3), Value(2.5)}),
            "Invalid arguments for function StochD: third period must be a whole number, got 2.5");
  EXPECT_EQ(f.direct_error("STOCHK", {Value(5), Value(3), Value("3")}),
            "Invalid arguments for function StochD: Third parameter must be integer");
  // A whole Double is retried as the Integer.
  EXPECT_TRUE(same_series(f.doubles("STOCHD", {Value(5), Value(3), Value(2.0)}),
                          f.doubles("STOCHD", {Value(5), Value(3), Value(2)})));
  // The defaults are 14, 3 and 3.
  EXPECT_TRUE(same_series(f.doubles("STOCHK", {}), f.doubles("STOCHK", {Value(14), Value(3), Value(3)})));
}

TEST(Refusals, MomentumLabelsAndTexts) {
  // With bars present, a wrong argument is the one thing left to refuse.
  FamilyCalls f(bars_from_closes(wandering_closes(60)));
  const Value x(f64s({1, 2, 3}));
  // The text starts with the label, since it often differs from the name that was called.
  struct Case {
    const char* name;
    std::vector<Value> arguments;
    std::string text;
  };
  // Shared by the functions whose default period is 14. TRIX has the same sentence with 9 and is
  // written out in the table.
  const std::string usage14 =
      "Expected () or (Number), when no arguments are provided, the default period is 14";
  // Strings are not read as numbers, so "14" is refused like any other text, and a Double with a
  // fraction is named with its value. RMI differs in two ways: its text for a fraction says
  // "periods" without a position, and it ignores a third argument of whatever type, so that call
  // succeeds.
  const Case cases[] = {
      {"ADX", {Value(0)}, "ADX: Period must be positive"},
      {"ADX", {Value(14), Value(3)}, "ADX: " + usage14},
      {"PDI", {Value("14")}, "PDI: " + usage14},
      {"MDI", {Value(-2)}, "MDI: Period must be positive"},
      {"CCI", {x}, "CCI: " + usage14},
      {"MFI", {Value(1), Value(2)}, "MFI: " + usage14},
      {"TRIX", {Value(1), Value(2)},
       "TRIX: Expected () or (Number), when no arguments are provided, the default period is 9"},
      {"TRIX", {Value(0)}, "TRIX: Period must be positive"},
      {"ROC", {}, "ROC: Expected (Array) or (Array, Number) or (Array, Number, Boolean)"},
      {"ROC", {x, Value(1.5)}, "ROC: period must be a whole number, got 1.5"},
      {"ROC", {x, Value("12")}, "ROC: Expected (Array) or (Array, Number) or (Array, Number, Boolean)"},
      {"ROC", {x, Value(0)}, "ROC: Period must be positive"},
      {"ROC", {x, Value(1), Value("abs")}, "ROC: Absmode must be a boolean or number"},
      {"RMI", {Value(2.5)}, "RMI: periods must be a whole number, got 2.5"},
      {"RMI", {Value("20")}, "RMI: First parameter must be integer"},
      {"RMI", {Value(20), Value("5")}, "RMI: Second parameter must be integer"},
      {"RMI", {Value(20), Value(0)}, "RMI: Parameters must be positive"},
      {"RMI", {Value(20), Value(5), Value("not read")}, "(no error)"},
      {"STOCHK", {Value("14")}, "StochK/StochD: First parameter must be integer"},
      {"STOCHD", {Value(14), Value(1.5)}, "StochK/StochD: second period must be a whole number, got 1.5"},
      {"STOCHK", {Value(14), Value(0)}, "StochK/StochD: Parameters must be positive"},
      {"ULTIMATE", {Value(7), Value(14), Value(0)}, "ULTIMATE: Parameters must be positive"},
      {"ULTIMATE", {Value(7), Value("14")}, "ULTIMATE: Second parameter must be integer"},
      {"ULTIMATE", {Value(7), Value(14), Value(2.5)}, "ULTIMATE: third period must be a whole number, got 2.5"},
      {"ULTIMATE", {Value(7), Value(14), Value("28")}, "ULTIMATE: Third parameter must be integer"},
  };
  for (const Case& c : cases) {
    // "(no error)" is what the direct call returns for a call that succeeds, so it is compared
    // without the usual beginning.
    const std::string expected = c.text == "(no error)" ? c.text : "Invalid arguments for function " + c.text;
    EXPECT_EQ(f.direct_error(c.name, c.arguments), expected) << c.name << debug_string(c.arguments);
  }
  // Here the arguments are valid, all of them defaults, and the missing ticker is the error that
  // remains.
  FamilyCalls bare;
  for (const char* name : {"RSI", "TRIX", "ADX", "STOCHK", "ULTIMATE", "MFI", "RMI"})
    EXPECT_EQ(bare.error(name, {}), "Runtime error: No current ticker selected") << name;
}

// --- Every indicator built-in gives the engine's numbers ------------------------------

// Two tickers of 120 bars as one batch.
std::shared_ptr<BarColumns> batch_of_two() {
  // The two tickers get different closes, so a result that used the first row twice would be
  // noticed.
  auto first = bars_from_closes(wandering_closes(120));
  auto second = bars_from_closes(wandering_closes(120, 37));
  auto bars = std::make_shared<BarColumns>();
  // Puts the two series on top of each other as rows, ticker first and bar second. Both must have
  // the same length.
  const auto stack = [](const Array& a, const Array& b) { return Array::stack(std::vector<Array>{a, b}); };
  // Every column is stacked, including the dates, so that all of them have the same two-row shape.
  // An indicator that combines several columns would otherwise be given shapes that do not fit.
  bars->open = stack(first->open, second->open);
  bars->high = stack(first->high, second->high);
  bars->low = stack(first->low, second->low);
  bars->close = stack(first->close, second->close);
  bars->volume = stack(first->volume, second->volume);
  bars->dates = stack(first->dates, second->dates);
  return bars;
}

TEST(EngineNumbers, EveryIndicatorBuiltInOnOneTickerAndOnABatch) {
  // Pairs the call a script would make with the engine call it stands for. Both must read the same
  // bars.
  struct Case {
    const char* name;
    std::vector<Value> arguments;  // Close as the series where one is given
    std::function<Array(const ta::TaLib&, const BarColumns&)> engine;
  };
  const auto close_series = [](FamilyCalls& f) { return close_of(f); };
  // The same table runs twice, on a single ticker and on two rows, so a built-in that handled one
  // shape alone would fail in the other pass.
  for (const bool batch : {false, true}) {
    FamilyCalls f(batch ? batch_of_two() : bars_from_closes(wandering_closes(120)));
    // Read after the bars are installed, because it takes their shape. This is also why the table
    // is built anew in each pass.
    const Value c = close_series(f);
    // The script side leaves its defaults out and the engine side spells them out, so this table
    // also fixes the defaults: 14 for RSI, 9 for TRIX, 20 and 5 for RMI, 7, 14 and 28 for
    // ULTIMATE, 15 and 2 for the bands. MACD and SIGNAL, like STOCHK and STOCHD, are two results
    // of one engine call, and BBANDBOT is result 2, not 1.
    const Case cases[] = {
        {"MA", {c, Value(10)}, [](const ta::TaLib& t, const BarColumns& b) { return t.sma(b.close, 10); }},
        {"EMA", {c, Value(10)}, [](const ta::TaLib& t, const BarColumns& b) { return t.ema(b.close, 10); }},
        {"WMA", {c, Value(10)}, [](const ta::TaLib& t, const BarColumns& b) { return t.wma(b.close, 10); }},
        {"DEMA", {c, Value(10)}, [](const ta::TaLib& t, const BarColumns& b) { return t.dema(b.close, 10); }},
        {"TEMA", {c, Value(10)}, [](const ta::TaLib& t, const BarColumns& b) { return t.tema(b.close, 10); }},
        {"HMA", {c, Value(9)}, [](const ta::TaLib& t, const BarColumns& b) { return t.hma(b.close, 9); }},
        {"WILDERS", {c, Value(10)}, [](const ta::TaLib& t, const BarColumns& b) { return t.wilders(b.close, 10); }},
        {"SUM", {c, Value(10)}, [](const ta::TaLib& t, const BarColumns& b) { return t.sum(b.close, 10); }},
        {"PROD", {c, Value(3)}, [](const ta::TaLib& t, const BarColumns& b) { return t.prod(b.close, 3); }},
        {"AMA", {c, Value(0.2)}, [](const ta::TaLib& t, const BarColumns& b) { return t.ama_scalar(b.close, 0.2); }},
        {"AMA2", {c, Value(0.2), Value(0.05)},
         [](const ta::TaLib& t, const BarColumns& b) { return t.ama2_scalar(b.close, 0.2, 0.05); }},
        {"RSI", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.rsi(b.close, 14); }},
        {"ROC", {c, Value(5)}, [](const ta::TaLib& t, const BarColumns& b) { return t.roc(b.close, 5, false); }},
        {"MACD", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.macd(b.close, 12, 26, 9)[0]; }},
        {"SIGNAL", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.macd(b.close, 12, 26, 9)[1]; }},
        {"TRIX", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.trix(b.close, 9); }},
        {"RMI", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.rmi(b.close, 20, 5); }},
        {"CCI", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.cci(b.high, b.low, b.close, 14); }},
        {"MFI", {},
         [](const ta::TaLib& t, const BarColumns& b) { return t.mfi(b.high, b.low, b.close, b.volume, 14); }},
        {"STOCHK", {},
         [](const ta::TaLib& t, const BarColumns& b) { return t.stoch(b.high, b.low, b.close, 14, 3, 3)[0]; }},
        {"STOCHD", {},
         [](const ta::TaLib& t, const BarColumns& b) { return t.stoch(b.high, b.low, b.close, 14, 3, 3)[1]; }},
        {"ULTIMATE", {},
         [](const ta::TaLib& t, const BarColumns& b) { return t.ultimate(b.high, b.low, b.close, 7, 14, 28); }},
        {"ADX", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.adx(b.high, b.low, b.close, 14); }},
        {"PDI", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.pdi(b.high, b.low, b.close, 14); }},
        {"MDI", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.mdi(b.high, b.low, b.close, 14); }},
        {"ATR", {Value(14)},
         [](const ta::TaLib& t, const BarColumns& b) { return t.atr(b.open, b.high, b.low, b.close, 14); }},
        {"BBANDTOP", {c}, [](const ta::TaLib& t, const BarColumns& b) { return t.bollinger_bands(b.close, 15, 2)[0]; }},
        {"BBANDBOT", {c}, [](const ta::TaLib& t, const BarColumns& b) { return t.bollinger_bands(b.close, 15, 2)[2]; }},
        {"SAR", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.sar(b.high, b.low, 0.02, 0.2); }},
        {"OBV", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.obv(b.close, b.volume); }},
        {"ACCDIST", {},
         [](const ta::TaLib& t, const BarColumns& b) { return t.accdist(b.high, b.low, b.close, b.volume); }},
        {"NVI", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.nvi(b.close, b.volume); }},
        {"PVI", {}, [](const ta::TaLib& t, const BarColumns& b) { return t.pvi(b.close, b.volume); }},
    };
    // The bars as the context holds them, which are the ones the built-ins read.
    const BarColumns& bars = *f.context().data().current_data();
    for (const Case& k : cases) {
      const Array got = f.array(k.name, k.arguments);
      const Array expected = k.engine(f.context().data().ta(), bars);
      // The values are compared as flat lists below, where two rows of 120 look the same as one of
      // 240, so the shape needs its own check.
      EXPECT_EQ(got.shape(), expected.shape()) << k.name;
      EXPECT_EQ(got.dtype(), DType::F64) << k.name;
      // For a batch this covers both rows, one after the other.
      EXPECT_TRUE(same_series(got.to_f64_vector(), expected.to_f64_vector())) << k.name << (batch ? " batch" : "");
      // Some bars have values (the series is long enough for every default).
      const std::vector<double> values = got.to_f64_vector();
      // Two series of nothing but NaN would count as equal above. The last value, in a batch the
      // last bar of the second ticker, must therefore be a number.
      EXPECT_FALSE(std::isnan(values.back())) << k.name;
    }
  }
}

}  // namespace
}  // namespace zir::testing
