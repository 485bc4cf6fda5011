// Per-ticker series stored bar by bar: they must read exactly like one list
// per ticker, whatever order the rows grow in.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "zir/backtest/per_ticker_series.h"

namespace zir {
namespace {

using Rows = std::vector<std::vector<double>>;

// Random growth of the table and of a plain list per row side by side:
// whole bars (of zeros and of listed rows), single rows (uneven lengths),
// writes through back() and indexing (into values left out as 0 too), row
// counts going up and down with values held.
TEST(PerTickerSeries, ReadsLikeOneListPerRowUnderAnyGrowth) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    PerTickerSeries series;
    Rows model;
    const std::size_t start_rows = rng() % 12;
    series.resize(start_rows);
    model.resize(start_rows);
    for (int step = 0; step < 300; ++step) {
      const unsigned op = rng() % 12;
      if (op < 3) {
        series.append_zeros();
        for (auto& row : model) row.push_back(0);
      } else if (op < 5 || op >= 10) {
        // A whole bar: some rows listed with values (0 and -0 among them).
        std::vector<std::size_t> listed;
        std::vector<double> values(model.size(), 0.0);
        for (std::size_t r = 0; r < model.size(); ++r) {
          if (rng() % 3 != 0) continue;
          listed.push_back(r);
          const unsigned kind = rng() % 4;
          values[r] = kind == 0 ? 0.0 : kind == 1 ? -0.0 : static_cast<double>(rng() % 1000) - 500;
        }
        // In row order (as the bar records give them) or in any order.
        if (rng() % 2 == 0) std::shuffle(listed.begin(), listed.end(), rng);
        series.append_bar(listed, values.data());
        for (std::size_t r = 0; r < model.size(); ++r) model[r].push_back(values[r]);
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
    // -0 stays -0: the bits are kept, not just the value.
    for (std::size_t r = 0; r < model.size(); ++r) {
      for (std::size_t j = 0; j < model[r].size(); ++j) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(series[r][j]), std::bit_cast<std::uint64_t>(model[r][j]));
      }
    }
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
