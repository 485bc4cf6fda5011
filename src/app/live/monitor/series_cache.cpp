/*
 * Keeps the cached chart payloads of a live run current in two ways. A rebuild renders whole
 * payloads from a bar snapshot on the blocking pool without holding the chart's payload_mutex, and
 * store_rebuilt_series then takes that mutex just to swap the results in. The overlays are the
 * light path: they take the mutex, lay a forming daily bar over rows already cached and hand back
 * a copy of the active symbol's payload if its rows changed. A build that fails is logged and
 * leaves the old payload in place.
 */
#include "app/live/monitor/series_cache.h"

#include <chrono>
#include <exception>

#include "app/live/forming_bar/forming_bar.h"
#include "app/live/monitor/blocking_all.h"
#include "app/live/supervisor/swing_runtime.h"
#include "common/log/log.h"
#include "zir/liverun/live_runner.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {
namespace series_cache_detail {

using codec::JsonValue;

// One symbol's payload, on the pool.
struct BuildSeries {
  std::shared_ptr<const GrafynChart> chart;
  std::shared_ptr<zir::DataProvider> provider;
  zir::Ticker ticker;
  std::string label;
  zir::UtcDateTime start;
  zir::UtcDateTime end;
  std::optional<JsonValue> operator()() const {
    try {
      const GrafynChartScript script = chart->chart_script();
      if (chart->builder) {
        return chart->builder(ticker, script, provider, chart->strategy_script, label, start, end, chart->bar_size);
      }
      return build_symbol_chart_payload(ticker, script, provider, chart->strategy_script, label, start, end,
                                        chart->bar_size);
    } catch (const std::exception& e) {
      // Caught here so that one symbol's failure becomes an empty result and the builds beside it
      // still deliver theirs.
      log::warn("chart series rebuild failed", {{"symbol", label}, {"error", e.what()}});
      return std::nullopt;
    }
  }
};

// The day being formed as the rows write it.
FormingDailyBar forming_of(const zir::Bar& bar) {
  // floor rounds towards the past, so an instant before 1970 still falls on its own UTC day; a bar
  // at 2024-03-05 14:30 UTC gives the date text 20240305.
  const auto day = std::chrono::floor<std::chrono::days>(bar.t);
  const std::chrono::year_month_day ymd{day};
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return FormingDailyBar{date, bar.o, bar.h, bar.l, bar.c, bar.v};
}

// The bar over the label's cached rows: true when the rows changed; false
// (logged with `warning`) when the payload has no rows.
bool overlay_cached(GrafynChart& chart, const std::string& label, const FormingDailyBar& bar, const char* warning) {
  // The caller must hold payload_mutex: the rows are changed in place through a reference into the
  // cache. A label that is not cached yet gives false without a log entry.
  const auto entry = chart.payload_cache.find(label);
  if (entry == chart.payload_cache.end()) return false;
  JsonValue& payload = entry->second;
  if (!payload.is_object() || !payload.contains("data") || !payload["data"].is_array()) {
    log::warn(warning, {{"label", label}, {"error", "Grafyn payload has no data array"}});
    return false;
  }
  return overlay_into_rows(payload["data"].get_ref<JsonValue::array_t&>(), bar);
}

}  // namespace series_cache_detail

using namespace series_cache_detail;

boost::asio::awaitable<std::optional<SeriesRebuild>> rebuild_grafyn_series(async::BlockingPool& pool,
                                                                          std::shared_ptr<const GrafynChart> chart,
                                                                          std::shared_ptr<const BarSnapshot> snapshot,
                                                                          std::optional<std::string> leave_out) {
  std::shared_ptr<zir::DataProvider> provider;
  try {
    // Built once from the whole snapshot and shared by the builds, so each script can also read
    // the other symbols' bars, including those of the symbol left out.
    provider = zir::in_memory_provider_from_bars(*snapshot, chart->bar_size, zir::AdjustType::Split);
  } catch (const std::exception& e) {
    log::warn("chart series rebuild provider build failed", {{"error", e.what()}});
    co_return std::nullopt;
  }
  std::vector<BuildSeries> builds;
  for (const auto& [ticker, label] : chart->symbols) {
    if (leave_out && label == *leave_out) continue;
    const auto bars = snapshot->find(ticker);
    if (bars == snapshot->end()) continue;
    // chart_window_of may give no window; such a symbol gets no entry in the result, unlike a
    // failed build, which gets an entry without a payload.
    const auto window = chart_window_of(bars->second);
    if (!window) continue;
    builds.push_back(BuildSeries{chart, provider, ticker, label, window->first, window->second});
  }
  // Labels are copied out before builds is moved into the pool call. The loop below pairs
  // labels[i] with payloads[i], so it relies on results coming back in the order of the builds.
  std::vector<std::string> labels;
  for (const BuildSeries& build : builds) labels.push_back(build.label);
  std::vector<std::optional<JsonValue>> payloads = co_await run_all_blocking(pool, std::move(builds));
  SeriesRebuild out;
  for (std::size_t i = 0; i < labels.size(); ++i) out.emplace_back(std::move(labels[i]), std::move(payloads[i]));
  co_return out;
}

void store_rebuilt_series(GrafynChart& chart, SeriesRebuild rebuilt) {
  std::lock_guard held(chart.payload_mutex);
  for (auto& [label, payload] : rebuilt) {
    if (payload) chart.payload_cache.insert_or_assign(label, std::move(*payload));
  }
}

boost::asio::awaitable<void> refresh_grafyn_series_cache(async::BlockingPool& pool, std::shared_ptr<GrafynChart> chart,
                                                         BarSnapshot snapshot) {
  auto shared = std::make_shared<const BarSnapshot>(std::move(snapshot));
  std::optional<SeriesRebuild> rebuilt = co_await rebuild_grafyn_series(pool, chart, shared, std::nullopt);
  if (rebuilt) store_rebuilt_series(*chart, std::move(*rebuilt));
}

boost::asio::awaitable<void> refresh_grafyn_series_cache(async::BlockingPool& pool, std::shared_ptr<GrafynChart> chart,
                                                         const zir::LiveRunner& runner) {
  // Not a coroutine: the snapshot is taken during this call, so the returned awaitable holds no
  // reference to the runner and may be awaited after the runner has moved on.
  return refresh_grafyn_series_cache(pool, std::move(chart), runner.analysis_snapshot());
}

std::optional<std::pair<std::string, JsonValue>> mirror_forming_bar_into_cache(GrafynChart& chart) {
  // The shown symbol is read once, before the lock; a switch made during the loop does not alter
  // which label is returned.
  const std::string active = chart.active_symbol();
  std::lock_guard held(chart.payload_mutex);
  if (chart.payload_cache.empty()) return std::nullopt;
  std::optional<std::pair<std::string, JsonValue>> out;
  for (const auto& [ticker, label] : chart.symbols) {
    const std::optional<FormingDailyBar> bar = lookup_live_forming_bar(label);
    if (!bar || !chart.payload_cache.contains(label)) continue;
    if (overlay_cached(chart, label, *bar, "mirrored forming bar overlay failed") && label == active) {
      // Copied while the mutex is held, so the caller can use it after other threads have changed
      // the cache again.
      out.emplace(label, chart.payload_cache.at(label));
    }
  }
  return out;
}

std::optional<std::pair<std::string, JsonValue>> update_forming_daily_chart_cache(std::string_view run_id,
                                                                                  GrafynChart& chart,
                                                                                  const SwingLiveRuntime& runtime) {
  const std::string active = chart.active_symbol();
  std::lock_guard held(chart.payload_mutex);
  if (chart.symbols.empty() || runtime.accumulators.empty()) return std::nullopt;
  std::optional<std::pair<std::string, JsonValue>> out;
  for (const auto& [ticker, label] : chart.symbols) {
    const auto accumulator = runtime.accumulators.find(ticker);
    if (accumulator == runtime.accumulators.end()) continue;
    zir::Bar folded;
    try {
      folded = accumulator->second.forming_bar();
    } catch (const std::exception&) {
      continue;  // no minute accepted yet
    }
    const FormingDailyBar bar = forming_of(folded);
    // Published before the overlay and whatever its outcome, so the forming bar is available under
    // its label even when this chart has no rows cached for it.
    publish_forming_bar(run_id, label, bar);
    if (overlay_cached(chart, label, bar, "forming Daily chart overlay failed") && label == active) {
      out.emplace(label, chart.payload_cache.at(label));
    }
  }
  return out;
}

}  // namespace quenlor::app
