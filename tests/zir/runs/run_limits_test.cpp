// The evaluation limits set on the caller's interpreter hold for every
// interpreter a run makes from it: each ticker of a scan, an exploration,
// a signal evaluation or a sizing probe, and each combination of an
// optimisation, as they do when the script runs in the caller's own.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "run_fixtures.h"
#include "zir/backtest/script_objects.h"
#include "zir/runs/explore_run.h"
#include "zir/runs/optimize_run.h"
#include "zir/runs/scan_run.h"
#include "zir/runs/signal_evaluation.h"
#include "zir/runs/sizing_probe_run.h"

namespace zir::testing {
namespace {

// A loop of 200000 rounds: far beyond the work limit below, far within the
// default one. With `n` from Optimize it runs only when n is 2.
constexpr const char* kHeavy =
    "total = 0; for (i = 0; i < 200000; i++) { total = total + 1; }\n"
    "Buy = C > Ref(C, -1) AND total > 0; Sell = C < Ref(C, -1);\n"
    "AddColumn(C, \"Close\");\n";
constexpr const char* kHeavyForTwo =
    "n = Optimize(\"n\", 1, 1, 2, 1);\n"
    "total = 0; for (i = 0; i < (n - 1) * 200000; i++) { total = total + 1; }\n"
    "Buy = C > Ref(C, -1) AND total >= 0; Sell = C < Ref(C, -1);\n";
constexpr const char* kStopped = "units of work and was stopped";

std::unique_ptr<ZirInterpreter> limited_interpreter() {
  auto provider = std::make_shared<RecordingProvider>();
  provider->add("AAA", zigzag_bars(40, 20, 1, make_utc(2024, 1, 1, 14, 30)));
  provider->add("BBB", zigzag_bars(40, 30, 2, make_utc(2024, 1, 1, 14, 30)));
  install_backtester_factory();
  auto interpreter = interpreter_over(provider);
  EvaluationLimits limits = interpreter->context().limits();
  limits.max_work = 100000;
  interpreter->context().set_limits(limits);
  return interpreter;
}

ItemRunSettings settings(const char* source, std::vector<Ticker> tickers) {
  return ItemRunSettings{source, std::move(tickers), BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 3, 31),
                         2};
}

TEST(RunLimits, TheCallersLimitsHoldInEveryInterpreterOfTheRun) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(ZirInterpreter&)> run;  // the run's error, if any
  };
  const auto error_of = [](const auto& outcome) -> std::optional<std::string> {
    if (outcome.ok()) return std::nullopt;
    return outcome.error().text();
  };
  const std::vector<Ticker> two = symbols({"AAA", "BBB"});
  const Case cases[] = {
      {"signals of one ticker, in the caller's own interpreter",
       [&](ZirInterpreter& in) {
         return error_of(eval_signals(in, kHeavy, symbols({"AAA"}), BarSize::Kind::Daily, make_utc(2024, 1, 1),
                                      make_utc(2024, 3, 31)));
       }},
      {"signals of two tickers",
       [&](ZirInterpreter& in) {
         return error_of(
             eval_signals(in, kHeavy, two, BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 3, 31)));
       }},
      {"scan", [&](ZirInterpreter& in) { return error_of(run_scan(in, settings(kHeavy, two))); }},
      {"exploration", [&](ZirInterpreter& in) { return error_of(run_explore(in, settings(kHeavy, two))); }},
      {"optimisation", [&](ZirInterpreter& in) { return error_of(run_optimize(in, settings(kHeavyForTwo, two))); }},
      {"sizing probe",
       [&](ZirInterpreter& in) {
         return error_of(probe_position_sizing(
             in, SizingProbeSettings{kHeavy, two, BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 3, 31)}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto interpreter = limited_interpreter();
    const std::optional<std::string> error = c.run(*interpreter);
    EXPECT_NE(error.value_or("(no error)").find(kStopped), std::string::npos) << error.value_or("(no error)");
  }
  // Within the limit the optimisation runs every combination.
  auto interpreter = limited_interpreter();
  const auto light = run_optimize(*interpreter, settings("n = Optimize(\"n\", 1, 1, 2, 1);\n"
                                                         "Buy = C > Ref(C, -n); Sell = C < Ref(C, -1);\n",
                                                         two));
  ASSERT_TRUE(light.ok()) << light.error().text();
  EXPECT_EQ(light.value().size(), 2U);
}

}  // namespace
}  // namespace zir::testing
