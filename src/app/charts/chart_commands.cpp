#include "app/charts/chart_commands.h"

#include <cmath>
#include <limits>

#include "app/charts/backtest_datasets.h"
#include "app/charts/chart_data.h"
#include "app/charts/run_caches.h"
#include "app/charts/samples.h"
#include "app/charts/strategy_dashboard.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

JsonValue answer_or_throw(TextAnswer answer) {
    if (!answer.ok) throw AppError(answer.text);
    return JsonValue(std::move(answer.text));
}

JsonValue chart_data_command(CommandContext& call) {
    const auto chart_id = call.arg<std::string>("chartId");
    const auto form = call.arg<JsonValue>("formData");
    if (!form.is_object()) {
        throw AppError(invalid_args_text(call.command(), "formData",
                                         "invalid type: " + std::string(form.type_name()) + ", expected a map"));
    }
    const auto source = call.optional_arg<std::string>("dataSourceId");
    return answer_or_throw(get_chart_data(*app_run_caches(call.app()), chart_id, form, source));
}

JsonValue dashboard_data_command(CommandContext& call) {
    const auto kind = call.arg<std::string>("dashboardType");
    const auto id = call.arg<std::string>("dashboardId");
    return answer_or_throw(get_dashboard_data(kind, id));
}

const JsonValue& member(const JsonValue& line, const char* key) {
    static const JsonValue kNull;
    auto found = line.find(key);
    return found == line.end() ? kNull : *found;
}

std::vector<zir::UtcDateTime> dates_of(const JsonValue& list) {
    std::vector<zir::UtcDateTime> out;
    if (!list.is_array()) throw AppError("dates must be a list of RFC 3339 texts");
    for (const JsonValue& item : list) {
        auto parsed = item.is_string() ? zir::parse_rfc3339(item.get<std::string>()) : std::nullopt;
        if (!parsed) throw AppError("invalid date: " + item.dump());
        out.push_back(*parsed);
    }
    return out;
}

std::vector<double> numbers_of(const JsonValue& list) {
    std::vector<double> out;
    if (!list.is_array()) throw AppError("values must be a list of numbers");
    for (const JsonValue& item : list) {
        if (item.is_number()) {
            out.push_back(item.get<double>());
        } else if (item.is_null()) {
            out.push_back(std::numeric_limits<double>::quiet_NaN());
        } else {
            throw AppError("invalid number: " + item.dump());
        }
    }
    return out;
}

std::string text_of(const JsonValue& line, const char* key) {
    const JsonValue& value = member(line, key);
    if (!value.is_string()) throw AppError(std::string("missing text ") + key);
    return value.get<std::string>();
}

}  // namespace

void install_chart_commands(CommandRegistry& commands) {
    commands.bind("get_chart_data", SyncBody(chart_data_command));
    commands.bind("get_dashboard_data", SyncBody(dashboard_data_command));
}

JsonValue charts_dev_op(const JsonValue& line) {
    const std::string op = text_of(line, "op");
    if (op == "summary") return metrics_to_summary_dataset(member(line, "metrics"));
    if (op == "daily_pnl") {
        auto [dataset, changes] =
            build_daily_pnl_percent_dataset(dates_of(member(line, "dates")), numbers_of(member(line, "equity")));
        JsonValue out = JsonValue::object();
        out["dataset"] = std::move(dataset);
        out["changes"] = JsonValue::array();
        for (double change : changes) out["changes"].push_back(change);
        return out;
    }
    if (op == "distribution") return build_daily_pnl_distribution_dataset(numbers_of(member(line, "changes")));
    if (op == "equity") {
        return build_equity_curve_dataset(dates_of(member(line, "dates")), numbers_of(member(line, "values")));
    }
    if (op == "ts_index") {
        const auto bars = dates_of(member(line, "dates"));
        JsonValue out = JsonValue::object();
        out["index"] = parse_any_ts_to_index(text_of(line, "text"), {}, bars);
        return out;
    }
    if (op == "strategy_dashboard") return dashboard_json_value(build_strategy_dashboard(text_of(line, "runtimeId")));
    if (op == "sample_dashboard") {
        return dashboard_json_value(create_mock_dashboard_data(text_of(line, "kind"), text_of(line, "id")));
    }
    throw AppError("unknown op: " + op);
}

}  // namespace quenlor::app
