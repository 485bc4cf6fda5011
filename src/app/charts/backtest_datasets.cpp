#include "app/charts/backtest_datasets.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/float_text.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

JsonValue number_or_null(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr); }

JsonValue dataset(std::vector<std::string> names, std::vector<int> types) {
    JsonValue out = JsonValue::object();
    out["colnames"] = JsonValue(std::move(names));
    out["coltypes"] = JsonValue(std::move(types));
    out["data"] = JsonValue::array();
    return out;
}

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

JsonValue metrics_to_summary_dataset(const JsonValue& metrics) {
    struct Row {
        const char* label;
        const char* metric;
        const char* pattern;
    };
    static constexpr Row kRows[] = {
        {"Total Return", "AllPercent", "{:.2}%"},
        {"CAR", "CAR", "{:.2}%"},
        {"Profit Factor", "ProfitFactor", "{:.2}"},
        {"Sharpe Ratio", "SharpeRatio", "{:.2}"},
        {"Volatility (ann.)", "AnnualizedVolatility", "{:.2}%"},
        {"Max Drawdown", "MaxSystemDrawdownPercent", "{:.2}%"},
        {"Recovery Factor", "RecoveryFactor", "{:.2}"},
        {"Exposure%", "ExposurePercent", "{:.2}%"},
    };
    JsonValue out = dataset({"metric", "value", "change"}, {1, 1, 1});
    for (const Row& row : kRows) {
        JsonValue item = JsonValue::object();
        item["metric"] = row.label;
        item["value"] = format_metric_value(metrics, row.metric, row.pattern);
        item["change"] = "";
        out["data"].push_back(std::move(item));
    }
    return out;
}

std::pair<std::vector<zir::UtcDateTime>, std::vector<double>> trim_equity_series_to_date_range(
    const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values, zir::UtcDateTime start,
    zir::UtcDateTime end) {
    const auto first = utc_day(start);
    const auto last = utc_day(end);
    if (last < first || dates.empty() || values.empty()) return {dates, values};
    std::pair<std::vector<zir::UtcDateTime>, std::vector<double>> kept;
    const std::size_t n = std::min(dates.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto day = utc_day(dates[i]);
        if (day < first || day > last) continue;
        kept.first.push_back(dates[i]);
        kept.second.push_back(values[i]);
    }
    return kept;
}

JsonValue equity_curve_rows(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values) {
    JsonValue rows = JsonValue::array();
    const std::size_t n = std::min(dates.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        JsonValue row = JsonValue::object();
        row["__timestamp"] = timestamp_millis(dates[i]);
        row["Equity"] = number_or_null(values[i]);
        rows.push_back(std::move(row));
    }
    return rows;
}

JsonValue build_equity_curve_dataset(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values) {
    JsonValue out = dataset({"__timestamp", "Equity"}, {2, 0});
    out["data"] = equity_curve_rows(dates, values);
    return out;
}

std::pair<JsonValue, std::vector<double>> build_daily_pnl_percent_dataset(const std::vector<zir::UtcDateTime>& dates,
                                                                         const std::vector<double>& values) {
    std::pair<JsonValue, std::vector<double>> out{dataset({"__timestamp", "Daily PnL %"}, {2, 0}), {}};
    const std::size_t n = std::min(dates.size(), values.size());
    for (std::size_t i = 1; i < n; ++i) {
        const double prev = values[i - 1];
        const double cur = values[i];
        if (!std::isfinite(cur) || !std::isfinite(prev) || prev == 0.0) continue;
        const double change = (cur - prev) / prev * 100.0;
        JsonValue row = JsonValue::object();
        row["__timestamp"] = timestamp_millis(dates[i]);
        row["Daily PnL %"] = number_or_null(change);
        row["__color"] = change >= 0.0 ? kPositiveColor : kNegativeColor;
        out.first["data"].push_back(std::move(row));
        out.second.push_back(change);
    }
    return out;
}

JsonValue build_daily_pnl_distribution_dataset(const std::vector<double>& changes) {
    JsonValue out = dataset({"Daily PnL %", "Density"}, {0, 0});
    const std::size_t n = changes.size();
    if (n < 2) return out;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (double v : changes) {
        sum += v;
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
    for (int k = 0; k < 80; ++k) {
        const double x = low + (high - low) * k / 79.0;
        double total = 0.0;
        for (double v : changes) {
            const double z = (x - v) / h;
            total += std::exp(-0.5 * z * z) / kSqrtTwoPi;
        }
        JsonValue row = JsonValue::object();
        row["Daily PnL %"] = number_or_null(x);
        row["Density"] = number_or_null(total / (count * h));
        out["data"].push_back(std::move(row));
    }
    return out;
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

JsonValue build_metrics_table_dataset(const JsonValue& metrics) {
    JsonValue out = dataset({"Metric", "Value", "Benchmark"}, {1, 1, 1});
    if (!metrics.is_object()) return out;
    for (const auto& [name, value] : metrics.items()) {
        JsonValue row = JsonValue::object();
        row["Metric"] = name;
        row["Value"] = value.is_number() ? fixed_decimals(value.get<double>(), 4) : std::string("-");
        row["Benchmark"] = "";
        out["data"].push_back(std::move(row));
    }
    return out;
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
