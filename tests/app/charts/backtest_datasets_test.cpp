// The datasets of a finished backtest and their number formats.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/charts/backtest_datasets.h"
#include "app/charts/strategy_cache.h"
#include "common/codec/record.h"
#include "common/parallel/parallel.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// All days lie in January 2024, in UTC: day(1) is 1704067200000 in the milliseconds the datasets
// carry, and day(2) is 86400000 more.
zir::UtcDateTime day(int d, unsigned hour = 0) { return zir::make_utc(2024, 1, static_cast<unsigned>(d), hour); }

TEST(MetricFormat, PatternsAndFixedDecimals) {
    // The text "12" is not read as a number here: it gives the same dash as a metric that is
    // missing. The pattern's decimals round, 12.3456 to 12.35, and a bare {} prints the number as
    // it is, with no decimals added to 7.
    const JsonValue metrics = JsonValue::parse(R"({"a":12.3456,"t":"12","i":7,"u":-0.25})");
    struct Case {
        const char* name;
        const char* pattern;
        const char* want;
    } cases[] = {
        {"a", "{:.2}%", "12.35%"}, {"a", "{:.2}", "12.35"}, {"a", "{}", "12.3456"}, {"t", "{:.2}", "-"},
        {"missing", "{:.2}", "-"}, {"i", "{}", "7"},         {"u", "{:.2}%", "-0.25%"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_metric_value(metrics, c.name, c.pattern), c.want) << c.name;
    EXPECT_EQ(fixed_decimals(0.00001, 4), "0.0000");
    EXPECT_EQ(fixed_decimals(0.125, 2), "0.12");  // an exact tie rounds to even
    // 1e20 is beyond a 64-bit integer, so a formatter that scales to an integer needs another way
    // for such values.
    EXPECT_EQ(fixed_decimals(1e20, 2), "100000000000000000000.00");
}

TEST(MetricsTable, FourDecimalsOrDash) {
    const JsonValue table =
        build_metrics_table_dataset(JsonValue::parse(R"({"A":1.5,"B":12,"C":-0.25,"D":0.00001,"E":true})"));
    std::vector<std::string> values;
    // The boolean under E is no number and gives a dash. D is a number, so it keeps its row as
    // 0.0000 although nothing of it is left after rounding.
    for (const JsonValue& row : table["data"]) values.push_back(row["Value"]);
    EXPECT_EQ(values, (std::vector<std::string>{"1.5000", "12.0000", "-0.2500", "0.0000", "-"}));
    // Comparing the text also fixes the order of the keys and the empty benchmark cell.
    EXPECT_EQ(table["data"][0].dump(), R"({"Metric":"A","Value":"1.5000","Benchmark":""})");
}

TEST(SummaryDataset, EightRowsInOrder) {
    const JsonValue summary =
        metrics_to_summary_dataset(JsonValue::parse(R"({"AllPercent":12.3,"ProfitFactor":2,"SharpeRatio":"1"})"));
    EXPECT_EQ(summary["colnames"].dump(), R"(["metric","value","change"])");
    // The rows do not depend on which metrics are given. Three are passed, one of them as text,
    // and a row without a numeric value is shown with a dash.
    ASSERT_EQ(summary["data"].size(), 8u);
    EXPECT_EQ(summary["data"][0].dump(), R"({"metric":"Total Return","value":"12.30%","change":""})");
    EXPECT_EQ(summary["data"][1]["value"], "-");
    EXPECT_EQ(summary["data"][2]["value"], "2.00");
    EXPECT_EQ(summary["data"][3]["value"], "-");
    EXPECT_EQ(summary["data"][7]["metric"], "Exposure%");
}

TEST(DailyPnl, SkipsUnusableDaysAndColoursBySign) {
    // The change of a day needs the day before as divisor. 100 to 0 is -100% on the second day,
    // and the third is skipped because it would divide by zero. The first day has no predecessor
    // and so no row.
    auto [zero, zero_changes] = build_daily_pnl_percent_dataset({day(1), day(2), day(3)}, {100, 0, 50});
    ASSERT_EQ(zero["data"].size(), 1u);
    EXPECT_EQ(codec::to_json_text(zero["data"][0]),
              R"({"__timestamp":1704153600000,"Daily PnL %":-100.0,"__color":"#dc2626"})");
    EXPECT_EQ(zero_changes, std::vector<double>{-100.0});

    // One NaN costs two rows: the second day has no value of its own and the third has nothing to
    // compare with.
    auto [nan, nan_changes] = build_daily_pnl_percent_dataset({day(1), day(2), day(3)}, {100, std::nan(""), 110});
    EXPECT_TRUE(nan["data"].empty());
    EXPECT_TRUE(nan_changes.empty());

    // A change of exactly zero does not get the colour of the loss above.
    auto [flat, flat_changes] = build_daily_pnl_percent_dataset({day(1), day(2)}, {100, 100});
    EXPECT_EQ(flat["data"][0]["__color"], "#16a34a");
}

TEST(Distribution, GridAndDegenerateCases) {
    // One change is too few for a density, yet the dataset keeps its column names and types, so a
    // reader finds the same shape with an empty list.
    EXPECT_EQ(codec::to_json_text(build_daily_pnl_distribution_dataset({1.0})),
              R"({"colnames":["Daily PnL %","Density"],"coltypes":[0,0],"data":[]})");
    // Equal changes have a range of zero, which would put all 80 points on one spot. A range of 1
    // is used in its place, and 15% of it on either side gives 1.85 to 2.15.
    const JsonValue same = build_daily_pnl_distribution_dataset({2.0, 2.0});
    ASSERT_EQ(same["data"].size(), 80u);
    EXPECT_DOUBLE_EQ(same["data"][0]["Daily PnL %"].get<double>(), 2.0 - 0.15);
    EXPECT_DOUBLE_EQ(same["data"][79]["Daily PnL %"].get<double>(), 2.0 + 0.15);
    const JsonValue spread = build_daily_pnl_distribution_dataset({-1.0, 0.0, 1.0});
    // Symmetric changes give a symmetric density over min - 15% .. max + 15%.
    EXPECT_DOUBLE_EQ(spread["data"][0]["Daily PnL %"].get<double>(), -1.3);
    // Point k and point 79 - k lie equally far from the middle, so 40 pairs cover the whole grid.
    for (std::size_t k = 0; k < 40; ++k) {
        EXPECT_NEAR(spread["data"][k]["Density"].get<double>(), spread["data"][79 - k]["Density"].get<double>(), 1e-12);
    }
    EXPECT_LT(spread["data"][0]["Density"].get<double>(), spread["data"][39]["Density"].get<double>());
}

// The grid's kernels are carried from each change's nearest point by
// ratios: against every kernel worked out on its own, over a fat-tailed
// sample whose far points underflow.
TEST(Distribution, TheCarriedKernelsMatchTheDirectSum) {
    std::vector<double> changes;
    std::uint64_t state = 42;
    for (int i = 0; i < 2500; ++i) {
        // The unsigned product wraps modulo 2^64, which is well defined, so a fixed seed gives the
        // same sample on each run and platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2^53, so
        // u lies in [0, 1).
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
        // The usual value lies between -1 and 1. Each 97th is stretched to as much as 13.5 either
        // way, which widens the grid and leaves points far from most changes.
        changes.push_back((u - 0.5) * 2.0 + (i % 97 == 0 ? 25.0 * (u - 0.5) : 0.0));
    }
    const JsonValue dataset = build_daily_pnl_distribution_dataset(changes);
    ASSERT_EQ(dataset["data"].size(), 80u);
    double mean = 0.0;
    for (double v : changes) mean += v;
    mean /= changes.size();
    double squares = 0.0;
    for (double v : changes) squares += (v - mean) * (v - mean);
    const double n = static_cast<double>(changes.size());
    // The bandwidth is the usual rule of thumb, 1.06 times the deviation times n^-0.2; for 2500
    // changes that is about 0.22 deviations. The two lower bounds keep it above zero when the
    // changes hardly differ.
    const double h = std::max(std::max(std::sqrt(squares / n), 1e-6) * 1.06 * std::pow(n, -0.2), 1e-4);
    for (const JsonValue& row : dataset["data"]) {
        const double x = row["Daily PnL %"].get<double>();
        double direct = 0.0;
        for (double v : changes) direct += std::exp(-0.5 * ((x - v) / h) * ((x - v) / h));
        direct /= 2.5066282746310002 * n * h;
        // The tolerance is relative, so the thin tails must be as accurate as the peak. Its floor
        // keeps it above zero where the direct sum has underflowed.
        EXPECT_NEAR(row["Density"].get<double>(), direct, 1e-12 * std::max(direct, 1e-300)) << x;
    }
}

// The plain walk: each group of four changes carried outwards one step at
// a time, each step's terms in lane order, the blocks of 640 summed in
// turn. Every density must have exactly its bits: the stored text of a
// run must not depend on how the walk is laid out.
std::vector<double> plain_walk_densities(const std::vector<double>& changes) {
    // The list must not be empty, since the next statement reads its first element.
    const double n = static_cast<double>(changes.size());
    double min = changes[0], max = changes[0], sum = 0.0;
    for (double v : changes) {
        sum += v;
        min = std::min(min, v);
        max = std::max(max, v);
    }
    const double mean = sum / n;
    double squares = 0.0;
    for (double v : changes) squares += (v - mean) * (v - mean);
    const double sd = std::sqrt(std::max(squares / n, 0.0));
    // Equal changes have no range, so four deviations or at least 1 stand in for it, and step
    // cannot become zero.
    const double span = max - min > 0.0 ? max - min : std::max(4.0 * sd, 1.0);
    const double low = min - 0.15 * span, high = max + 0.15 * span;
    const double h = std::max(std::max(sd, 0.000001) * 1.06 * std::pow(n, -0.2), 0.0001);
    constexpr int kPoints = 80;
    // d is the distance between two grid points in bandwidths. From z to z + d the kernel
    // exp(-z²/2) changes by the factor exp(-zd - d²/2), and the factor for the step after that is
    // smaller by exp(-d²). That constant is shrink, so a walk needs no further exp calls.
    const double step = (high - low) / (kPoints - 1), d = step / h, shrink = std::exp(-d * d);
    const auto x_at = [&](int k) { return low + (high - low) * k / static_cast<double>(kPoints - 1); };
    double sums[kPoints] = {};
    // Floating-point sums depend on their order. Adding up each block on its own and then the
    // blocks in turn is therefore part of the expected result, not a matter of speed.
    for (std::size_t block = 0; block < changes.size(); block += 640) {
        double part[kPoints] = {};
        const std::size_t end = std::min(changes.size(), block + 640);
        for (std::size_t first = block; first < end; first += 4) {
            const std::size_t lanes = std::min<std::size_t>(4, end - first);
            int at[4];
            double peak[4], term[4], up[4], down[4];
            for (std::size_t j = 0; j < lanes; ++j) {
                const double v = changes[first + j];
                // The nearest grid point has the largest kernel, so walking away from it the terms
                // can fade to zero without harm. For the changes -1 to 5 the grid runs from -1.9
                // to 5.9 and 5 lands on (5 + 1.9) / 0.0987 = 69.9, point 70.
                at[j] = std::clamp(static_cast<int>(std::lround((v - low) / step)), 0, kPoints - 1);
                const double z = (x_at(at[j]) - v) / h;
                peak[j] = term[j] = std::exp(-0.5 * z * z);
                up[j] = std::exp(-z * d - 0.5 * d * d);
                down[j] = std::exp(z * d - 0.5 * d * d);
                // The nearest point is added once here, and both walks start one step away from
                // it, so it is not counted twice.
                part[at[j]] += peak[j];
            }
            for (int way : {1, -1}) {
                // The second walk starts again from the peak, because the first has worn term
                // down. The ratios are changed in place as well, but each array serves a single
                // direction.
                for (std::size_t j = 0; j < lanes; ++j) term[j] = peak[j];
                double* ratio = way > 0 ? up : down;
                for (int m = 1; m < kPoints; ++m) {
                    for (std::size_t j = 0; j < lanes; ++j) {
                        const int k = at[j] + way * m;
                        // A lane that has left the grid stays outside, as m only grows, and a term
                        // that has underflowed stays zero. Skipping them leaves the sums as they
                        // are while the other lanes go on.
                        if (k < 0 || k >= kPoints || term[j] == 0.0) continue;
                        term[j] *= ratio[j];
                        ratio[j] *= shrink;
                        part[k] += term[j];
                    }
                }
            }
        }
        for (int k = 0; k < kPoints; ++k) sums[k] += part[k];
    }
    std::vector<double> densities;
    // The two divisions are kept apart on purpose: dividing once by the combined product could
    // round differently in the last bit.
    for (int k = 0; k < kPoints; ++k) densities.push_back(sums[k] / 2.5066282746310002 / (n * h));
    return densities;
}

TEST(Distribution, TheSameBitsAsThePlainWalk) {
    std::uint64_t state = 7;
    // The state is captured by reference, so the second sample continues the sequence where the
    // first one stopped.
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<double> fat_tailed;  // four blocks, the last group of three
    for (int i = 0; i < 2503; ++i) {
        const double u = uniform();
        fat_tailed.push_back((u - 0.5) * 3.0 + (i % 89 == 0 ? 30.0 * (u - 0.5) : 0.0));
    }
    std::vector<double> repeated;  // lanes of a group on one point
    for (int i = 0; i < 700; ++i) {
        // Four of seven values fall in a stretch of 0.02, narrower than the grid's step of about
        // 0.08, and the others are whole numbers from -3 to 2.
        repeated.push_back(i % 7 < 4 ? 0.5 + 0.02 * uniform() : std::floor(uniform() * 6.0) - 3.0);
    }
    const std::vector<double> few = {-1.0, 0.0, 1.0, 5.0, 5.0};  // walks that reach the grid's ends
    using Sample = const std::vector<double>*;
    for (Sample changes : std::initializer_list<Sample>{&fat_tailed, &repeated, &few}) {
        const std::vector<double> want = plain_walk_densities(*changes);
        // Blocks taken by threads one at a time, and all by one thread
        // (which walks two side by side).
        const JsonValue spread = build_daily_pnl_distribution_dataset(*changes);
        JsonValue on_one;
        {
            // The scope object limits the work to this thread until the block ends, so the dataset
            // built before it is not affected.
            const parallel::SerialScope one_thread;
            on_one = build_daily_pnl_distribution_dataset(*changes);
        }
        for (const JsonValue* dataset : std::initializer_list<const JsonValue*>{&spread, &on_one}) {
            ASSERT_EQ((*dataset)["data"].size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k) {
                // The comparison is exact. A tolerance would hide the differences in rounding that
                // this test is there to find.
                EXPECT_EQ((*dataset)["data"][k]["Density"].get<double>(), want[k])
                    << changes->size() << " changes, point " << k << (dataset == &on_one ? ", one thread" : "");
            }
        }
    }
}

TEST(EquitySeries, TrimRowsAndReading) {
    const std::vector<zir::UtcDateTime> dates{day(1, 10), day(2, 1), day(2, 23), day(3)};
    const std::vector<double> values{1, 2, 3, 4};
    // The window is one hour long, yet the entries at 1:00 and 23:00 of that day are both kept:
    // the bounds count as calendar days, not as instants.
    auto [kept_dates, kept_values] = trim_equity_series_to_date_range(dates, values, day(2, 12), day(2, 13));
    EXPECT_EQ(kept_values, (std::vector<double>{2, 3}));
    // A window that ends before it starts trims nothing.
    auto [whole_dates, whole_values] = trim_equity_series_to_date_range(dates, values, day(3), day(1));
    EXPECT_EQ(whole_values, values);

    // Half a second before 1970 has to come out as -500. The NaN turns into null, since JSON has
    // no NaN, and the third date has no value to go with it and gives no row.
    const JsonValue curve = build_equity_curve_dataset({zir::make_utc(1969, 12, 31, 23, 59, 59, 500'000'000), day(1), day(2)},
                                                       {std::nan(""), 60.0});
    EXPECT_EQ(codec::to_json_text(curve),
              R"({"colnames":["__timestamp","Equity"],"coltypes":[2,0],"data":[{"__timestamp":-500,"Equity":null},)"
              R"({"__timestamp":1704067200000,"Equity":60.0}]})");

    // Unlike the metrics, a series does read numbers from text, spaces around them included. What
    // cannot be read becomes 0 and keeps its place, so the later values stay with their dates.
    EXPECT_EQ(read_numeric_series(JsonValue::parse(R"([5,"7.5"," 8 ","n/a",true])")),
              (std::vector<double>{5, 7.5, 8, 0, 0}));
    // A short series is filled up with its last value, an empty one with zeros, and a long one is
    // cut at the end.
    EXPECT_EQ(normalize_numeric_series({5, 7}, 4), (std::vector<double>{5, 7, 7, 7}));
    EXPECT_EQ(normalize_numeric_series({}, 2), (std::vector<double>{0, 0}));
    EXPECT_EQ(normalize_numeric_series({1, 2, 3}, 1), (std::vector<double>{1}));
}

// The check that lets a run skip the trim's copies agrees with the trim:
// true exactly when the trim keeps both lists as they are.
TEST(EquitySeries, WithinTheWindowExactlyWhenTheTrimKeepsBoth) {
    const std::vector<zir::UtcDateTime> dates{day(1, 10), day(2, 1), day(2, 23), day(3)};
    const std::vector<double> values{1, 2, 3, 4};
    struct Case {
        const char* name;
        std::vector<zir::UtcDateTime> dates;
        std::vector<double> values;
        zir::UtcDateTime start;
        zir::UtcDateTime end;
        bool within;
    };
    // When either list is empty the trim leaves both alone, so those rows are true even though the
    // days lie outside the window. Fewer values than dates is false, because the surplus date
    // would be cut off.
    const Case cases[] = {
        {"the whole window", dates, values, day(1), day(3, 23), true},
        {"the window's own days, any hour", dates, values, day(1, 23), day(3), true},
        {"a first day outside", dates, values, day(2), day(3), false},
        {"a last day outside", dates, values, day(1), day(2, 23), false},
        {"a window ending before it starts", dates, values, day(3), day(1), true},
        {"no values", dates, {}, day(2), day(2), true},
        {"no dates", {}, values, day(2), day(2), true},
        {"fewer values than dates", dates, {1, 2}, day(1), day(3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equity_series_within_date_range(c.dates, c.values, c.start, c.end), c.within) << c.name;
        const auto [kept_dates, kept_values] = trim_equity_series_to_date_range(c.dates, c.values, c.start, c.end);
        // The trim is run on the same input and compared with the same flag, so the two functions
        // cannot drift apart without a failure here.
        EXPECT_EQ(kept_dates == c.dates && kept_values == c.values, c.within) << c.name;
    }
}

// Thirteen-digit milliseconds (from 2001 to the last instant a time in
// nanoseconds holds) are written by pairs, the rest by the general writer.
TEST(EquitySeries, TimestampsOnEitherSideOfThirteenDigits) {
    // The first two values are the last with twelve digits and the first with thirteen.
    // 9'223'372'036'854 is the largest count whose nanoseconds still fit a signed 64-bit integer.
    const std::int64_t cases[] = {999'999'999'999, 1'000'000'000'000, 1'704'067'200'009, 9'223'372'036'854, 0};
    for (const std::int64_t ms : cases) {
        const zir::UtcDateTime at{std::chrono::milliseconds(ms)};
        const JsonValue curve = build_equity_curve_dataset({at}, {1.5});
        EXPECT_EQ(codec::to_json_text(curve["data"][0]),
                  R"({"__timestamp":)" + std::to_string(ms) + R"(,"Equity":1.5})");
    }
}

// A long series is written in blocks of rows side by side: the rows are
// those of one thread alone, and the days a change skips (before and at a
// block's edge, and a whole first block) leave no stray separator.
TEST(SeriesRows, LongSeriesInBlocksAreTheRowsOfOneThread) {
    constexpr std::size_t kDays = 1300;
    std::vector<zir::UtcDateTime> dates;
    std::vector<double> values;
    for (std::size_t i = 0; i < kDays; ++i) {
        dates.push_back(zir::make_utc(2020, 1, 1) + std::chrono::days(i));
        // The values stay between about 99 and 102.3, so no day is skipped for a zero before it,
        // just for the NaNs put in below.
        values.push_back(100.0 + std::sin(0.1 * static_cast<double>(i)) + 0.001 * static_cast<double>(i));
    }
    struct Case {
        const char* name;
        std::vector<std::size_t> unusable;  // days whose equity is NaN
    };
    std::vector<std::size_t> first_block;
    // The first 600 days reach past the edge at 512, so the first block writes no change at all
    // and the second starts with skipped days too. The first row is then the change from day 600
    // to day 601.
    for (std::size_t i = 0; i < 600; ++i) first_block.push_back(i);
    const Case cases[] = {
        {"every day", {}},
        {"around a block's edge", {511, 512, 1023, 1024, 1299}},
        {"a whole first block", first_block},
    };
    for (const Case& c : cases) {
        std::vector<double> v = values;
        for (const std::size_t i : c.unusable) v[i] = std::nan("");
        std::string equity;
        std::string daily;
        std::string equity_alone;
        std::string daily_alone;
        append_equity_curve_dataset(equity, dates, v);
        (void)append_daily_pnl_percent_dataset(daily, dates, v);
        {
            parallel::SerialScope one_thread;
            append_equity_curve_dataset(equity_alone, dates, v);
            (void)append_daily_pnl_percent_dataset(daily_alone, dates, v);
        }
        EXPECT_EQ(equity, equity_alone) << c.name;
        EXPECT_EQ(daily, daily_alone) << c.name;
        const JsonValue curve = JsonValue::parse(equity);
        // The curve keeps a row for an unusable day, so its count stays at 1300.
        ASSERT_EQ(curve["data"].size(), kDays) << c.name;
        EXPECT_EQ(curve["data"][kDays - 1]["__timestamp"], timestamp_millis(dates[kDays - 1])) << c.name;
        const JsonValue pnl = JsonValue::parse(daily);
        // The changes are fewer. Around the edges, the days 511 to 513, 1023 to 1025 and 1299 drop
        // out of the 1299 possible ones, which leaves 1292.
        const std::vector<double> changes = daily_pnl_changes(dates, v);
        ASSERT_EQ(pnl["data"].size(), changes.size()) << c.name;
        EXPECT_EQ(pnl["data"][0]["Daily PnL %"].get<double>(), changes[0]) << c.name;
        EXPECT_EQ(pnl["data"].back()["Daily PnL %"].get<double>(), changes.back()) << c.name;
    }
}

TEST(TradesTable, MetadataAfterTheRows) {
    const std::string text = codec::to_json_text(build_trades_table_dataset(JsonValue::array(), "1d", false));
    // The search is made in the text because a parsed object would not show that the metadata
    // directly follows the rows.
    EXPECT_NE(text.find(R"("data":[],"metadata":{"timeframe":"1d","intraday":false,"dateTimeColumns":["Date","Ex. date"]})"),
              std::string::npos)
        << text;
}

// The trade rows are written into the dataset's text in place, by the
// producer or from a given text; a producer that writes nothing leaves an
// empty list.
TEST(TradesTable, RowsWrittenInPlaceOrGivenAsText) {
    const JsonValue metrics = JsonValue::parse(R"({"CAR":1.5})");
    const std::vector<zir::UtcDateTime> dates{day(1), day(2)};
    const std::vector<double> equity{100, 101};
    const std::string rows = R"([{"Symbol":"ACME","Shares":3}])";
    std::string want;
    append_trades_table_dataset(want, rows, "1h", true);
    EXPECT_EQ(strategy_dataset_texts(metrics, dates, equity, rows, "1h", true).texts[5], want);
    // The producer gets the text of the dataset as written so far and has to append to it.
    // Assigning to out would wipe what stands before the rows.
    const std::function<void(std::string&)> appends = [&rows](std::string& out) { out += rows; };
    EXPECT_EQ(strategy_dataset_texts(metrics, dates, equity, appends, "1h", true).texts[5], want);
    const std::function<void(std::string&)> nothing = [](std::string&) {};
    const JsonValue empty =
        JsonValue::parse(strategy_dataset_texts(metrics, dates, equity, nothing, "1d", false).texts[5]);
    // The text must still parse when the producer adds nothing, so the brackets of an empty list
    // have to come from the caller.
    EXPECT_EQ(empty["data"], JsonValue::array());
    EXPECT_EQ(empty["metadata"]["intraday"], false);
}

}  // namespace
}  // namespace quenlor::app
