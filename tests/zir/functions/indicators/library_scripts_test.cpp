// The indicator scripts of the embedded library, run through the evaluator:
// every line they plot is the indicator engine's own series for the
// script's default parameters.
//
// Parameters and plots are not what is tested here, so the scripts run with
// small stand-ins for them: Param gives its default, ParamField the closes,
// Plot records its series, the other chart calls do nothing. Everything
// else is the function library's.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zir/functions/family_calls.h"
#include "zir/functions/function_registry.h"
#include "zir/interpreter/run_script.h"
#include "zir/scripts/scripts.h"
#include "zir/ta/ta_lib.h"

namespace zir::testing {
namespace {

std::vector<Array>& plotted() {
  static std::vector<Array> series;
  return series;
}

// The default is the second argument. A call with fewer arguments gets an empty Value.
Value param_default(CallContext&, std::span<const Value> arguments) {
  return arguments.size() > 1 ? arguments[1] : Value();
}
// Whatever field the script asks for, it gets the closes, which is why the expectations of
// single-series scripts are computed from b.close.
Value param_field(CallContext& call, std::span<const Value>) { return call.bars_reserved(ReservedVariable::Close); }
Value nothing(CallContext&, std::span<const Value>) { return Value(); }
Value zero(CallContext&, std::span<const Value>) { return Value(0); }
Value default_name(CallContext&, std::span<const Value>) { return Value("line"); }
// Series are kept in the order of the calls, which the expectations rely on. A first argument that
// is not an Array is passed over silently and shows up later as a wrong number of lines.
Value plot(CallContext&, std::span<const Value> arguments) {
  if (const Array* series = arguments.empty() ? nullptr : arguments[0].get_if<Array>()) plotted().push_back(*series);
  return Value();
}
// The condition is not looked at: the second argument is the answer in either case.
Value first_choice(CallContext&, std::span<const Value> arguments) {
  return arguments.size() > 1 ? arguments[1] : Value();
}

const FunctionRegistry& library_with_stand_ins() {
  // Built on first use and kept for the rest of the program, because the interpreter is handed a
  // pointer to it on each run.
  static const FunctionRegistry registry = [] {
    FunctionRegistry r;
    // Catalogue entries without a handler have nothing to run and are left out.
    for (const FunctionCatalogue::Entry& entry : builtin_catalogue().entries())
      if (entry.spec->handler != nullptr) r.insert(entry.spec->name, entry.spec->handler);
    const BuiltinEntry stand_ins[] = {
        {"PARAM", param_default}, {"PARAMFIELD", param_field}, {"PARAMCOLOR", zero},
        {"_DEFAULT_NAME", default_name}, {"PLOT", plot}, {"PLOTOHLC", nothing},
        {"PLOTSHAPES", nothing}, {"IIF", first_choice},
    };
    r.insert_all(stand_ins);
    return r;
  }();
  return registry;
}

using Expected = std::function<std::vector<Array>(const ta::TaLib&, const BarColumns&)>;

// What each script plots, in order, for its default parameters.
const std::map<std::string, Expected>& expectations() {
  using T = const ta::TaLib&;
  using B = const BarColumns&;
  // The keys are group and script name as the test puts them together. The values are functions,
  // not finished arrays, because the engine and the bars exist only once a script has run.
  static const std::map<std::string, Expected> table = {
      {"Moving_Average/AMA", [](T t, B b) { return std::vector<Array>{t.ama_scalar(b.close, 0.2)}; }},
      {"Moving_Average/AMA2", [](T t, B b) { return std::vector<Array>{t.ama2_scalar(b.close, 0.2, 0.05)}; }},
      {"Moving_Average/DEMA", [](T t, B b) { return std::vector<Array>{t.dema(b.close, 14)}; }},
      {"Moving_Average/EMA", [](T t, B b) { return std::vector<Array>{t.ema(b.close, 14)}; }},
      {"Moving_Average/HMA", [](T t, B b) { return std::vector<Array>{t.hma(b.close, 14)}; }},
      {"Moving_Average/MA", [](T t, B b) { return std::vector<Array>{t.sma(b.close, 14)}; }},
      {"Moving_Average/TEMA", [](T t, B b) { return std::vector<Array>{t.tema(b.close, 14)}; }},
      {"Moving_Average/WILDERS", [](T t, B b) { return std::vector<Array>{t.wilders(b.close, 14)}; }},
      {"Moving_Average/WMA", [](T t, B b) { return std::vector<Array>{t.wma(b.close, 14)}; }},
      {"Oscillators/CCI", [](T t, B b) { return std::vector<Array>{t.cci(b.high, b.low, b.close, 14)}; }},
      {"Oscillators/MACD",
       [](T t, B b) {
         // The script plots the MACD line and then the signal line, the first two results.
         const auto lines = t.macd(b.close, 12, 26, 9);
         return std::vector<Array>{lines[0], lines[1]};
       }},
      {"Oscillators/MFI", [](T t, B b) { return std::vector<Array>{t.mfi(b.high, b.low, b.close, b.volume, 14)}; }},
      {"Oscillators/RMI", [](T t, B b) { return std::vector<Array>{t.rmi(b.close, 20, 5)}; }},
      {"Oscillators/ROC", [](T t, B b) { return std::vector<Array>{t.roc(b.close, 12, false)}; }},
      {"Oscillators/RSI", [](T t, B b) { return std::vector<Array>{t.rsi(b.close, 14)}; }},
      {"Oscillators/Stochastic",
       [](T t, B b) {
         const auto lines = t.stoch(b.high, b.low, b.close, 14, 3, 3);
         return std::vector<Array>{lines[0], lines[1]};
       }},
      {"Oscillators/TRIX", [](T t, B b) { return std::vector<Array>{t.trix(b.close, 9)}; }},
      {"Oscillators/Ultimate", [](T t, B b) { return std::vector<Array>{t.ultimate(b.high, b.low, b.close, 7, 14, 28)}; }},
      {"Trend/ADX", [](T t, B b) { return std::vector<Array>{t.adx(b.high, b.low, b.close, 14)}; }},
      {"Trend/MDI", [](T t, B b) { return std::vector<Array>{t.mdi(b.high, b.low, b.close, 14)}; }},
      {"Trend/PDI", [](T t, B b) { return std::vector<Array>{t.pdi(b.high, b.low, b.close, 14)}; }},
      {"Trend/SAR", [](T t, B b) { return std::vector<Array>{t.sar(b.high, b.low, 0.02, 0.2)}; }},
      {"Volatility/ATR", [](T t, B b) { return std::vector<Array>{t.atr(b.open, b.high, b.low, b.close, 14)}; }},
      {"Volatility/BollingerBand",
       [](T t, B b) {
         // The plotting order is top, bottom, middle: results 0 and 2 are the outer bands, and the
         // middle line is checked against a plain average of the same 14 bars.
         const auto bands = t.bollinger_bands(b.close, 14, 2.0);
         return std::vector<Array>{bands[0], bands[2], t.sma(b.close, 14)};
       }},
      {"Volume/AccDist", [](T t, B b) { return std::vector<Array>{t.accdist(b.high, b.low, b.close, b.volume)}; }},
      {"Volume/NVI", [](T t, B b) { return std::vector<Array>{t.nvi(b.close, b.volume)}; }},
      {"Volume/OBV", [](T t, B b) { return std::vector<Array>{t.obv(b.close, b.volume)}; }},
      {"Volume/PVI", [](T t, B b) { return std::vector<Array>{t.pvi(b.close, b.volume)}; }},
  };
  return table;
}

TEST(LibraryIndicatorScripts, PlotTheEnginesNumbers) {
  const Scripts library;
  // All scripts share these bars, which are far longer than the longest default period in the
  // table, 28.
  const auto bars = bars_from_closes(wandering_closes(250));
  std::size_t scripts = 0;
  for (const auto& [group, names] : library.list_group("indicators")) {
    for (const std::string& name : names) {
      const std::string key = group + "/" + name;
      ++scripts;
      const auto expected = expectations().find(key);
      // A script added to the library without an entry in the table fails here by name. The test
      // must stop, since the iterator is used below.
      ASSERT_NE(expected, expectations().end()) << "no expectation for " << key;
      // Lines of the previous script would otherwise count as lines of this one.
      plotted().clear();
      // Each script gets a fresh context, so nothing one script sets can reach the next. The
      // callback puts the bars into that context.
      const ScriptOutcome outcome = run_script(
          {library.get("indicators/" + key), key + ".zir"}, ZirContext(),
          [&](ZirContext& context) { context.data().install_current_data(bars, std::string("SYM")); },
          InterpreterServices{&library_with_stand_ins()});
      // The message takes the script's error if there is one and the data error otherwise.
      ASSERT_TRUE(outcome.ok()) << key << ": " << (outcome.error ? outcome.error->text() : outcome.data_error);
      // The expected lines come from the engine of the context the script ran in, with the same
      // bars, so both sides work under the same conditions.
      const std::vector<Array> lines = expected->second(outcome.context.data().ta(), *bars);
      // The loop below indexes both lists by the expected count, so a missing line has to stop the
      // test before that.
      ASSERT_EQ(plotted().size(), lines.size()) << key;
      for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(same_series(plotted()[i].to_f64_vector(), lines[i].to_f64_vector())) << key << " line " << i;
    }
  }
  // The lookup above catches scripts without an expectation; this count catches the reverse, an
  // expectation whose script is gone, and also an empty listing, for which the loop would check
  // nothing.
  EXPECT_EQ(scripts, expectations().size());
}

}  // namespace
}  // namespace zir::testing
