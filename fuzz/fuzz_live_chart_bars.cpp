// libFuzzer target for the bars a live chart sends with a portfolio chart
// request: the input's first line is a script (its intraday look-back),
// the rest the request's parameters as JSON text. The bars are read,
// windowed at an intraday and a daily bar size, the universe narrowed to
// the request's selected symbol and the in-memory provider built over
// them and asked for its series: no crash, and every bar kept has finite
// prices, a volume of at least 0 and a time after the one before it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/script_runs/live_chart_provider.h"
#include "app/shell/app_error.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/data_provider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t line = text.find('\n');
  const std::string_view script = text.substr(0, line);
  const std::string_view rest = line == std::string_view::npos ? std::string_view{} : text.substr(line + 1);
  const codec::JsonValue params = codec::JsonValue::parse(rest, nullptr, false);
  if (params.is_discarded()) return 0;

  const auto bars = app::live_chart_bars_from_params(params);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& bar = bars[i];
    if (!std::isfinite(bar.o) || !std::isfinite(bar.h) || !std::isfinite(bar.l) || !std::isfinite(bar.c) || bar.v < 0) {
      std::abort();
    }
    if (i > 0 && !(bars[i - 1].t < bar.t)) std::abort();
  }
  const zir::UtcDateTime start = zir::make_utc(2024, 3, 11, 14, 30);
  const zir::UtcDateTime end = zir::make_utc(2024, 3, 20);
  for (const zir::BarSize size : {zir::BarSize(zir::BarSize::Kind::Minute5), zir::BarSize(zir::BarSize::Kind::Daily)}) {
    const auto window = app::live_chart_simulation_window(bars, script, size, start, end);
    if (window.bars.size() > bars.size()) std::abort();
    if (!window.bars.empty() && window.end < window.start) std::abort();
  }
  std::optional<std::string> selected;
  if (const auto found = params.find("selectedSymbol"); found != params.end() && found->is_string()) {
    selected = found->get<std::string>();
  }
  auto universe = app::live_chart_universe({zir::Ticker::symbol("AAA"), zir::Ticker::symbol("BBB")}, {"AAA", "bbb"},
                                           selected);
  try {
    const auto provider = app::build_live_chart_data_provider(universe.tickers, selected.value_or(""), bars,
                                                              zir::BarSize::Kind::Minute5);
    const zir::DataRequest request{zir::Ticker::symbol("AAA"), start, end, zir::BarSize::Kind::Minute5};
    if (provider->get_ticker_data(request)->bar_count != bars.size()) std::abort();
  } catch (const app::AppError&) {
    if (!bars.empty()) std::abort();
  } catch (const zir::InterpreterError&) {
    // A narrowed universe without AAA.
  }
  return 0;
}
