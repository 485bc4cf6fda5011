// get_chart_data of a cached 200,000-row trades dataset beside nlohmann's
// dump of the same value: the command's cost is its serialisation (the
// handle is copied under the lock, the text written after it).

#include <benchmark/benchmark.h>

#include "app/charts/backtest_datasets.h"
#include "app/charts/chart_data.h"

namespace {

using quenlor::codec::JsonValue;

// Rows are derived from the index alone, so each run times the same data. Symbols alternate, and
// every third row, starting with row 0, is a "Short".
JsonValue trades(std::size_t count) {
    JsonValue rows = JsonValue::array();
    for (std::size_t i = 0; i < count; ++i) {
        // Prices run from 100.0 at i = 0 to 468.52 at i = 996, then start again.
        const double price = 100.0 + static_cast<double>(i % 997) * 0.37;
        rows.push_back({{"Symbol", i % 2 ? "AAPL" : "MSFT"}, {"Trade", i % 3 ? "Long" : "Short"},
                        {"Date", "2024-01-02T14:30:00Z"}, {"Ex. date", "2024-01-05T20:00:00Z"}, {"Price", price},
                        {"Ex. Price", price * 1.013}, {"%chg", 1.3}, {"Profit", price * 0.013 * 50},
                        {"%Profit", 1.3}, {"Shares", 50}, {"%MAE", -0.42}, {"%MFE", 2.17}, {"#bars", 3 + i % 40}});
    }
    return quenlor::app::build_trades_table_dataset(std::move(rows), "1d", false);
}

// Built on first use. Both benchmarks call it before their timed loops, so building the rows is
// not measured.
const JsonValue& dataset() {
    static const JsonValue value = trades(200'000);
    return value;
}

void BM_GetChartData(benchmark::State& state) {
    quenlor::app::RunCaches caches;
    caches.put_dataset("ds-bench-trades", dataset());
    const JsonValue form = JsonValue::object();
    // Must match the id given to put_dataset above, since it names the dataset to answer with.
    const std::optional<std::string> source = "ds-bench-trades";
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = quenlor::app::get_chart_data(caches, "strategy-bench-6", form, source);
        // Only the last size is kept; the dataset does not change between iterations, so that size
        // times the iteration count gives the total.
        bytes = answer.text.size();
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_GetChartData)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
    const JsonValue& value = dataset();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Without arguments dump writes compact JSON, with no indentation.
        std::string text = value.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

