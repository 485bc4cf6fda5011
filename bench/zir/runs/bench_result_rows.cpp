// Writing an optimisation's result rows as JSON (optimize_results_json)
// against the plain writer a good engineer would write for the same rows:
// the keys escaped once beforehand and appended as they are, each number
// by std::to_chars's shortest form, into one string reserved up front.
//
// The rows are like those of the 800-combination crossover grid: two
// integer parameters and the 63 statistics of a long-only run (counts,
// money sums with cents, ratios), the names shared by the rows of each of
// eight workers, which take the rows in turn. The
// baseline's numbers are std::to_chars's own notation (126 rather than
// 126.0, 1e-07 rather than 1e-7): it does less, not more, than the text the
// system must keep.
//
// Counters: ours_ms and baseline_ms per 800 rows, ratio (ours over the
// baseline), bytes (of our text).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"
#include "support/time_over_baseline.h"
#include "zir/backtest/statistics_table.h"
#include "zir/runs/optimize_run.h"

namespace {

std::vector<zir::OptimizeResult> crossover_rows(std::size_t count) {
  std::vector<std::string> list(zir::standard_statistic_names().begin(), zir::standard_statistic_names().end());
  for (const char* level : {"5", "10", "20"}) {
    for (const char* stem : {"Opportunities", "OpportunitiesCaught", "OpportunityCaptureEfficiency",
                             "OpportunityCaptureRate"}) {
      list.push_back(std::string(stem) + level);
    }
  }
  std::sort(list.begin(), list.end());
  // Eight workers' lists of the same names, the rows taking them in turn.
  std::vector<std::shared_ptr<const std::vector<std::string>>> lists;
  for (int worker = 0; worker < 8; ++worker) lists.push_back(std::make_shared<const std::vector<std::string>>(list));

  std::mt19937_64 random(800);
  std::vector<zir::OptimizeResult> rows(count);
  for (std::size_t r = 0; r < count; ++r) {
    zir::OptimizeResult& row = rows[r];
    row.parameters = {{"fast", zir::ParamValue{zir::ParamValue::Integer{static_cast<std::int64_t>(2 + r / 20)}}},
                      {"slow", zir::ParamValue{zir::ParamValue::Integer{static_cast<std::int64_t>(60 + r % 20 * 10)}}}};
    const auto& names = lists[r % lists.size()];
    std::vector<double> values(names->size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto draw = static_cast<double>(random() % 1'000'000);
      switch (i % 4) {
        case 0:  // a count
          values[i] = std::floor(draw / 1000);
          break;
        case 1: {  // a money sum with cents
          double sum = 100000;
          for (int k = 0; k < 8; ++k) sum += static_cast<double>(random() % 200'000) / 100.0 - 1000.0;
          values[i] = sum;
          break;
        }
        case 2:  // a percentage
          values[i] = draw / 7.0 / 137.0;
          break;
        default:  // a small ratio
          values[i] = (draw - 500'000) / 3.0e7;
          break;
      }
    }
    row.metrics.statistics = zir::StatisticsRow(names, std::move(values));
  }
  return rows;
}

// The plain writer: keys escaped once, numbers by std::to_chars.
class PlainRowsWriter {
 public:
  explicit PlainRowsWriter(const std::vector<zir::OptimizeResult>& rows) {
    const zir::StatisticsRow& first = rows.front().metrics.statistics;
    for (std::size_t i = 0; i < first.size(); ++i) {
      std::string key = i == 0 ? "" : ",";
      quenlor::codec::append_json_string(key, first.name(i));
      key += ':';
      keys_.push_back(std::move(key));
    }
  }

  std::string write(const std::vector<zir::OptimizeResult>& rows) const {
    std::string text;
    text.reserve(rows.size() * 2600);
    text += '[';
    char number[32];
    const auto integer = [&](const zir::ParamValue& value) {
      const std::int64_t n = std::get<zir::ParamValue::Integer>(value.value).value;
      text.append(number, std::to_chars(number, number + sizeof number, n).ptr);
    };
    for (const zir::OptimizeResult& row : rows) {
      if (&row != &rows.front()) text += ',';
      text += "{\"parameters\":{\"fast\":{\"Integer\":";
      integer(row.parameters[0].second);
      text += "},\"slow\":{\"Integer\":";
      integer(row.parameters[1].second);
      text += "}},\"metrics\":{";
      const zir::StatisticsRow& statistics = row.metrics.statistics;
      for (std::size_t i = 0; i < statistics.size(); ++i) {
        text += keys_[i];
        const double value = statistics.value(i);
        if (std::isfinite(value)) {
          text.append(number, std::to_chars(number, number + sizeof number, value).ptr);
        } else {
          text += "null";
        }
      }
      text += "}}";
    }
    text += ']';
    return text;
  }

 private:
  std::vector<std::string> keys_;
};

void BM_OptimizeRowsJson(benchmark::State& state) {
  const std::vector<zir::OptimizeResult> rows = crossover_rows(800);
  const PlainRowsWriter plain(rows);
  std::size_t bytes = 0;
  bench_support::time_over_baseline(
      state,
      [&] {
        std::string text = zir::optimize_results_json(rows);
        bytes = text.size();
        return text;
      },
      [&] { return plain.write(rows); });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OptimizeRowsJson)->Unit(benchmark::kMillisecond);

}  // namespace
