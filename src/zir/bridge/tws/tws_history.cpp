// TWSDataProvider::get_ticker_data: the shared cache first, then the bridge
// for what the cache lacks, then the cache again.
#include <algorithm>
#include <new>

#include <date/date.h>

#include "common/log/log.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_history_fetch.h"
#include "zir/bridge/tws/tws_plan.h"
#include "zir/bridge/tws/tws_provider_state.h"
#include "zir/bridge/tws/tws_errors.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/cache_validity.h"
#include "zir/market/request_ids.h"

namespace zir {
namespace {

using namespace std::chrono_literals;

// Raises the Connection kind of TransientData, not the Runtime variant that tws_runtime throws, so
// a caller can tell an absent link from a failure that is not transient.
[[noreturn]] void not_connected(std::string message) {
  throw InterpreterError(InterpreterError::TransientData{TransientDataErrorKind::Connection, std::move(message)});
}

// Looks at the calling context's flag once; a null flag counts as not cancelled. It has to be
// called again wherever the call is ready to stop, as in each turn of the gate loop below.
void check_cancelled() {
  const std::shared_ptr<std::atomic<bool>>& flag = current_historical_cancellation();
  if (flag && flag->load(std::memory_order_acquire)) throw InterpreterError(InterpreterError::HistoricalCancelled{});
}

std::string ymd(UtcDateTime time) { return date::format("%Y-%m-%d", date::floor<date::days>(time)); }

// Cache hits and freshly merged bars both pass through here, so the requested bar size and
// adjustment are applied the same way on every path.
SharedTickerData from_cached(const std::vector<CachedBar>& bars, const DataRequest& request) {
  return ticker_data_from_bars(bars, request.bar_size, request.adjust_type);
}

// The whole-second dates of the series' date column.
std::vector<std::int64_t> cache_dates(const TickerData& data) {
  try {
    return data.dates.to_i64_vector();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so without this clause the next one would turn
    // running out of memory into a Runtime error.
    throw;
  } catch (const std::exception& error) {
    tws_runtime(std::string("Failed to read TWS cache dates: ") + error.what());
  }
}

}  // namespace

// Waits for busy_ to clear and sets it under the same lock, so two waiters cannot both find the
// gate free. On false the gate is not held, and the caller must not call leave().
bool SeriesGate::try_enter_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!left_.wait_for(lock, wait, [this] { return !busy_; })) return false;
  busy_ = true;
  return true;
}

// Must be called only after a successful try_enter_for, since nothing checks who holds the gate.
void SeriesGate::leave() {
  {
    // Clearing the flag under the mutex keeps a waiter from testing it just before the change and
    // then missing the wakeup.
    std::lock_guard guard(mutex_);
    busy_ = false;
  }
  // Waking one waiter is enough, because only one can enter.
  left_.notify_one();
}

// Nothing is stored until every chunk has ended without a failure, so an error or a cancellation
// during the fetch leaves the cache as it was.
SharedTickerData TWSDataProvider::get_ticker_data(const DataRequest& asked) const {
  State& state = *state_;
  // Bars and the cache's coverage are whole seconds: a window ending at
  // 23:59:59.999999999 asks for the bars up to 23:59:59, and so finds the
  // coverage a fetch of it records (else it could never be a cache hit).
  DataRequest request = asked;
  // Both ends round inwards: a start of 09:30:00.5 becomes 09:30:01, because the bar stamped
  // 09:30:00 lies before the asked window.
  request.start_date = std::chrono::ceil<std::chrono::seconds>(asked.start_date);
  request.end_date = std::chrono::floor<std::chrono::seconds>(asked.end_date);
  const std::string ticker_text = request.ticker.to_string();
  const std::string bar_text = request.bar_size.to_string();
  const quenlor::log::Span span("tws_get_ticker_data", {{"symbol", ticker_text}, {"bar_size", bar_text}});

  check_cancelled();
  const CacheSeries series = series_for_request(request);
  // The lookup comes before the link check, so a cached window is served even while the bridge is
  // disconnected.
  if (auto hit = state.cache.load_series(series, request)) {
    quenlor::log::debug("Loaded TWS ticker data from shared parquet cache");
    return from_cached(hit->first, request);
  }
  if (!state.link.has_command_socket()) {
    not_connected("TWS not connected and no cached data found for " + ticker_text + " (" + bar_text + " bars, " +
                  ymd(request.start_date) + " to " + ymd(request.end_date) + ")");
  }

  // One fetch per series at a time: a second caller waits, then finds the
  // first caller's bars in the cache.
  std::shared_ptr<SeriesGate> gate;
  {
    // This mutex guards only the map and is released before waiting at the gate, so fetches of
    // other series are not held up. The copied pointer keeps the gate alive without the lock.
    std::lock_guard guard(state.fetch_locks_mutex);
    std::shared_ptr<SeriesGate>& slot = state.fetch_locks[series_fetch_key(request)];
    if (!slot) slot = std::make_shared<SeriesGate>();
    gate = slot;
  }
  // Waiting in 200 ms slices lets a cancelled caller give up soon, instead of sitting out another
  // caller's whole fetch.
  do {
    check_cancelled();
  } while (!gate->try_enter_for(200ms));
  // Left on every way out of the call.
  const std::unique_ptr<SeriesGate, void (*)(SeriesGate*)> held(gate.get(), [](SeriesGate* g) { g->leave(); });

  if (auto hit = state.cache.load_series(series, request)) {
    quenlor::log::debug("Loaded TWS ticker data from shared parquet cache after in-flight fetch");
    return from_cached(hit->first, request);
  }

  // The window still to fetch, and the cached bars before it.
  UtcDateTime fetch_start = request.start_date;
  std::vector<CachedBar> prefix;
  // For daily and longer bars the fetch start can only move back to the start of the cached range,
  // and prefix stays empty, so cached bars are not reused. With a range from 2020-01-02 and a
  // request from 2023-01-03, the fetch starts at 2020-01-02.
  if (!request.bar_size.is_intraday()) {
    if (const auto range = state.cache.series_date_range(series)) fetch_start = std::min(request.start_date, range->first);
  } else if (auto cached = state.cache.load_series_prefix(series, request)) {
    // Coverage reaching the end of the window leaves nothing to fetch. Covered but empty gives the
    // same error as a fetch that brought no bars.
    if (cached->second >= request.end_date) {
      if (cached->first.empty()) tws_runtime("TWS returned no bars");
      return from_cached(cached->first, request);
    }
    // An intraday fetch resumes where coverage ends: for 09:30 to 16:00 covered up to 12:00, only
    // 12:00 onwards is requested. A 12:00 bar present on both sides is reduced to one by the
    // merge.
    fetch_start = cached->second;
    prefix = std::move(cached->first);
  }

  const TwsHistoryPlan plan = plan_tws_history(request, fetch_start);
  const std::string_view mode = tws_hist_mode_name(plan.mode);
  const quenlor::log::Span network("network",
                                   {{"stage", "ibtws_historical_bars"}, {"chunks", plan.chunks.size()}, {"mode", mode}});
  const auto started = std::chrono::steady_clock::now();

  HistFetchJob job;
  job.endpoint = state.link.endpoint();
  // The wait at the gate can be long, so the link is checked again before any request is built.
  // The job keeps its own copy of the endpoint.
  if (job.endpoint.pub_port == 0 || job.endpoint.cmd_port == 0) not_connected("TWS provider is not connected");
  if (!state.link.has_command_socket()) not_connected("TWS cmd socket is not initialized (service not connected?)");
  job.pacing_key = get_contract_unique_id(request.ticker);
  // The ids form a run from first_id: three chunks starting at 500 use 500, 501 and 502. Ids and
  // commands are pushed together because the fetch pairs them by index.
  const std::int32_t first_id = next_hist_req_ids(plan.chunks.size());
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    const std::int32_t id = first_id + static_cast<std::int32_t>(i);
    job.req_ids.push_back(id);
    job.commands.push_back(build_historical_bars_msg(request, plan.chunks[i], id));
  }
  job.reply_wait = plan.reply_wait;
  job.cancel = current_historical_cancellation();
  job.label = ticker_text;
  job.max_inflight = plan.max_inflight;
  job.pacing = state.pacing;
  job.activity = state.link.activity();

  HistFetchResult fetched;
  // InterpreterError passes through unchanged so that its variant, such as a cancellation or a
  // transient timeout, survives; other exceptions are wrapped as Runtime.
  try {
    fetched = fetch_historical_correlated(job);
  } catch (const InterpreterError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    tws_runtime(std::string("TWS historical I/O worker failed: ") + error.what());
  }

  const HistFetchOutcome& outcome = fetched.outcome;
  // Partial bars must not be stored, because the store below records the whole window as covered
  // and a missing chunk would then pass for a period without bars.
  if (outcome.failed > 0 || outcome.stalled > 0) {
    quenlor::log::error("TWS historical fetch incomplete; not using or caching partial bars",
                        {{"provider", "tws"}, {"ticker", ticker_text}, {"bar_size", bar_text},
                         {"stalled", outcome.stalled}, {"total", outcome.total},
                         {"received_bars", fetched.bars.size()}});
    if (outcome.failed > 0) {
      tws_runtime("TWS historical fetch for " + ticker_text + " is incomplete: " + std::to_string(outcome.failed) +
              " failed request(s)");
    }
    throw InterpreterError(InterpreterError::TransientData{
        TransientDataErrorKind::Timeout,
        "TWS historical fetch for " + ticker_text + " is incomplete: " + std::to_string(outcome.stalled) + " of " +
            std::to_string(outcome.total) + " request(s) got no reply within " + std::to_string(outcome.wait_secs()) +
            "s. IB may be throttling or still serving an earlier session's requests; retry later, or set "
            "ZIR_TWS_HIST_MODE=seq and raise ZIR_TWS_SYNC_TIMEOUT_MS (e.g. 300000)."});
  }

  const std::vector<CachedBar> merged =
      merge_fetched_bars(prefix, fetched.bars, request.start_date, request.end_date);
  // The bars field counts what the fetch added: 120 merged bars over a prefix of 100 log 20. The
  // comparison keeps the unsigned subtraction from wrapping.
  quenlor::log::info("TWS historical fetch complete",
                     {{"provider", "tws"}, {"ticker", ticker_text}, {"bar_size", bar_text},
                      {"mode", mode}, {"bars", merged.size() >= prefix.size() ? merged.size() - prefix.size() : 0},
                      {"cached_prefix_bars", prefix.size()}, {"complete", true},
                      {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()}});

  const SharedTickerData data = from_cached(merged, request);
  const std::vector<std::int64_t> dates = cache_dates(*data);
  // The last bar's date decides how long the cache entry stays valid, so an empty series ends in
  // an error before anything is stored.
  const std::optional<UtcDateTime> last = dates.empty() ? std::nullopt : utc_from_unix_seconds(dates.back());
  if (!last) tws_runtime("TWS returned no bars");
  const std::optional<std::string_view> zone =
      request.timezone ? std::optional<std::string_view>(*request.timezone) : std::nullopt;
  const UtcDateTime valid_until = resolve_cache_valid_until(request.ticker, zone, request.bar_size, *last);
  // The coverage is the requested window, not the span from first to last bar, so the same request
  // can hit the cache even when its edges hold no bars.
  state.cache.store_ticker_data_covering(series, *data, valid_until, HistoryScope::RequestedWindow,
                                         std::make_pair(request.start_date, request.end_date));
  // Reading back gives the caller the same view a later cache hit would; if the lookup finds
  // nothing, the series just built is returned.
  if (auto hit = state.cache.load_series(series, request)) return from_cached(hit->first, request);
  return data;
}

}  // namespace zir
