// The table and dashboard of run_zir_explore from an exploration of 5,000
// rows by 12 columns (ticker, date and ten script columns) beside the loop a
// good engineer writes first: each row copied into an nlohmann object, the
// same members in the same order. The command writes the stored table's
// text straight from the engine's rows.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "app/charts/explore_command.h"
#include "app/charts/payload_records.h"
#include "zir/runs/explore_table.h"

namespace {

using quenlor::codec::JsonValue;

constexpr std::size_t kRows = 5'000;
constexpr std::size_t kScriptColumns = 10;

const std::vector<zir::ExploreRow>& rows() {
  static const std::vector<zir::ExploreRow> made = [] {
    std::vector<zir::ExploreRow> out;
    out.reserve(kRows);
    char text[32];
    for (std::size_t i = 0; i < kRows; ++i) {
      zir::ExploreRow row;
      row.ticker = "T" + std::to_string(i);
      row.date = "2024/12/31";
      for (std::size_t c = 0; c < kScriptColumns; ++c) {
        zir::ExploreCell cell;
        std::snprintf(text, sizeof text, "%.2f", 100.0 + static_cast<double>((i * 7 + c * 13) % 997) * 0.37);
        cell.data = text;
        cell.format = "1.2";
        cell.width = 8;
        if (c % 3 == 0) cell.color = "#00aa00";
        row.cells.emplace_back("Column " + std::to_string(c), std::move(cell));
      }
      out.push_back(std::move(row));
    }
    return out;
  }();
  return made;
}

void BM_ExploreTableAndDashboard(benchmark::State& state) {
  const std::string runtime_id = "rt-" + std::string(64, 'a');
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::string> columns = quenlor::app::explore_columns(rows());
    std::string table = quenlor::app::explore_table_text(rows(), columns);
    std::string dashboard = quenlor::app::dashboard_json_text(quenlor::app::explorer_dashboard(runtime_id));
    bytes = table.size() + dashboard.size();
    benchmark::DoNotOptimize(table);
    benchmark::DoNotOptimize(dashboard);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ExploreTableAndDashboard)->Unit(benchmark::kMillisecond);

void BM_CopyRowsIntoNlohmannObjects(benchmark::State& state) {
  for (auto _ : state) {
    JsonValue data = JsonValue::array();
    for (const zir::ExploreRow& row : rows()) {
      JsonValue object = JsonValue::object();
      object["Ticker"] = row.ticker;
      object["Date"] = row.date;
      for (const auto& [name, cell] : row.cells) {
        JsonValue value = {{"data", cell.data}, {"format", cell.format}, {"width", cell.width}};
        if (cell.color) value["color"] = *cell.color;
        object[name] = std::move(value);
      }
      data.push_back(std::move(object));
    }
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_CopyRowsIntoNlohmannObjects)->Unit(benchmark::kMillisecond);

}  // namespace
