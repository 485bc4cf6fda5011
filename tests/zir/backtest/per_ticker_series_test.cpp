// Per-ticker series stored bar by bar: they must read exactly like one list
// per ticker, whatever order the rows grow in.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zir/backtest/per_ticker_series.h"

namespace zir {
namespace {

using Rows = std::vector<std::vector<double>>;

// Random growth of the table and of a plain list per row side by side:
// whole bars, single rows (uneven lengths), writes through back() and
// indexing (into values left out as 0 too), row counts going up and down
// with values held.
TEST(PerTickerSeries, ReadsLikeOneListPerRowUnderAnyGrowth) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    PerTickerSeries series;
    Rows model;
    const std::size_t start_rows = rng() % 12;
    series.resize(start_rows);
    model.resize(start_rows);
    for (int step = 0; step < 300; ++step) {
      const unsigned op = rng() % 10;
      if (op < 5) {
        series.append_zeros();
        for (auto& row : model) row.push_back(0);
      } else if (op < 7 && !model.empty()) {
        const std::size_t r = rng() % model.size();
        const double value = static_cast<double>(rng() % 1000);
        series[r].push_back(value);
        model[r].push_back(value);
      } else if (op < 9 && !model.empty()) {
        const std::size_t r = rng() % model.size();
        if (model[r].empty()) continue;
        series[r].back() += 1.5;
        model[r].back() += 1.5;
        const std::size_t j = rng() % model[r].size();
        series[r][j] = -2;
        model[r][j] = -2;
      } else if (rng() % 8 == 0) {
        const std::size_t rows = rng() % 12;
        series.resize(rows);
        model.resize(rows);
      }
    }
    ASSERT_EQ(series, model) << "round " << round;
    EXPECT_EQ(series.to_vectors(), model);
    for (std::size_t r = 0; r < model.size(); ++r) {
      EXPECT_EQ(series[r].to_vector(), model[r]);
      EXPECT_EQ(std::vector<double>(series[r].begin(), series[r].end()), model[r]);
    }
  }
}

TEST(PerTickerSeries, CopiesAreDeepAndMovedFromTablesAreEmpty) {
  PerTickerSeries series;
  series.resize(3);
  series.append_zeros();
  series[1].back() = 4;
  PerTickerSeries copy(series);
  copy[1].back() = 9;
  copy.append_zeros();
  EXPECT_EQ(series, (Rows{{0}, {4}, {0}}));
  EXPECT_EQ(copy, (Rows{{0, 0}, {9, 0}, {0, 0}}));

  PerTickerSeries moved(std::move(copy));
  EXPECT_EQ(moved, (Rows{{0, 0}, {9, 0}, {0, 0}}));
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from table stays usable
  copy.resize(1);
  copy.append_zeros();
  EXPECT_EQ(copy, (Rows{{0}}));

  series = moved;
  moved[0][0] = 5;
  EXPECT_EQ(series, (Rows{{0, 0}, {9, 0}, {0, 0}}));
}

}  // namespace
}  // namespace zir
