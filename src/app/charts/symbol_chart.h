#pragma once
// The chart of one symbol under a live chart session's chart script, and
// the small rules of opening such a session.
//
// build_symbol_chart_payload: the chart script's text, then
// "\n\n// Portfolio merged strategy script\n" and the strategy script (the
// strategy script alone when the chart script's text is empty), run as a
// chart analysis of the ticker over the window in a fresh context with
// per-bar tracing on, then the chart payload (chart_payload.h) in the
// ticker's contract time zone ("UTC" without one). With two or more
// sections, the sections after the first and the indicators' instances
// are applied to the run's parameters first. Nothing is ever reported to
// the caller: rejected parameters ("session prefetch: indicator params
// rejected", symbol, error) and a failed run ("session prefetch:
// run_analysis failed", symbol, bar_size, error) are logged as warnings
// and give no payload, as do a run without a current ticker and a payload
// that cannot be built. It blocks while the bars are read and the script
// runs: call it from a blocking thread; calls for several tickers may run
// at once over one provider.
//
// grafyn_indicator_instances: the instances in an indicators object, its
// values in key order, each array's elements that read as an instance
// ("id", "instanceKey", "params"); others, and anything but an object,
// give none.
//
// grafyn_history_provider_name: daily bars (exactly one day): the
// requested text trimmed, "tws" and "futu" in any ASCII case as
// themselves, anything else (absent or blank too) "vesko"; other bar
// sizes: the runtime provider's name.
//
// prioritize_grafyn_live_provider: only when the chart draws from a live
// broker feed, a Hong Kong symbol is charted and the Futu bridge is
// available, every Futu choice moves first (the others keep their order).
//
// Nothing here throws but std::bad_alloc.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/provider_selection/provider_attempts.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/records/indicator_instance.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {

inline constexpr std::string_view kMergedStrategyScriptLine = "\n\n// Portfolio merged strategy script\n";

// The script of a live chart session: the price chart script and the
// library scripts of the chart's indicators merged into one text of
// sections, the section names in merge order (from the second on, the
// ones the indicators' parameters apply to), and the chart request's
// indicator list as it came (null when it had none).
struct GrafynChartScript {
  std::string script;
  std::vector<std::string> sections;
  codec::JsonValue indicators;
};

std::optional<codec::JsonValue> build_symbol_chart_payload(const zir::Ticker& ticker,
                                                           const GrafynChartScript& chart_script,
                                                           std::shared_ptr<zir::DataProvider> provider,
                                                           std::string_view strategy_script, std::string_view symbol,
                                                           zir::UtcDateTime start, zir::UtcDateTime end,
                                                           zir::BarSize bar_size);

// The script a symbol chart runs (the first rule above).
std::string symbol_chart_script(const GrafynChartScript& chart_script, std::string_view strategy_script);

std::vector<zir::IndicatorInstance> grafyn_indicator_instances(const codec::JsonValue& indicators);

std::string grafyn_history_provider_name(std::optional<std::string_view> requested, zir::BarSize bar_size,
                                         std::string_view runtime_provider);

void prioritize_grafyn_live_provider(std::vector<provider_selection::ProviderChoice>& choices, bool live_chart,
                                     bool has_hk_symbol, bool futu_available);

}  // namespace quenlor::app
