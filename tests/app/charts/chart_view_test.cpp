// The reference chart viewer in headless Chromium: a strategy dashboard
// drawn from the datasets the chart data command serves, read back from
// its screenshot, and a sample dashboard with its sample datasets. The
// screenshots stay in build/test-artifacts.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "app/charts/backtest_datasets.h"
#include "app/charts/chart_data.h"
#include "app/charts/portfolio_chart.h"
#include "app/charts/samples.h"
#include "app/charts/strategy_dashboard.h"
#include "app/charts/symbol_chart.h"
#include "common/codec/record.h"
#include "zir/history/csv_data_provider.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {
namespace {

namespace fs = std::filesystem;
using codec::JsonValue;

// Outcome of one run of the render script. The status is what pclose returns and stays -1 when the
// pipe cannot be opened, so a test that expects 0 also fails when the script was never started.
// The summary is the script's standard output, one line per dashboard or chart in the tests below.
struct Rendered {
    int status = -1;
    std::string summary;
};

// The shell's own lookup decides: exit code 0 means chromium is on the PATH. The tests skip
// instead of failing without it.
bool have_chromium() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

// Writes the input as JSON, runs the script on it and waits for the end. The name is the stem of
// both the .json and the .png, so each test needs a name of its own or it overwrites another
// test's artifacts.
Rendered render(const JsonValue& input, const std::string& name) {
    const fs::path dir = fs::path(TEST_ARTIFACTS);
    fs::create_directories(dir);
    const fs::path in = dir / (name + ".json");
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the script opens it.
    std::ofstream(in) << codec::to_json_text(input);
    const std::string command = std::string(QUENLOR_SOURCE_DIR) + "/scripts/render-chart '" + in.string() + "' '" +
                                (dir / (name + ".png")).string() + "'";
    Rendered out;
    // Only standard output is captured here; what the script writes to standard error goes to the
    // test's own.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    // fread gives a byte count and no terminator, so exactly n bytes are appended; 0 means the
    // script closed its output.
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.summary.append(buffer, n);
    // pclose waits for the script to exit, so a caller may load the PNG as soon as render returns.
    out.status = ::pclose(pipe);
    return out;
}

// A decoded screenshot: three bytes per pixel, row after row from the top, without padding between
// rows.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // True when each channel differs by at most the tolerance; 0 asks for the exact colour. The
    // position is not checked against the size, so callers loop within width and height. In an
    // image 10 wide, pixel (2, 1) starts at byte (1 * 10 + 2) * 3 = 36.
    bool near(int x, int y, int r, int g, int b, int tolerance) const {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
    }
};

Image load_png(const fs::path& path) {
    Image image;
    int channels = 0;
    // The last argument asks for three channels whatever the file holds, which is what the factor
    // 3 in near relies on; the file's own channel count is not used.
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (data == nullptr) return image;
    // The pixels are copied before stb's buffer is released. The cast makes the product a size_t:
    // 1280 * 960 * 3 is 3686400 bytes.
    image.rgb.assign(data, data + static_cast<std::size_t>(image.width) * image.height * 3);
    stbi_image_free(data);
    return image;
}

// How many separate runs of columns hold a pixel of exactly this colour.
int bars_of(const Image& image, int r, int g, int b) {
    int runs = 0;
    bool inside = false;
    for (int x = 0; x < image.width; ++x) {
        bool any = false;
        for (int y = 0; y < image.height && !any; ++y) any = image.near(x, y, r, g, b, 0);
        // A run counts once, where a matching column follows one without a match. Matches in
        // columns 10 to 14 and 20 to 24 give 2, while bars that touch would merge into 1.
        if (any && !inside) ++runs;
        inside = any;
    }
    return runs;
}

// The served dataset of every chart of `dashboard`.
JsonValue served_datasets(RunCaches& caches, const JsonValue& dashboard) {
    JsonValue datasets = JsonValue::object();
    for (const JsonValue& chart : dashboard["chart_data"]) {
        const std::string source = chart["form_data"]["datasource"];
        // The request carries the chart's own slice id, form data and datasource, so the test
        // draws what the command would answer and not the fixtures directly.
        const TextAnswer answer = get_chart_data(caches, chart["slice_id"].get<std::string>(), chart["form_data"], source);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns one.
        EXPECT_TRUE(answer.ok) << answer.text;
        datasets[source] = JsonValue::parse(answer.text);
    }
    return datasets;
}

TEST(ChartView, StrategyDashboardDrawsItsServedDatasets) {
    if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
    // 30 days from 100 to 112 with three losing days.
    std::vector<zir::UtcDateTime> dates;
    std::vector<double> equity{100.0};
    const std::set<int> losing{5, 12, 20};
    for (int d = 0; d < 30; ++d) dates.push_back(zir::make_utc(2024, 1, static_cast<unsigned>(d + 1)));
    // Of the 29 changes, 26 add 0.6 and 3 take off 1.2: 100 + 15.6 - 3.6 = 112. The AllPercent of
    // 12 below agrees with that.
    for (int d = 1; d < 30; ++d) equity.push_back(equity.back() + (losing.count(d) ? -1.2 : 0.6));
    const JsonValue metrics = JsonValue::parse(R"({"AllPercent":12,"SharpeRatio":1.5,"MaxSystemDrawdownPercent":-1.2})");

    // The dataset ids and the dashboard are both built from this one id; with two different ids
    // the charts would ask for datasets that were never put.
    const std::string r = "fixture";
    RunCaches caches;
    // One call gives both the bar dataset and the plain changes. The dataset is moved into the
    // caches, while the changes are still needed for the distribution.
    auto [daily, changes] = build_daily_pnl_percent_dataset(dates, equity);
    caches.put_dataset(strategy_dataset_id(r, StrategyDataset::Summary), metrics_to_summary_dataset(metrics));
    caches.put_dataset(strategy_dataset_id(r, StrategyDataset::Equity), build_equity_curve_dataset(dates, equity));
    caches.put_dataset(strategy_dataset_id(r, StrategyDataset::DailyPnl), std::move(daily));
    caches.put_dataset(strategy_dataset_id(r, StrategyDataset::DailyPnlDistribution),
                       build_daily_pnl_distribution_dataset(changes));
    caches.put_dataset(strategy_dataset_id(r, StrategyDataset::Metrics), build_metrics_table_dataset(metrics));
    // There are no trades, yet the table's dataset is put all the same, since served_datasets asks
    // for the source of each chart.
    caches.put_dataset(strategy_dataset_id(r, StrategyDataset::Trades),
                       build_trades_table_dataset(JsonValue::array(), "1d", false));

    JsonValue input = JsonValue::object();
    input["dashboard"] = dashboard_json_value(build_strategy_dashboard(r));
    input["datasets"] = served_datasets(caches, input["dashboard"]);
    const Rendered rendered = render(input, "strategy-dashboard");
    // Stops here on failure, because the PNG of an earlier run may still lie in the artifacts
    // directory and would be read instead.
    ASSERT_EQ(rendered.status, 0) << rendered.summary;
    EXPECT_NE(rendered.summary.find("Total Return=12.00%"), std::string::npos) << rendered.summary;
    // 30 equity values give 29 daily changes, as the first day has no day before it.
    EXPECT_NE(rendered.summary.find("Daily PnL % Bars | bar | rows 29"), std::string::npos) << rendered.summary;
    EXPECT_NE(rendered.summary.find("Equity Curve | line | rows 30"), std::string::npos);

    const Image image = load_png(fs::path(TEST_ARTIFACTS) / "strategy-dashboard.png");
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 960);
    // One bar per losing day, in exactly this red.
    EXPECT_EQ(bars_of(image, 0xdc, 0x26, 0x26), 3);
    // The other 29 - 3 = 26 changes. The count also needs a gap between neighbouring bars, or
    // their runs would merge.
    EXPECT_EQ(bars_of(image, 0x16, 0xa3, 0x4a), 26);
    // The equity line (#2563eb): its right end sits higher than its left.
    int left_x = -1, left_y = 0, right_x = -1, right_y = 0;
    for (int x = 0; x < image.width; ++x) {
        for (int y = 0; y < image.height; ++y) {
            // The tolerance lets slightly blended pixels of the line count too.
            if (!image.near(x, y, 0x25, 0x63, 0xeb, 24)) continue;
            // Columns are scanned from the left, so the first match is the line's left end.
            if (left_x < 0) { left_x = x; left_y = y; }
            // Later columns keep replacing the right end, and within the last one the lowest match
            // stays.
            if (x >= right_x) { right_x = x; right_y = y; }
        }
    }
    ASSERT_GE(left_x, 0) << "no equity line drawn";
    EXPECT_GT(right_x - left_x, 600);
    // Image rows count downwards, so a smaller y is higher up.
    EXPECT_LT(right_y, left_y - 50);
}

TEST(ChartView, SampleScannerDashboardDrawsThreeCharts) {
    if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
    // Nothing is put in the caches: the sample datasets have to be served without a run.
    RunCaches caches;
    JsonValue input = JsonValue::object();
    input["dashboard"] = dashboard_json_value(create_mock_dashboard_data("scanner", "abc"));
    input["datasets"] = served_datasets(caches, input["dashboard"]);
    const Rendered rendered = render(input, "scanner-sample");
    ASSERT_EQ(rendered.status, 0) << rendered.summary;
    // The whole summary is compared, so an extra chart, another order or a changed row count
    // fails.
    EXPECT_EQ(rendered.summary,
              "dashboard | Scanner Dashboard: abc\nTrade Signals | table | rows 18\nPrice History | line | rows 5\n"
              "Trade Counts | bar | rows 4\n");
}

TEST(ChartView, ChartPayloadAndBadInput) {
    if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
    JsonValue rows = JsonValue::array();
    for (int i = 0; i < 20; ++i) {
        const double open = 100 + i;
        // Every third bar, from i = 0 to 18, closes below its open: 7 falling and 13 rising
        // candles.
        rows.push_back({{"Open", open}, {"High", open + 2}, {"Low", open - 2}, {"Close", open + (i % 3 == 0 ? -1 : 1)},
                        {"Volume", 1000 + 10 * i}, {"SMA", open}});
    }
    JsonValue chart = {{"symbol", "AAPL"}, {"data", rows}, {"timezone", "America/New_York"}};
    // Three plots of different kinds: a histogram on its own scale, the candles and one line. Each
    // is counted separately in the summary.
    chart["config"]["plots"] = JsonValue::parse(
        R"([{"data":["Volume"],"name":"Volume","colorHex":null,"color":null,"style":["Histogram","OwnScale"],"xShift":0,"zOrder":0,"width":1},)"
        R"({"data":["Open","High","Low","Close"],"name":"OHLC","colorHex":null,"color":null,"style":["Candle"],"xShift":0,"zOrder":0,"width":1},)"
        R"({"data":["SMA"],"name":"SMA","colorHex":"#f59e0b","color":null,"style":["Line"],"xShift":0,"zOrder":0,"width":2}])");
    const Rendered rendered = render(JsonValue{{"chart", chart}}, "chart-payload");
    ASSERT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.summary, "AAPL | chart | rows 20 | candles 20 | lines 1 | volume 20\n");
    const Image image = load_png(fs::path(TEST_ARTIFACTS) / "chart-payload.png");
    // 13 candles rise; the bound of 10 leaves room for neighbours whose pixels merge into one run.
    EXPECT_GE(bars_of(image, 0x16, 0xa3, 0x4a), 10);  // the rising candles

    // Valid JSON that holds nothing to draw is answered with an error line in the summary.
    const Rendered missing = render(JsonValue::object(), "empty-input");
    EXPECT_EQ(missing.summary, "error | no dashboard, chart or portfolio in the input\n");
    // An input path that does not exist must end in a non-zero status; the script's error text is
    // discarded to keep the test output readable.
    EXPECT_NE(std::system(("'" + std::string(QUENLOR_SOURCE_DIR) + "/scripts/render-chart' /nonexistent.json /tmp/x.png 2>/dev/null").c_str()), 0);
}

// Reads the daily bars from the source tree, so the charts below need no network.
std::shared_ptr<zir::DataProvider> sample_market() {
    return std::make_shared<zir::CsvDataProvider>(fs::path(QUENLOR_SOURCE_DIR) / "data" / "market");
}

// Columns holding at least one pixel of this colour.
int columns_of(const Image& image, int r, int g, int b) {
    // Counts each matching column once, however many pixels match in it. A block five columns wide
    // gives 5 here and 1 in bars_of, which makes this the measure for a continuous line.
    int columns = 0;
    for (int x = 0; x < image.width; ++x) {
        for (int y = 0; y < image.height; ++y) {
            if (image.near(x, y, r, g, b, 0)) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

TEST(ChartView, SymbolChartOfCandlesAndTheStrategysAverage) {
    if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
    const zir::MergedScript candles = zir::Scripts().merge({"charts/Candles"});
    const auto payload = build_symbol_chart_payload(
        zir::Ticker::symbol("ACME"), GrafynChartScript{candles.text, candles.sections, nullptr}, sample_market(),
        "Plot(MA(C, 20), \"MA20\", colorRed);", "ACME", zir::make_utc(2020, 1, 1), zir::make_utc(2020, 12, 31, 23),
        zir::BarSize::Kind::Daily);
    // The payload is optional; without this check the next line would dereference an empty one.
    ASSERT_TRUE(payload);
    const Rendered rendered = render(JsonValue{{"chart", *payload}}, "symbol-chart");
    ASSERT_EQ(rendered.status, 0) << rendered.summary;
    // 262 is the number of weekdays in 2020: 52 weeks of five, plus Wednesday 30 and Thursday 31
    // December.
    EXPECT_EQ(rendered.summary, "ACME | chart | rows 262 | candles 262 | lines 1 | volume 262\n");
    const Image image = load_png(fs::path(TEST_ARTIFACTS) / "symbol-chart.png");
    // The average is drawn pure red, blended with the white ground at its
    // edges: full red, equal green and blue (the candles' red is darker).
    int red_columns = 0;
    for (int x = 0; x < image.width; ++x) {
        for (int y = 0; y < image.height; ++y) {
            const unsigned char* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            // Half-blended red (255, 128, 128) passes and white (255, 255, 255) does not. The last
            // condition rejects orange tones, where green and blue lie apart.
            if (p[0] == 0xff && p[1] < 0xc0 && std::abs(p[1] - p[2]) <= 8) {
                ++red_columns;
                break;
            }
        }
    }
    EXPECT_GT(red_columns, 900) << "the red average across the chart";
    EXPECT_GT(bars_of(image, 0x16, 0xa3, 0x4a), 60) << "rising candles";
}

TEST(ChartView, PortfolioChartShowsEquityAndEveryTradeEvent) {
    if (!have_chromium()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
    PortfolioChartRun run;
    run.script = "Buy = Cross(MA(C, 5), MA(C, 20));\nSell = Cross(MA(C, 20), MA(C, 5));\n"
                 "SetPositionSize(50, spsPercentOfEquity);\n";
    run.config = JsonValue::parse(R"({"tickers":["ACME","BOLT"]})");
    run.settings.start = zir::make_utc(2020, 1, 1);
    run.settings.end = zir::make_utc(2020, 12, 31);
    run.tickers = {zir::Ticker::symbol("ACME"), zir::Ticker::symbol("BOLT")};
    run.symbols = {"ACME", "BOLT"};
    run.provider = sample_market();
    run.candle_script = zir::Scripts().get("charts/Candles");
    run.settings.end = zir::make_utc(2020, 12, 31);
    run.now = zir::make_utc(2020, 12, 31);  // the price chart ends with the window
    const JsonValue payload = run_portfolio_chart(run);
    // Taken from the payload and not fixed, so the summary is checked against the trades the run
    // really made.
    const std::size_t trades = payload["trades"].size();
    // With no trades the comparison of trades and markers would hold without showing anything.
    ASSERT_GT(trades, 0u);
    const Rendered rendered = render(JsonValue{{"portfolio", payload}}, "portfolio-chart");
    ASSERT_EQ(rendered.status, 0) << rendered.summary;
    const std::string symbol = payload["price"]["symbol"];
    // The price chart adds a second summary line, and each trade event must have its marker.
    EXPECT_EQ(rendered.summary, "portfolio | dates 262 | lines 4 | trades " + std::to_string(trades) + " | markers " +
                                    std::to_string(trades) + "\n" + symbol +
                                    " | chart | rows 262 | candles 262 | lines 0 | volume 262\n");
    const Image image = load_png(fs::path(TEST_ARTIFACTS) / "portfolio-chart.png");
    // The line is continuous, so its columns are counted; bars_of could see it as a single run.
    EXPECT_GT(columns_of(image, 0x25, 0x63, 0xeb), 1000) << "the equity line across the chart";
}

}  // namespace
}  // namespace quenlor::app
