/*
 * Serves the app's chart and dashboard requests and gives developers direct access to the builders
 * behind them. The bound commands read their arguments, call a builder and either return its
 * result or throw AppError. A second path builds one symbol chart from command-line options and
 * writes it to a file descriptor, reporting exceptions as exit code 2. A third runs a single
 * builder picked by the "op" text of a JSON line and lets exceptions reach its caller. Both
 * developer paths check their input with the helpers above them, which throw on a wrong type
 * instead of substituting a default.
 */
#include "app/charts/chart_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "app/charts/backtest_datasets.h"
#include "app/charts/chart_data.h"
#include "app/charts/portfolio_chart.h"
#include "app/charts/trade_graph.h"
#include "app/commands/binder.h"
#include "app/script_runs/live_chart_provider.h"
#include "app/script_runs/run_settings.h"
#include "app/charts/run_caches.h"
#include "app/charts/samples.h"
#include "app/charts/strategy_dashboard.h"
#include "app/charts/symbol_chart.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/state/app_state.h"
#include "common/codec/utf8.h"
#include "zir/history/provider_by_source.h"
#include "zir/market/market_codecs.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

// On success the text is moved into a JSON string value without being parsed, so the receiver gets
// text, not a nested object. On failure the same field carries the error message.
JsonValue answer_or_throw(TextAnswer answer) {
    if (!answer.ok) throw AppError(answer.text);
    return JsonValue(std::move(answer.text));
}

JsonValue chart_data_command(CommandContext& call) {
    const auto chart_id = call.arg<std::string>("chartId");
    const auto form = call.arg<JsonValue>("formData");
    // Checked before the optional data source is read, so get_chart_data is only called with an
    // object. An array, for example, is refused with "invalid type: array, expected a map".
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

// A missing key and an explicit null read the same. The static null gives the returned reference
// something lasting to point at; otherwise the reference lives only as long as `line`.
const JsonValue& member(const JsonValue& line, const char* key) {
    static const JsonValue kNull;
    auto found = line.find(key);
    return found == line.end() ? kNull : *found;
}

// All or nothing: one bad item throws and no partial list is returned. Order and duplicates are
// kept, and an empty array gives an empty list, but an absent list arrives as null and throws.
std::vector<zir::UtcDateTime> dates_of(const JsonValue& list) {
    std::vector<zir::UtcDateTime> out;
    if (!list.is_array()) throw AppError("dates must be a list of RFC 3339 texts");
    for (const JsonValue& item : list) {
        // Only texts reach the parser; a number or null takes the same error path as an unparsable
        // text.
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
            // Null stands for a gap, since JSON has no NaN. Keeping its place holds the values in
            // step with their dates: [1, null, 3] gives 1, NaN, 3, while the text "3" throws.
            out.push_back(std::numeric_limits<double>::quiet_NaN());
        } else {
            throw AppError("invalid number: " + item.dump());
        }
    }
    return out;
}

constexpr const char* kChartPayloadUsage =
    "usage: quenlor dev chart-payload --script F --symbol S --bar-size B --start D --end D "
    "[--chart-script F|script:NAME] [--params P] [--indicators J] [--csv DIR]";

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw AppError("cannot read " + path);
    std::ostringstream text;
    // For an empty file this inserts nothing and only sets the stream's fail bit, so the result is
    // an empty text, not an error.
    text << file.rdbuf();
    return text.str();
}

// Takes its own copy of the text because it adds the closing newline.
void write_all(int fd, std::string text) {
    text.push_back('\n');
    std::size_t at = 0;
    while (at < text.size()) {
        // A write may accept only part of the bytes: if 4 of 10 go out, the next round starts at
        // offset 4 with 6 left. An interrupted call wrote nothing and is repeated; a zero return
        // ends the loop, which could otherwise spin forever.
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// The order matters: a library script brings its own sections, which --params then replaces. With
// no options the script stays as constructed and the indicators are JSON null.
GrafynChartScript chart_script_of(const std::map<std::string, std::string>& options) {
    GrafynChartScript chart;
    chart.indicators = nullptr;
    if (const auto given = options.find("--chart-script"); given != options.end()) {
        constexpr std::string_view kLibrary = "script:";
        // The prefix wins over a file of the same name: "script: Foo " looks up "Foo" in the
        // library, while "./script:Foo" reads a file.
        if (given->second.starts_with(kLibrary)) {
            const std::string name(codec::trim_unicode_white_space(std::string_view(given->second).substr(kLibrary.size())));
            try {
                zir::MergedScript merged = zir::Scripts().merge({name});
                chart.script = std::move(merged.text);
                chart.sections = std::move(merged.sections);
            } catch (const std::exception& e) {
                throw AppError(e.what());
            }
        } else {
            chart.script = file_text(given->second);
        }
    }
    if (const auto params = options.find("--params"); params != options.end()) {
        // With exceptions turned off, malformed JSON yields a discarded value, which is not an
        // array, so it meets the same message as a wrong type.
        const JsonValue list = JsonValue::parse(params->second, nullptr, false);
        if (!list.is_array()) throw AppError("--params takes a JSON array of texts");
        // The given list replaces the merged sections and is not added to them; "[]" leaves none.
        chart.sections.clear();
        for (const JsonValue& item : list) {
            if (!item.is_string()) throw AppError("--params takes a JSON array of texts");
            chart.sections.push_back(item.get<std::string>());
        }
    }
    if (const auto indicators = options.find("--indicators"); indicators != options.end()) {
        chart.indicators = JsonValue::parse(indicators->second, nullptr, false);
        // Only malformed JSON is refused here; any well-formed value passes, null included.
        if (chart.indicators.is_discarded()) throw AppError("--indicators takes a JSON value");
    }
    return chart;
}

// An absent key, a null and a number all throw the same message, but an empty text is accepted.
std::string text_of(const JsonValue& line, const char* key) {
    const JsonValue& value = member(line, key);
    if (!value.is_string()) throw AppError(std::string("missing text ") + key);
    return value.get<std::string>();
}

}  // namespace

// Returns 0 once the payload has been handed to the writer, or 2 with the message on stderr.
// Writing starts only after the try block, so a failed build leaves `out_fd` untouched.
int chart_payload_dev(int out_fd, const std::vector<std::string>& args) {
    static const char* const kKnown[] = {"--script", "--symbol",  "--bar-size",   "--start", "--end",
                                         "--chart-script", "--params", "--indicators", "--csv"};
    std::map<std::string, std::string> options;
    std::optional<JsonValue> payload;
    try {
        // An odd count means a name without its value; refusing it keeps args[i + 1] in range
        // below. An empty list passes here and fails on the missing --script.
        if (args.size() % 2 != 0) throw AppError(kChartPayloadUsage);
        for (std::size_t i = 0; i < args.size(); i += 2) {
            if (std::find(std::begin(kKnown), std::end(kKnown), args[i]) == std::end(kKnown)) {
                throw AppError("unknown option " + args[i] + "\n" + kChartPayloadUsage);
            }
            // A repeated option keeps its last value.
            options[args[i]] = args[i + 1];
        }
        // Must come before the lookups with [], which would quietly insert an empty text for an
        // absent option.
        for (const char* required : {"--script", "--symbol", "--bar-size", "--start", "--end"}) {
            if (!options.contains(required)) throw AppError(std::string("missing ") + required + "\n" + kChartPayloadUsage);
        }
        const std::string strategy = file_text(options["--script"]);
        const zir::BarSize bar_size = parse_bar_size(options["--bar-size"]);
        const zir::UtcDateTime start = parse_run_date(options["--start"]);
        const zir::UtcDateTime end = parse_run_date(options["--end"]);
        const GrafynChartScript chart = chart_script_of(options);
        zir::ProviderSourceOptions source;
        source.default_cache_dir = zir::default_vesko_cache_dir();
        if (const auto csv = options.find("--csv"); csv != options.end()) {
            source.provider = "csv";
            source.data_dir = csv->second;
        } else {
            source.provider = "vesko";
        }
        const std::shared_ptr<zir::DataProvider> provider = zir::provider_by_source(std::move(source));
        const std::string symbol = options["--symbol"];
        payload = build_symbol_chart_payload(zir::Ticker::symbol(symbol), chart, provider, strategy, symbol, start, end,
                                             bar_size);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    // An empty payload is written as the text null and still counts as success.
    write_all(out_fd, payload ? codec::to_json_text(*payload) : std::string("null"));
    return 0;
}

void install_chart_commands(CommandRegistry& commands) {
    commands.bind("get_chart_data", SyncBody(chart_data_command));
    commands.bind("get_dashboard_data", SyncBody(dashboard_data_command));
    // The binders at the end fill the parameters after `call` in order, so "scriptSource" becomes
    // `script`. The lambda captures nothing and takes these by value, so they live in the
    // coroutine's frame while it is suspended.
    bind_async(
        commands, "get_portfolio_chart_data",
        [](CommandContext& call, std::shared_ptr<AppState> state, std::string script,
           JsonValue params) -> boost::asio::awaitable<std::string> {
            co_return co_await get_portfolio_chart_data(call.app(), std::move(state), std::move(script),
                                                        std::move(params));
        },
        managed<AppState>("appState"), arg<std::string>("scriptSource"), arg<JsonValue>("params"));
}

// The op must match exactly, case included; anything else falls through to the error at the end.
JsonValue charts_dev_op(const JsonValue& line) {
    const std::string op = text_of(line, "op");
    if (op == "summary") return metrics_to_summary_dataset(member(line, "metrics"));
    if (op == "daily_pnl") {
        // The two lists are read in no fixed order, so if both are bad either error may be the one
        // thrown. The returned "changes" can be passed as they are to the "distribution" op.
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
    if (op == "live_chart_bars") return codec::to_json_value(live_chart_bars_from_params(member(line, "params")));
    if (op == "simulation_window") {
        // The bar reader expects a params object, so the line's "bars" are wrapped under
        // "liveBars" first. The start and end in the answer are those of the resulting window, not
        // the ones asked for.
        LiveChartWindow window = live_chart_simulation_window(
            live_chart_bars_from_params(JsonValue{{"liveBars", member(line, "bars")}}), text_of(line, "script"),
            parse_bar_size(text_of(line, "barSize")), parse_run_date(text_of(line, "start")),
            parse_run_date(text_of(line, "end")));
        JsonValue out = JsonValue::object();
        out["bars"] = codec::to_json_value(window.bars);
        out["start"] = zir::format_rfc3339_utc(window.start);
        out["end"] = zir::format_rfc3339_utc(window.end);
        return out;
    }
    if (op == "trade_graph") {
        const JsonValue& rows = member(line, "rows");
        // Without this check a null would pass as an empty list and an object would be read as its
        // member values.
        if (!rows.is_array()) throw AppError("rows must be a list of trade table rows");
        PortfolioTrades trades = build_portfolio_trades(std::vector<JsonValue>(rows.begin(), rows.end()),
                                                        dates_of(member(line, "dates")));
        JsonValue out = JsonValue::object();
        out["trades"] = codec::to_json_value(trades.events);
        out["graph"] = codec::to_json_value(trades.graph);
        return out;
    }
    if (op == "strategy_dashboard") return dashboard_json_value(build_strategy_dashboard(text_of(line, "runtimeId")));
    if (op == "sample_dashboard") {
        return dashboard_json_value(create_mock_dashboard_data(text_of(line, "kind"), text_of(line, "id")));
    }
    throw AppError("unknown op: " + op);
}

}  // namespace quenlor::app
