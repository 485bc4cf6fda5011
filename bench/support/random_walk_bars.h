/*
 * Draws one market return per bar and one list of weekdays, then walks each name's price through
 * them and writes its rows. A single generator feeds the market first and then the names in order,
 * so appending a name leaves the earlier files unchanged, while an extra draw shifts the values
 * after it.
 */
#pragma once
// Synthetic daily bar files for benchmarks: one CSV per name, random walks
// that share a market factor, 2,520 weekdays (or `bars`) from 2014-01-02. The
// same seed, names and length always give the same files.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench_support {

inline constexpr int kRandomWalkBars = 2520;

inline void write_random_walk_bars(const std::filesystem::path& dir, const std::vector<std::string>& names,
                                   std::uint64_t seed, int bars = kRandomWalkBars) {
  std::filesystem::create_directories(dir);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, 0.012);
  std::vector<double> market(static_cast<std::size_t>(bars));
  // Standard deviation 0.012 * 0.6 = 0.0072, smaller than each name's own 0.012.
  for (double& m : market) m = noise(rng) * 0.6;
  std::vector<std::string> dates;
  std::chrono::sys_days day = std::chrono::year{2014} / 1 / 2;
  // Counts the dates kept, not the days passed: three bars give 2, 3 and 6 January.
  while (dates.size() < static_cast<std::size_t>(bars)) {
    const std::chrono::weekday weekday{day};
    if (weekday != std::chrono::Saturday && weekday != std::chrono::Sunday) {
      const std::chrono::year_month_day ymd{day};
      char text[40];
      std::snprintf(text, sizeof text, "%04d-%02u-%02uT00:00:00+0000", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
      dates.emplace_back(text);
    }
    day += std::chrono::days{1};
  }
  for (std::size_t t = 0; t < names.size(); ++t) {
    std::ofstream out(dir / (names[t] + ".csv"));
    out << "time,open,high,low,close,volume\n";
    double close = 20 + static_cast<double>(t % 200);
    for (int b = 0; b < bars; ++b) {
      // Opens near the previous close, so this must come before close is overwritten.
      const double open = close * (1 + noise(rng) * 0.3);
      // The floor of 1.0 keeps a long fall from reaching zero.
      close = std::max(1.0, close * (1 + market[b] + noise(rng)));
      // The absolute values keep high at or above, and low at or below, both open and close.
      const double high = std::max(open, close) * (1 + std::abs(noise(rng)) * 0.5);
      const double low = std::min(open, close) * (1 - std::abs(noise(rng)) * 0.5);
      char row[160];
      std::snprintf(row, sizeof row, "%s,%.2f,%.2f,%.2f,%.2f,%d\n", dates[b].c_str(), open, high, low, close,
                    100000 + b);
      out << row;
    }
  }
}

}  // namespace bench_support
