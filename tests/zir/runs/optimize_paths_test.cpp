// One grid of combinations worked out every way a run can take it: each
// combination alone, the combinations sharing their reads with one worker
// and with several (and over one ticker, four at a time side by side): the
// same rows, byte for byte, over data shapes that stress the edges of the
// statistics (no trades, a trade open at the end, one or two bars, missing
// and zero prices, a position that loses everything, shorts, long runs).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run_fixtures.h"
#include "zir/backtest/script_objects.h"
#include "zir/backtest/statistics_table.h"
#include "zir/runs/optimize_run.h"

namespace zir::testing {
namespace optimize_paths {

constexpr double kMissingPrice = std::numeric_limits<double>::quiet_NaN();

std::vector<Bar> shaped(std::size_t count, double base, std::uint64_t seed) {
  return zigzag_bars(count, base, seed, make_utc(2023, 7, 3, 14, 30));
}

// A price that halves every bar after `from`: a long held there loses
// nearly all.
std::vector<Bar> collapsing(std::size_t count, std::size_t from) {
  std::vector<Bar> bars = shaped(count, 50, 0);
  double factor = 1;
  for (std::size_t i = from; i < bars.size(); ++i) {
    factor *= 0.5;
    bars[i].o *= factor;
    bars[i].h *= factor;
    bars[i].l *= factor;
    bars[i].c *= factor;
  }
  return bars;
}

// A price that jumps tenfold at `at` and stays there: a short held across
// it loses more than the account holds.
std::vector<Bar> spiking(std::size_t count, std::size_t at) {
  std::vector<Bar> bars = shaped(count, 50, 3);
  for (std::size_t i = at; i < bars.size(); ++i) {
    bars[i].o *= 10;
    bars[i].h *= 10;
    bars[i].l *= 10;
    bars[i].c *= 10;
  }
  return bars;
}

std::vector<Bar> flat(std::size_t count, double price) {
  std::vector<Bar> bars = shaped(count, price, 0);
  for (Bar& bar : bars) bar.o = bar.h = bar.l = bar.c = price;
  return bars;
}

std::vector<Bar> with_gaps(std::size_t count, double value, std::initializer_list<std::size_t> at) {
  std::vector<Bar> bars = shaped(count, 40, 1);
  for (const std::size_t i : at) {
    if (i >= bars.size()) continue;
    bars[i].o = bars[i].h = bars[i].l = bars[i].c = value;
  }
  return bars;
}

struct DataShape {
  const char* name;
  std::vector<Bar> bars;
};

std::vector<DataShape> shapes() {
  return {
      {"zig-zag", shaped(240, 40, 0)},
      {"one bar", shaped(1, 40, 0)},
      {"two bars", shaped(2, 40, 0)},
      {"three bars", shaped(3, 40, 0)},
      {"five bars", shaped(5, 40, 0)},
      {"missing prices", with_gaps(120, kMissingPrice, {3, 4, 30, 31, 32, 77, 119})},
      {"zero prices", with_gaps(120, 0.0, {3, 4, 30, 31, 32, 77, 119})},
      {"collapse", collapsing(120, 60)},
      {"long run", shaped(700, 40, 2)},
      {"spike", spiking(120, 60)},
      {"flat prices", flat(60, 25)},
      {"one calendar day", zigzag_bars(20, 40, 0, make_utc(2023, 7, 3, 0, 0), std::chrono::hours(1))},
  };
}

struct Script {
  const char* name;
  const char* text;
};

// 128 combinations: enough for eight workers to take them in groups.
#define QUENLOR_GRID                          \
  "fast = Optimize(\"fast\", 2, 2, 17, 1);\n" \
  "slow = Optimize(\"slow\", 6, 6, 13, 1);\n"

const Script kScripts[] = {
    {"crossing, all in at the close",
     QUENLOR_GRID "SetTradeDelays(0, 0, 0, 0); BuyPrice = Close; SellPrice = Close;\n"
                  "SetPositionSize(100, spsPercentOfEquity);\n"
                  "Buy = Cross(MA(C, fast), MA(C, slow)); Sell = Cross(MA(C, slow), MA(C, fast));\n"},
    {"never trading in some combinations, shorts in others",
     QUENLOR_GRID "SetPositionSize(45, spsPercentOfEquity);\n"
                  "Buy = Cross(MA(C, fast), MA(C, slow)) AND slow < 11; Sell = Cross(MA(C, slow), MA(C, fast));\n"
                  "Short = Cross(MA(C, slow), MA(C, fast)) AND fast > 9; Cover = Cross(MA(C, fast), MA(C, slow));\n"},
    {"one trade held to the end",
     QUENLOR_GRID "SetTradeDelays(0, 0, 0, 0); BuyPrice = Close; SellPrice = Close;\n"
                  "SetPositionSize(100, spsPercentOfEquity);\n"
                  "Buy = BarIndex() == Min(fast - 2, BarCount - 1) AND slow > 0; Sell = 0;\n"},
    {"no trades", QUENLOR_GRID "Buy = fast < 0 AND slow < 0; Sell = 0;\n"},
    {"bought on the first bar, sold on the next",
     QUENLOR_GRID "SetTradeDelays(0, 0, 0, 0); BuyPrice = Close; SellPrice = Close;\n"
                  "SetPositionSize(fast * 5, spsPercentOfEquity);\n"
                  "Buy = BarIndex() == 0 AND slow > 0; Sell = BarIndex() == 1;\n"},
};

std::string grid_bytes(const char* script, const std::vector<std::vector<Bar>>& series, CombinationRuns runs,
                       std::size_t workers) {
  auto provider = std::make_shared<RecordingProvider>();
  std::vector<Ticker> tickers;
  for (std::size_t k = 0; k < series.size(); ++k) {
    const std::string name = std::string(1, static_cast<char>('A' + k)) + "XX";
    provider->add(name, series[k]);
    tickers.push_back(Ticker::symbol(name));
  }
  install_backtester_factory();
  auto interpreter = interpreter_over(provider);
  const auto result = run_optimize(
      *interpreter,
      ItemRunSettings{script, tickers, BarSize::Kind::Daily, make_utc(2023, 7, 1), make_utc(2040, 1, 1), workers},
      runs);
  return result.ok() ? optimize_results_json(result.value()) : "error: " + result.error().text();
}

std::size_t rows_in(const std::string& text) {
  std::size_t rows = 0;
  for (std::size_t at = text.find("{\"parameters\""); at != std::string::npos;
       at = text.find("{\"parameters\"", at + 1)) {
    ++rows;
  }
  return rows;
}

std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 200 ? at - 200 : 0;
  return "at " + std::to_string(at) + "\n  " + a.substr(from, 400) + "\n  " + b.substr(from, 400);
}

TEST(OptimizePaths, EveryPathGivesTheSameRows) {
  for (const DataShape& shape : shapes()) {
    for (const Script& script : kScripts) {
      SCOPED_TRACE(std::string(shape.name) + " / " + script.name);
      const std::string alone = grid_bytes(script.text, {shape.bars}, CombinationRuns::Separate, 1);
      EXPECT_EQ(rows_in(alone), 128U) << alone.substr(0, 300);
      for (const std::size_t workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        const std::string shared = grid_bytes(script.text, {shape.bars}, CombinationRuns::Shared, workers);
        EXPECT_TRUE(shared == alone) << first_difference(alone, shared);
      }
      // And with the plain walks of the series alone.
      use_wide_statistics_walks(false);
      const std::string plain = grid_bytes(script.text, {shape.bars}, CombinationRuns::Shared, 3);
      use_wide_statistics_walks(true);
      EXPECT_TRUE(plain == alone) << first_difference(alone, plain);
    }
  }
}

// Several tickers over different stretches of dates: one starting late, one
// ending early, one with a gap of missing prices; some combinations fail
// part-way through the grid (the earliest reported).
TEST(OptimizePaths, SeveralTickersOverDifferentDatesGiveTheSameRows) {
  std::vector<Bar> late = shaped(200, 30, 1);
  late.erase(late.begin(), late.begin() + 80);
  std::vector<Bar> early = shaped(200, 60, 2);
  early.resize(90);
  const std::vector<std::vector<Bar>> series = {shaped(200, 40, 0), late, early,
                                                with_gaps(200, kMissingPrice, {50, 51, 52})};
  std::vector<std::string> scripts;
  for (const Script& script : kScripts) scripts.emplace_back(script.text);
  scripts.push_back(std::string(kScripts[1].text) + "if (fast == 9 AND slow == 8) { x = NoSuchFunction(1); }\n");
  scripts.push_back(std::string(kScripts[0].text) + "if (fast >= 16) { x = NoSuchFunction(2); }\n");
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    const std::string alone = grid_bytes(script.c_str(), series, CombinationRuns::Separate, 1);
    EXPECT_TRUE(alone.starts_with("[{\"parameters\"") ||
                alone.starts_with("error: Worker error processing ticker Parameter combination "))
        << alone.substr(0, 300);
    for (const std::size_t workers : {1, 3, 8}) {
      SCOPED_TRACE(workers);
      const std::string shared = grid_bytes(script.c_str(), series, CombinationRuns::Shared, workers);
      EXPECT_TRUE(shared == alone) << first_difference(alone, shared);
    }
  }
}

}  // namespace optimize_paths
}  // namespace zir::testing
