#include "app/charts/backtest_datasets.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/codec/json_text_writer.h"
#include "common/float_text.h"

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

void append_number(std::string& out, double value) {
    if (std::isfinite(value)) {
        append_float_text(out, value);
    } else {
        out += "null";
    }
}

void append_integer(std::string& out, std::int64_t value) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The kernel of every change at every grid point, summed per point in the
// order of the changes. From the grid point nearest a change, whose z is at
// most half a step, the kernel at the next point is the last one times
// exp(-z*d - d*d/2), a ratio that itself shrinks by exp(-d*d) a step: two
// exponentials a change instead of one a point.
void kernel_sums(const std::vector<double>& changes, double low, double high, double h, double* sums, int points) {
    const double step = (high - low) / static_cast<double>(points - 1);
    const double d = step / h;
    const double shrink = std::exp(-d * d);
    const auto x_at = [&](int k) { return low + (high - low) * k / static_cast<double>(points - 1); };
    for (double v : changes) {
        int nearest = static_cast<int>(std::lround((v - low) / step));
        nearest = std::clamp(nearest, 0, points - 1);
        const double z = (x_at(nearest) - v) / h;
        const double peak = std::exp(-0.5 * z * z);
        sums[nearest] += peak;
        double term = peak;
        double ratio = std::exp(-z * d - 0.5 * d * d);
        for (int k = nearest + 1; k < points && term != 0.0; ++k) {
            term *= ratio;
            ratio *= shrink;
            sums[k] += term;
        }
        term = peak;
        ratio = std::exp(z * d - 0.5 * d * d);
        for (int k = nearest - 1; k >= 0 && term != 0.0; --k) {
            term *= ratio;
            ratio *= shrink;
            sums[k] += term;
        }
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
    out.reserve(out.size() + n * 40);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        out += "{\"__timestamp\":";
        append_integer(out, timestamp_millis(dates[i]));
        out += ",\"Equity\":";
        append_number(out, values[i]);
        out += '}';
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
    for (std::size_t i = 1; i < n; ++i) {
        const double prev = values[i - 1];
        const double cur = values[i];
        if (!std::isfinite(cur) || !std::isfinite(prev) || prev == 0.0) continue;
        const double change = (cur - prev) / prev * 100.0;
        if (!changes.empty()) out += ',';
        out += "{\"__timestamp\":";
        append_integer(out, timestamp_millis(dates[i]));
        out += ",\"Daily PnL %\":";
        append_number(out, change);
        out += ",\"__color\":\"";
        out += change >= 0.0 ? kPositiveColor : kNegativeColor;
        out += "\"}";
        changes.push_back(change);
    }
    close_dataset(out);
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
        kernel_sums(changes, low, high, h, sums, kPoints);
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
    for (int k = 0; k < kPoints; ++k) {
        const double x = low + (high - low) * k / 79.0;
        if (k > 0) out += ',';
        out += "{\"Daily PnL %\":";
        append_number(out, x);
        out += ",\"Density\":";
        append_number(out, sums[k] / kSqrtTwoPi / (count * h));
        out += '}';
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
