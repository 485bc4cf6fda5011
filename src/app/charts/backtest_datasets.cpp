#include "app/charts/backtest_datasets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <limits>
#include <system_error>

#include "common/codec/json_text_writer.h"
#include "common/float_text.h"
#include "common/parallel/parallel.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

std::chrono::sys_days utc_day(zir::UtcDateTime time) { return std::chrono::floor<std::chrono::days>(time); }

}  // namespace

std::string fixed_decimals(double value, int decimals) {
    if (!std::isfinite(value)) return float_text(value);
    // The longest fixed text of a double is 309 digits before the point.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc{}) return float_text(value);
    return std::string(buffer, end);
}

std::string format_metric_value(const JsonValue& metrics, std::string_view name, std::string_view pattern) {
    if (!metrics.is_object()) return "-";
    auto found = metrics.find(name);
    if (found == metrics.end() || !found->is_number()) return "-";
    const double value = found->get<double>();
    if (pattern == "{:.2}%") return fixed_decimals(value, 2) + "%";
    if (pattern == "{:.2}") return fixed_decimals(value, 2);
    std::string out;
    append_plain_float_text(out, value);
    return out;
}

std::int64_t timestamp_millis(zir::UtcDateTime time) noexcept {
    return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

namespace {

struct SummaryRow {
    const char* label;
    const char* metric;
    const char* pattern;
};
constexpr SummaryRow kSummaryRows[] = {
    {"Total Return", "AllPercent", "{:.2}%"},
    {"CAR", "CAR", "{:.2}%"},
    {"Profit Factor", "ProfitFactor", "{:.2}"},
    {"Sharpe Ratio", "SharpeRatio", "{:.2}"},
    {"Volatility (ann.)", "AnnualizedVolatility", "{:.2}%"},
    {"Max Drawdown", "MaxSystemDrawdownPercent", "{:.2}%"},
    {"Recovery Factor", "RecoveryFactor", "{:.2}"},
    {"Exposure%", "ExposurePercent", "{:.2}%"},
};

// `{"colnames":[...],"coltypes":[...],"data":[` for the columns given as
// their JSON text.
void open_dataset(std::string& out, std::string_view columns_and_types) {
    out += "{";
    out += columns_and_types;
    out += ",\"data\":[";
}

void close_dataset(std::string& out) { out += "]}"; }



// One row put together in place, then appended at once: the series rows
// are many and short.
class Row {
 public:
    void text(std::string_view part) {
        std::memcpy(data_ + size_, part.data(), part.size());
        size_ += part.size();
    }
    void integer(std::int64_t value) { size_ = static_cast<std::size_t>(std::to_chars(data_ + size_, data_ + kRoom, value).ptr - data_); }
    void number(double value) {
        if (std::isfinite(value)) {
            size_ += write_float_text(data_ + size_, value);
        } else {
            text("null");
        }
    }
    void append_to(std::string& out) {
        out.append(data_, size_);
        size_ = 0;
    }

 private:
    static constexpr std::size_t kRoom = 160;  // the longest row is under 100 bytes
    char data_[kRoom];
    std::size_t size_ = 0;
};

// The kernel of every change at every grid point. From the grid point
// nearest a change, whose z is at most half a step, the kernel at the next
// point is the last one times exp(-z*d - d*d/2), a ratio that itself
// shrinks by exp(-d*d) a step: two exponentials a change instead of one a
// point. Four changes walk side by side, so that their products do not
// wait on each other.
void kernel_sums(std::span<const double> changes, double low, double high, double h, double* sums, int points) {
    const double step = (high - low) / static_cast<double>(points - 1);
    const double d = step / h;
    const double shrink = std::exp(-d * d);
    const auto x_at = [&](int k) { return low + (high - low) * k / static_cast<double>(points - 1); };
    constexpr std::size_t kLanes = 4;
    for (std::size_t first = 0; first < changes.size(); first += kLanes) {
        const std::size_t lanes = std::min(kLanes, changes.size() - first);
        int nearest[kLanes];
        double peak[kLanes], term[kLanes], ratio[kLanes], back_ratio[kLanes];
        for (std::size_t j = 0; j < lanes; ++j) {
            const double v = changes[first + j];
            nearest[j] = std::clamp(static_cast<int>(std::lround((v - low) / step)), 0, points - 1);
            const double z = (x_at(nearest[j]) - v) / h;
            peak[j] = std::exp(-0.5 * z * z);
            ratio[j] = std::exp(-z * d - 0.5 * d * d);
            back_ratio[j] = std::exp(z * d - 0.5 * d * d);
            sums[nearest[j]] += peak[j];
            term[j] = peak[j];
        }
        for (int m = 1; m < points; ++m) {
            bool any = false;
            for (std::size_t j = 0; j < lanes; ++j) {
                const int k = nearest[j] + m;
                if (k >= points || term[j] == 0.0) continue;
                any = true;
                term[j] *= ratio[j];
                ratio[j] *= shrink;
                sums[k] += term[j];
            }
            if (!any) break;
        }
        for (std::size_t j = 0; j < lanes; ++j) term[j] = peak[j];
        for (int m = 1; m < points; ++m) {
            bool any = false;
            for (std::size_t j = 0; j < lanes; ++j) {
                const int k = nearest[j] - m;
                if (k < 0 || term[j] == 0.0) continue;
                any = true;
                term[j] *= back_ratio[j];
                back_ratio[j] *= shrink;
                sums[k] += term[j];
            }
            if (!any) break;
        }
    }
}

// Calls `each(i, change)` for every day i whose equity and the day before's
// are finite, the day before's not zero: change = the percent move.
template <class Each>
void for_each_daily_change(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values,
                           Each&& each) {
    const std::size_t n = std::min(dates.size(), values.size());
    for (std::size_t i = 1; i < n; ++i) {
        const double prev = values[i - 1];
        const double cur = values[i];
        if (!std::isfinite(cur) || !std::isfinite(prev) || prev == 0.0) continue;
        each(i, (cur - prev) / prev * 100.0);
    }
}

}  // namespace

void append_summary_dataset(std::string& out, const JsonValue& metrics) {
    open_dataset(out, R"("colnames":["metric","value","change"],"coltypes":[1,1,1])");
    bool first = true;
    for (const SummaryRow& row : kSummaryRows) {
        if (!first) out += ',';
        first = false;
        out += "{\"metric\":";
        codec::append_json_string(out, row.label);
        out += ",\"value\":";
        codec::append_json_string(out, format_metric_value(metrics, row.metric, row.pattern));
        out += ",\"change\":\"\"}";
    }
    close_dataset(out);
}

JsonValue metrics_to_summary_dataset(const JsonValue& metrics) {
    std::string text;
    append_summary_dataset(text, metrics);
    return JsonValue::parse(text);
}

std::pair<std::vector<zir::UtcDateTime>, std::vector<double>> trim_equity_series_to_date_range(
    const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values, zir::UtcDateTime start,
    zir::UtcDateTime end) {
    const auto first = utc_day(start);
    const auto last = utc_day(end);
    if (last < first || dates.empty() || values.empty()) return {dates, values};
    std::pair<std::vector<zir::UtcDateTime>, std::vector<double>> kept;
    const std::size_t n = std::min(dates.size(), values.size());
    kept.first.reserve(n);
    kept.second.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto day = utc_day(dates[i]);
        if (day < first || day > last) continue;
        kept.first.push_back(dates[i]);
        kept.second.push_back(values[i]);
    }
    return kept;
}

namespace {

void append_equity_rows(std::string& out, const std::vector<zir::UtcDateTime>& dates,
                        const std::vector<double>& values) {
    const std::size_t n = std::min(dates.size(), values.size());
    out.reserve(out.size() + n * 56);
    Row row;
    for (std::size_t i = 0; i < n; ++i) {
        row.text(i > 0 ? R"(,{"__timestamp":)" : R"({"__timestamp":)");
        row.integer(timestamp_millis(dates[i]));
        row.text(R"(,"Equity":)");
        row.number(values[i]);
        row.text("}");
        row.append_to(out);
    }
}

}  // namespace

JsonValue equity_curve_rows(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values) {
    std::string text = "[";
    append_equity_rows(text, dates, values);
    text += ']';
    return JsonValue::parse(text);
}

void append_equity_curve_dataset(std::string& out, const std::vector<zir::UtcDateTime>& dates,
                                 const std::vector<double>& values) {
    open_dataset(out, R"("colnames":["__timestamp","Equity"],"coltypes":[2,0])");
    append_equity_rows(out, dates, values);
    close_dataset(out);
}

JsonValue build_equity_curve_dataset(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values) {
    std::string text;
    append_equity_curve_dataset(text, dates, values);
    return JsonValue::parse(text);
}

std::vector<double> append_daily_pnl_percent_dataset(std::string& out, const std::vector<zir::UtcDateTime>& dates,
                                                     const std::vector<double>& values) {
    open_dataset(out, R"("colnames":["__timestamp","Daily PnL %"],"coltypes":[2,0])");
    std::vector<double> changes;
    const std::size_t n = std::min(dates.size(), values.size());
    changes.reserve(n);
    out.reserve(out.size() + n * 72);
    Row row;
    for_each_daily_change(dates, values, [&](std::size_t i, double change) {
        row.text(changes.empty() ? R"({"__timestamp":)" : R"(,{"__timestamp":)");
        row.integer(timestamp_millis(dates[i]));
        row.text(R"(,"Daily PnL %":)");
        row.number(change);
        row.text(R"(,"__color":")");
        row.text(change >= 0.0 ? kPositiveColor : kNegativeColor);
        row.text(R"("})");
        row.append_to(out);
        changes.push_back(change);
    });
    close_dataset(out);
    return changes;
}

std::vector<double> daily_pnl_changes(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values) {
    std::vector<double> changes;
    changes.reserve(std::min(dates.size(), values.size()));
    for_each_daily_change(dates, values, [&](std::size_t, double change) { changes.push_back(change); });
    return changes;
}

std::pair<JsonValue, std::vector<double>> build_daily_pnl_percent_dataset(const std::vector<zir::UtcDateTime>& dates,
                                                                         const std::vector<double>& values) {
    std::string text;
    std::vector<double> changes = append_daily_pnl_percent_dataset(text, dates, values);
    return {JsonValue::parse(text), std::move(changes)};
}

void append_daily_pnl_distribution_dataset(std::string& out, const std::vector<double>& changes) {
    open_dataset(out, R"("colnames":["Daily PnL %","Density"],"coltypes":[0,0])");
    const std::size_t n = changes.size();
    if (n < 2) {
        close_dataset(out);
        return;
    }
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    bool finite = true;
    for (double v : changes) {
        sum += v;
        finite = finite && std::isfinite(v);
        if (std::isnan(v)) continue;
        min = std::min(min, v);
        max = std::max(max, v);
    }
    const double count = static_cast<double>(n);
    const double mean = sum / count;
    double squares = 0.0;
    for (double v : changes) squares += (v - mean) * (v - mean);
    const double variance = squares / count;
    const double sd = std::sqrt(std::max(variance, 0.0));
    const double span = max - min > 0.0 ? max - min : std::max(4.0 * sd, 1.0);
    const double pad = 0.15 * span;
    const double low = min - pad;
    const double high = max + pad;
    const double h = std::max(std::max(sd, 0.000001) * 1.06 * std::pow(count, -0.2), 0.0001);
    constexpr double kSqrtTwoPi = 2.5066282746310002;
    constexpr int kPoints = 80;
    double sums[kPoints] = {};
    const double step_ratio = (high - low) / (kPoints - 1) / h;
    if (finite && std::isfinite(low) && std::isfinite(high) && std::isfinite(h) && std::isfinite(step_ratio)) {
        // Fixed blocks of changes side by side, their sums added in block
        // order: the same text whatever the threads.
        constexpr std::size_t kBlock = 640;
        const std::size_t blocks = (n + kBlock - 1) / kBlock;
        std::vector<std::array<double, kPoints>> partial(blocks, std::array<double, kPoints>{});
        parallel::for_ranges(0, blocks, 1, [&](parallel::IndexRange range) {
            for (std::size_t b = range.begin(); b != range.end(); ++b) {
                const std::size_t first = b * kBlock;
                kernel_sums(std::span<const double>(changes).subspan(first, std::min(kBlock, n - first)), low, high, h,
                            partial[b].data(), kPoints);
            }
        });
        for (const auto& block : partial) {
            for (int k = 0; k < kPoints; ++k) sums[k] += block[static_cast<std::size_t>(k)];
        }
    } else {
        // Degenerate changes (an infinite one): every kernel on its own.
        for (int k = 0; k < kPoints; ++k) {
            const double x = low + (high - low) * k / 79.0;
            for (double v : changes) {
                const double z = (x - v) / h;
                sums[k] += std::exp(-0.5 * z * z);
            }
        }
    }
    Row row;
    for (int k = 0; k < kPoints; ++k) {
        const double x = low + (high - low) * k / 79.0;
        row.text(k > 0 ? R"(,{"Daily PnL %":)" : R"({"Daily PnL %":)");
        row.number(x);
        row.text(R"(,"Density":)");
        row.number(sums[k] / kSqrtTwoPi / (count * h));
        row.text("}");
        row.append_to(out);
    }
    close_dataset(out);
}

JsonValue build_daily_pnl_distribution_dataset(const std::vector<double>& changes) {
    std::string text;
    append_daily_pnl_distribution_dataset(text, changes);
    return JsonValue::parse(text);
}

std::vector<double> read_numeric_series(const JsonValue& values) {
    std::vector<double> out;
    if (!values.is_array()) return out;
    out.reserve(values.size());
    for (const JsonValue& value : values) {
        if (value.is_number()) {
            out.push_back(value.get<double>());
        } else if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            std::size_t begin = 0;
            std::size_t end = text.size();
            while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
            while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
            double parsed = 0.0;
            const char* first = text.data() + begin;
            const char* last = text.data() + end;
            if (first < last && *first == '+') ++first;
            auto [ptr, error] = std::from_chars(first, last, parsed);
            out.push_back(error == std::errc{} && ptr == last && first != last ? parsed : 0.0);
        } else {
            out.push_back(0.0);
        }
    }
    return out;
}

std::vector<double> normalize_numeric_series(std::vector<double> values, std::size_t length) {
    const double fill = values.empty() ? 0.0 : values.back();
    values.resize(length, fill);
    return values;
}

void append_metrics_table_dataset(std::string& out, const JsonValue& metrics) {
    open_dataset(out, R"("colnames":["Metric","Value","Benchmark"],"coltypes":[1,1,1])");
    if (metrics.is_object()) {
        bool first = true;
        for (const auto& [name, value] : metrics.items()) {
            if (!first) out += ',';
            first = false;
            out += "{\"Metric\":";
            codec::append_json_string(out, name);
            out += ",\"Value\":";
            codec::append_json_string(out, value.is_number() ? fixed_decimals(value.get<double>(), 4) : std::string("-"));
            out += ",\"Benchmark\":\"\"}";
        }
    }
    close_dataset(out);
}

JsonValue build_metrics_table_dataset(const JsonValue& metrics) {
    std::string text;
    append_metrics_table_dataset(text, metrics);
    return JsonValue::parse(text);
}

const std::vector<std::string>& trades_table_columns() {
    static const std::vector<std::string> kColumns = {"Symbol", "Trade", "Date",    "Ex. date", "Price",
                                                      "Ex. Price", "%chg", "Profit", "%Profit", "Shares",
                                                      "%MAE",   "%MFE",  "#bars"};
    return kColumns;
}

JsonValue build_trades_table_dataset(JsonValue rows, std::string_view timeframe, bool intraday) {
    JsonValue out = JsonValue::object();
    out["colnames"] = JsonValue(trades_table_columns());
    out["coltypes"] = JsonValue(std::vector<int>{1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    JsonValue metadata = JsonValue::object();
    metadata["timeframe"] = std::string(timeframe);
    metadata["intraday"] = intraday;
    metadata["dateTimeColumns"] = JsonValue(std::vector<std::string>{"Date", "Ex. date"});
    out["data"] = rows.is_array() ? std::move(rows) : JsonValue::array();
    out["metadata"] = std::move(metadata);
    return out;
}

}  // namespace quenlor::app

namespace quenlor::app {

void append_trades_table_dataset(std::string& out, std::string_view rows_json, std::string_view timeframe,
                                 bool intraday) {
    out += R"({"colnames":["Symbol","Trade","Date","Ex. date","Price","Ex. Price","%chg","Profit","%Profit","Shares","%MAE","%MFE","#bars"],"coltypes":[1,1,2,2,0,0,0,0,0,0,0,0,0],"data":)";
    out += rows_json;
    out += ",\"metadata\":{\"timeframe\":";
    codec::append_json_string(out, timeframe);
    out += intraday ? ",\"intraday\":true" : ",\"intraday\":false";
    out += R"(,"dateTimeColumns":["Date","Ex. date"]}})";
}

}  // namespace quenlor::app
