// libFuzzer target for what a page hands the chart commands: the input's
// first line is a chart id, its second a data-source id, the rest the form
// data as JSON text. The chart data command answers a text or a failure
// text, never a crash; the same bytes also go through the bar index of a
// trade's time text and the numeric reading of a series.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/charts/backtest_datasets.h"
#include "app/charts/chart_data.h"
#include "app/charts/samples.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenlor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static app::RunCaches caches(app::RunCacheBudgets{4096, 4096, 4096});
    static const bool seeded = [] {
        caches.put_dataset("abc", codec::JsonValue::parse(R"({"colnames":[],"coltypes":[],"data":[1,2.5]})"));
        caches.put_dataset("ds-1-equity", codec::JsonValue(7));
        return true;
    }();
    (void)seeded;

    const std::size_t first = text.find('\n');
    const std::string_view chart = text.substr(0, first);
    const std::string_view rest = first == std::string_view::npos ? std::string_view{} : text.substr(first + 1);
    const std::size_t second = rest.find('\n');
    const std::string source(rest.substr(0, second));
    const std::string_view form_text = second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);
    const codec::JsonValue form = codec::JsonValue::parse(form_text, nullptr, false);
    (void)app::get_chart_data(caches, chart, form, source.empty() ? std::nullopt : std::optional<std::string>(source));
    (void)app::get_dashboard_data(chart, source);

    std::vector<zir::UtcDateTime> bars{zir::make_utc(2020, 1, 1), zir::make_utc(2020, 1, 2)};
    (void)app::parse_any_ts_to_index(chart, {}, bars);
    if (form.is_array()) (void)app::read_numeric_series(form);
    (void)app::format_metric_value(form, source, chart);
    return 0;
}
