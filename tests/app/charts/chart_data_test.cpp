// The chart data command over bounded run caches, its samples, the sample
// dashboards and the bar index of a trade's time text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/charts/chart_data.h"
#include "app/charts/samples.h"
#include "common/codec/record.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// Checks how a chart request is turned into JSON text, either from datasets held in RunCaches or
// from built-in samples, and what the caches keep once their budgets fill. Requests go from viz
// through answer, which folds success and failure into one string, so a table of cases needs a
// single comparison. Later tests fill the caches directly and watch what a put pushes out, then
// race one writer against several readers. The last tests map a time text, or an instant in
// milliseconds, to the index of the nearest bar.
JsonValue viz(const char* type) { return JsonValue{{"viz_type", type}}; }

std::string answer(RunCaches& caches, std::string_view chart, const JsonValue& form,
                   std::optional<std::string> source = std::nullopt) {
    auto result = get_chart_data(caches, chart, form, source);
    return result.ok ? result.text : "error: " + result.text;
}

// The caches stay empty, so the answer depends on the chart id and viz_type alone. The kind counts
// only with its dash: "explorer" gets the generic line, "explorer-1" the explorer one. A kind
// without a sample for the type falls back to the generic one, as with the explorer pie. Matching
// is case-sensitive, and "Line" or a number as viz_type ends at the generic table.
TEST(ChartData, SampleSelectionByKindAndVizType) {
    RunCaches caches;
    struct Case {
        const char* chart;
        JsonValue form;
        SampleDataset want;
    } cases[] = {
        {"explorer", viz("line"), SampleDataset::GenericLine},
        {"explorer-1", viz("line"), SampleDataset::ExplorerLine},
        {"explorer-1", viz("pie"), SampleDataset::GenericPie},
        {"explorer-1", viz("summary"), SampleDataset::GenericTable},
        {"strategy-9", viz("summary"), SampleDataset::StrategySummary},
        {"strategy-9", viz("table"), SampleDataset::StrategyMetrics},
        {"scanner-2", viz("summary"), SampleDataset::GenericTable},
        {"scanner-2", viz("table"), SampleDataset::ScannerTrades},
        {"other-1", viz("Line"), SampleDataset::GenericTable},
        {"other-1", JsonValue{{"viz_type", 3}}, SampleDataset::GenericTable},
        {"other-1", viz("bar"), SampleDataset::GenericBar},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(caches, c.chart, c.form), sample_dataset_text(c.want)) << c.chart << " " << c.form.dump();
    }
}

TEST(ChartData, CachedDatasetsAndMisses) {
    RunCaches caches;
    // The id after "runtime-" ends at the next dash, so "runtime-abc-def" below finds this entry
    // under "abc".
    caches.put_dataset("abc", JsonValue{{"colnames", {"x"}}, {"coltypes", {0}}, {"data", JsonValue::array()}});
    caches.put_dataset("seven", JsonValue(7));
    // Parsed from text so that 60.0 is held as a floating value; the answer must write it back as
    // 60.0, not 60.
    caches.put_dataset("ds-1-equity", JsonValue::parse(R"({"v":60.0})"));
    EXPECT_EQ(answer(caches, "runtime-abc-def", viz("line")), R"({"colnames":["x"],"coltypes":[0],"data":[]})");
    // An unknown run id yields the empty dataset as a success, unlike the missing "ds-" source
    // below, which is an error.
    EXPECT_EQ(answer(caches, "runtime-zzz", viz("line")), kEmptyChartDataset);
    EXPECT_EQ(answer(caches, "runtime-", viz("line"), "abc"), kEmptyChartDataset);  // the source id plays no part
    EXPECT_EQ(answer(caches, "x-1", viz("bar"), "seven"), "7");
    EXPECT_EQ(answer(caches, "x-1", viz("bar"), "ds-1-equity"), R"({"v":60.0})");
    // Only a source id that starts with "ds-" fails when it is not cached. "custom-1" and the bare
    // "ds" miss as well, but fall back to the sample for the chart.
    EXPECT_EQ(answer(caches, "x-1", viz("bar"), "ds-42-equity"), "error: DASHBOARD_DATASET_MISSING:ds-42-equity");
    EXPECT_EQ(answer(caches, "strategy-1", viz("line"), "custom-1"),
              sample_dataset_text(SampleDataset::StrategyEquity));
    EXPECT_EQ(answer(caches, "x-1", viz("bar"), "ds"), sample_dataset_text(SampleDataset::GenericBar));
}

TEST(Samples, TextsRoundTripAndKeepTheirNumberForms) {
    // The cast walks the enumerators by value from 0, so they must stay contiguous, and a sample
    // declared after StrategyMetrics would go unchecked until this bound moves.
    for (int s = 0; s <= static_cast<int>(SampleDataset::StrategyMetrics); ++s) {
        const auto sample = static_cast<SampleDataset>(s);
        EXPECT_EQ(codec::to_json_text(sample_dataset(sample)), sample_dataset_text(sample));
    }
    // Number forms matter because the texts are compared byte for byte: 60.0 keeps its fraction,
    // 10000 stays an integer, and 276.40 is a string, which preserves its trailing zero.
    EXPECT_NE(sample_dataset_text(SampleDataset::ExplorerBar).find(R"("Benchmark":60.0})"), std::string::npos);
    EXPECT_NE(sample_dataset_text(SampleDataset::StrategyEquity).find(R"("Equity":10000,)"), std::string::npos);
    EXPECT_NE(sample_dataset_text(SampleDataset::ExplorerTable).find(R"({"data":"276.40","format":"1.2","width":6})"),
              std::string::npos);
    EXPECT_EQ(sample_dataset(SampleDataset::GenericLine)["data"].size(), 5u);
    EXPECT_EQ(sample_dataset(SampleDataset::ExplorerLine)["data"].size(), 6u);
    EXPECT_EQ(sample_dataset(SampleDataset::ScannerTrades)["data"].size(), 18u);
    EXPECT_TRUE(sample_dataset_text(SampleDataset::GenericBar)
                    .starts_with(R"({"colnames":["x","y"],"coltypes":[1,0],"data":[{"x":"Category A","y":10})"));
}

TEST(SampleDashboards, KindsTitlesAndIds) {
    const JsonValue scanner = codec::to_json_value(create_mock_dashboard_data("scanner", "abc"));
    EXPECT_EQ(scanner["config"]["dashboard_title"], "Scanner Dashboard: abc");
    EXPECT_EQ(scanner["config"]["description"], "This is a scanner dashboard for abc");
    // Ids count from 1 while the arrays count from 0, hence n - 1. The layout key is "pos-"
    // followed by the slice id, so a change to one id form must reach the other.
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(scanner["chart_data"][n - 1]["slice_id"], "scanner-abc-" + std::to_string(n));
        EXPECT_EQ(scanner["dataset_data"][n - 1]["id"], "scanner-dataset-" + std::to_string(n));
        EXPECT_TRUE(scanner["config"]["position_data"].contains("pos-scanner-abc-" + std::to_string(n)));
    }
    EXPECT_EQ(scanner["chart_data"][1]["form_data"]["y_axis_format"], "$.2f");

    // The kind is matched with its case: "Scanner" is not "scanner" and gets the general
    // dashboard, with four charts and no kind in its title.
    const JsonValue upper = codec::to_json_value(create_mock_dashboard_data("Scanner", "abc"));
    EXPECT_EQ(upper["config"]["dashboard_title"], "Dashboard: abc");
    EXPECT_EQ(upper["chart_data"].size(), 4u);
    EXPECT_EQ(upper["chart_data"][2]["slice_name"], "pie Chart 3");
    EXPECT_EQ(upper["config"]["position_data"]["pos-chart-abc-4"]["row"], 2);
    EXPECT_EQ(upper["config"]["position_data"]["pos-chart-abc-4"]["column"], 7);
    // The kind is put into the sentence as given, so an empty one leaves two spaces.
    EXPECT_EQ(codec::to_json_value(create_mock_dashboard_data("", "x"))["config"]["description"],
              "This is a  dashboard for x");

    const JsonValue strategy = codec::to_json_value(create_mock_dashboard_data("strategy", "s"));
    EXPECT_EQ(strategy["chart_data"].size(), 3u);
    // Charts and datasets need not pair up: here three charts come with four datasets.
    EXPECT_EQ(strategy["dataset_data"].size(), 4u);
    EXPECT_EQ(strategy["chart_data"][1]["form_data"]["y_axis_format"], "~s");
    ASSERT_TRUE(get_dashboard_data("scanner", "abc").ok);
    EXPECT_EQ(get_dashboard_data("scanner", "abc").text, dashboard_json_text(create_mock_dashboard_data("scanner", "abc")));
}

// The three budgets are, in order, for dashboards, datasets and images, in bytes. Each dataset
// below is 18 letters plus two quotes, 20 bytes: two fit into 58, a third would make 60, so one
// has to go.
TEST(RunCaches, BudgetsEvictLeastRecentlyUsed) {
    RunCaches caches(RunCacheBudgets{100, 58, 100});
    const auto value = [](int n) { return JsonValue(std::string(n, 'x')); };  // n + 2 bytes of text
    caches.put_dataset("a", value(18));
    caches.put_dataset("b", value(18));
    // This read is what saves a. Without it a would be the oldest entry and would leave in place
    // of b when c arrives.
    ASSERT_TRUE(caches.dataset("a"));  // a is now the most recent
    caches.put_dataset("c", value(18));
    EXPECT_TRUE(caches.dataset("a"));
    EXPECT_FALSE(caches.dataset("b"));
    EXPECT_TRUE(caches.dataset("c"));
    EXPECT_LE(caches.datasets().used_bytes(), 58u);
    caches.put_dataset("huge", value(100));  // larger than the budget: not kept, nothing else lost
    EXPECT_FALSE(caches.dataset("huge"));
    EXPECT_TRUE(caches.dataset("a"));
    // No entry is stored under "ds-b", and its prefix rules out the fallback to a sample.
    auto missing = get_chart_data(caches, "x-1", viz("bar"), std::string("ds-b"));
    EXPECT_FALSE(missing.ok);

    // Two texts of 60 bytes make 120, over the dashboard budget of 100, so the older r1 leaves.
    caches.put_dashboard("r1", std::string(60, 'd'));
    caches.put_dashboard("r2", std::string(60, 'd'));
    EXPECT_FALSE(caches.dashboard("r1"));
    EXPECT_TRUE(caches.dashboard("r2"));
}

// put_image returns an error text, or nothing on success, so EXPECT_FALSE on it means the image
// was accepted.
TEST(RunCaches, ImagesGoTogetherAndOversizeIsRefused) {
    RunCaches caches(RunCacheBudgets{100, 100, 25});
    EXPECT_FALSE(caches.put_image("r1", "a", std::string(5, 'i')));
    EXPECT_FALSE(caches.put_image("r1", "b", std::string(5, 'i')));
    ASSERT_TRUE(caches.images("r1"));
    EXPECT_EQ(caches.images("r1")->size(), 2u);
    // The image bytes come to 5 + 5 + 15 = 25, exactly the budget, and r1 is still expected to
    // leave. The result therefore hangs on what the cache charges beyond the image bytes or on how
    // it treats the exact limit.
    EXPECT_FALSE(caches.put_image("r2", "a", std::string(15, 'i')));
    EXPECT_FALSE(caches.images("r1"));  // both images of r1 left together
    EXPECT_TRUE(caches.images("r2"));

    RunCaches big;
    // The limit is inclusive: one byte over is refused and leaves no entry for the run, while
    // exactly 8388608 bytes is accepted below.
    EXPECT_EQ(big.put_image("r", "x", std::string(kChartImageMaxBytes + 1, 'i')),
              std::optional<std::string>("chart image exceeds 8388608 bytes"));
    EXPECT_FALSE(big.images("r"));
    EXPECT_FALSE(big.put_image("r", "x", std::string(kChartImageMaxBytes, 'i')));
}

TEST(RunCaches, ReadersSeeTheOldOrTheNewValueWhole) {
    RunCaches caches;
    // One number fills all 64 cells, so a read that mixed two writes would show cells that differ.
    const auto value = [](int n) { return JsonValue{{"colnames", {"v"}}, {"coltypes", {0}}, {"data", JsonValue(std::vector<int>(64, n))}}; };
    // Stored before the threads start. Otherwise a reader could get the missing-dataset text, and
    // parsing that throws inside its thread, which ends the whole process.
    caches.put_dataset("ds-r-equity", value(1));
    std::thread writer([&] {
        for (int n = 2; n < 200; ++n) caches.put_dataset("ds-r-equity", value(n));
    });
    std::vector<std::thread> readers;
    std::atomic<int> mixed{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const JsonValue got =
                    JsonValue::parse(get_chart_data(caches, "x-1", JsonValue::object(), std::string("ds-r-equity")).text);
                const auto& data = got["data"];
                for (const auto& cell : data) mixed += cell != data[0];
            }
        });
    }
    // The threads use caches and mixed by reference, so they must be joined before the count is
    // read and the locals go away.
    writer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

// Bars lie at midnight UTC on 1, 2 and 3 January, indexes 0 to 2. Noon on 2 January is twelve
// hours from two bars and takes the lower index, 1. The text ending in ".5" would be nearest to
// bar 1, so its 0 shows that it is read as no time.
TEST(TimestampIndex, ReadingsAndNearestBar) {
    std::vector<zir::UtcDateTime> bars;
    for (unsigned d = 1; d <= 3; ++d) bars.push_back(zir::make_utc(2020, 1, d));
    const std::unordered_map<std::int64_t, std::size_t> none;
    struct Case {
        const char* text;
        std::size_t want;
    } cases[] = {
        {"2020-01-02T00:00:00+08:00", 1}, {"2020/01/02", 1},          {"2020-01-03", 2},
        {"2020-01-02T00:00:00.5", 0},     {"2020-01-02T12:00:00", 1}, {"", 0},
        {"not a time", 0},                {"2020-01-03 23:00:00", 2}, {"2020-01-02T12:00:00Z", 1},
        // Years past what an instant holds read as no time, not as an overflow.
        {"2820-02-02", 0},                {"1500-01-01 00:00:00", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_any_ts_to_index(c.text, none, bars), c.want) << c.text;
    // Index 7 lies outside the three bars, which proves that an exact match wins over the search
    // and is returned as it stands.
    const std::unordered_map<std::int64_t, std::size_t> exact{{1577923200000, 7}};  // 2 January
    EXPECT_EQ(parse_any_ts_to_index("2020-01-02", exact, bars), 7u);
    EXPECT_EQ(parse_any_ts_to_index("2020-01-02", none, {}), 0u);
}

TEST(TimestampIndex, HalvingOverAscendingBarsAnswersAsThePass) {
    // Bars in seconds after 2020-01-01; the nearest bar by a pass over them
    // (the lowest index on a tie) is the answer, sorted or not.
    const auto at = [](int seconds) { return zir::make_utc(2020, 1, 1) + std::chrono::seconds(seconds); };
    // The lists cover repeats, a single bar, an unsorted run and a wide gap between equal pairs.
    const std::vector<std::vector<int>> lists = {
        {10, 20, 20, 30, 50}, {10, 10, 10}, {5}, {40, 10, 30, 10, 20}, {0, 0, 100, 100}};
    for (const auto& list : lists) {
        std::vector<zir::UtcDateTime> bars;
        for (int s : list) bars.push_back(at(s));
        const BarIndex index(bars);
        // The range passes both ends of each list, and steps of 5 land on midpoints. For the first
        // list, 25 is 5 away from indexes 1, 2 and 3, and the answer is 1.
        for (int q = -10; q <= 110; q += 5) {
            const std::int64_t millis = unix_millis(at(q));
            std::size_t want = 0;
            std::int64_t best = INT64_MAX;
            for (std::size_t i = 0; i < bars.size(); ++i) {
                const std::int64_t gap = std::llabs(unix_millis(bars[i]) - millis);
                // The strict comparison keeps the first of equal gaps; with <= the last would win
                // and the expected index would be wrong on ties.
                if (gap < best) best = gap, want = i;
            }
            EXPECT_EQ(index.nearest(millis), want) << "query " << q << " over " << list.size() << " bars from " << list[0];
        }
    }
    EXPECT_EQ(BarIndex({}).nearest(0), 0u);
}

}  // namespace
}  // namespace quenlor::app
