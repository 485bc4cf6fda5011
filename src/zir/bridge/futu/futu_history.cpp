// FutuDataProvider::get_ticker_data: the shared cache first, else one GetKL
// command for the whole window, its k-lines stored in the cache, and the
// cache again.
#include <algorithm>
#include <new>

#include "common/log/log.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/futu/futu_provider_state.h"
#include "zir/bridge/futu/futu_replies.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/cache_validity.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/market/in_memory_providers.h"
#include "zir/market/request_ids.h"

namespace zir {
namespace {

constexpr std::int32_t kGetKlReplyMs = 15000;

std::vector<std::int64_t> series_seconds(const TickerData& data) {
  try {
    return data.dates.to_i64_vector();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw InterpreterError::runtime(std::string("Failed to read Futu cache dates: ") + error.what());
  }
}

}  // namespace

SharedTickerData FutuDataProvider::get_ticker_data(const DataRequest& asked) const {
  State& state = *state_;
  // Bars and the cache's coverage are whole seconds (as for the other
  // broker client): a window ending at 23:59:59.999 covers up to 23:59:59.
  DataRequest request = asked;
  request.start_date = std::chrono::ceil<std::chrono::seconds>(asked.start_date);
  request.end_date = std::chrono::floor<std::chrono::seconds>(asked.end_date);
  const std::string ticker_text = request.ticker.to_string();
  const quenlor::log::Span span("futu_get_ticker_data",
                                {{"symbol", ticker_text}, {"bar_size", request.bar_size.to_string()}});

  const CacheSeries series = futu_series_for_request(request);
  if (auto hit = state.cache.load_series(series, request)) {
    return ticker_data_from_bars(hit->first, request.bar_size, request.adjust_type);
  }
  const FutuSecurity* security = request.ticker.if_futu_security();
  if (security == nullptr) throw InterpreterError::runtime("Invalid ticker type for Futu provider");

  UtcDateTime fetch_start = request.start_date;
  if (!request.bar_size.is_intraday()) {
    if (const auto range = state.cache.series_date_range(series)) fetch_start = std::min(fetch_start, range->first);
  }
  const FutuKlPlan plan = plan_futu_kl_request(request, fetch_start);
  const std::int32_t req_id = next_live_req_id();
  const FutuCommand command =
      build_get_kl_command(req_id, futu_market_number(security->market), security->code, plan.kl_type,
                           plan.rehab_type, plan.req_num, plan.begin_time, plan.end_time);
  std::string reply;
  {
    const quenlor::log::Span network("network", {{"stage", "futu_get_kl"}});
    reply = state.link.run_futu_sync_cmd(req_id, command, kGetKlReplyMs);
  }
  const std::vector<FutuKLine> klines = read_futu_kl_reply(reply, request.ticker);
  const SharedTickerData data =
      ticker_data_from_bars(futu_history_bars(klines), request.bar_size, request.adjust_type);
  const std::vector<std::int64_t> seconds = series_seconds(*data);
  const std::optional<UtcDateTime> last = seconds.empty() ? std::nullopt : utc_from_unix_seconds(seconds.back());
  if (!last) throw InterpreterError::runtime("Futu returned no bars");

  // A reply as long as the count asked for may have been cut short by the
  // gateway: only what it holds counts as covered, so the rest of the
  // window is asked for again rather than served as empty.
  std::pair<UtcDateTime, UtcDateTime> covered{request.start_date, request.end_date};
  const bool truncated = plan.req_num > 0 && klines.size() >= static_cast<std::size_t>(plan.req_num);
  if (truncated) {
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    covered = {*utc_from_unix_seconds(*low), *utc_from_unix_seconds(*high)};
    quenlor::log::warn("Futu k-line reply reached the requested count; caching only the bars it holds",
                       {{"provider", "futu"},
                        {"ticker", ticker_text},
                        {"req_num", plan.req_num},
                        {"first_bar", format_rfc3339_utc(covered.first)},
                        {"last_bar", format_rfc3339_utc(covered.second)}});
  }
  const std::optional<std::string_view> zone =
      request.timezone ? std::optional<std::string_view>(*request.timezone) : std::nullopt;
  UtcDateTime valid_until = resolve_cache_valid_until(request.ticker, zone, request.bar_size, *last);
  // Nor is anything after its last bar known: a span counts as reaching
  // the end of a request while it is valid.
  if (truncated) valid_until = std::min(valid_until, covered.second);
  state.cache.store_ticker_data_covering(series, *data, valid_until, HistoryScope::RequestedWindow, covered);
  if (auto hit = state.cache.load_series(series, request)) {
    return ticker_data_from_bars(hit->first, request.bar_size, request.adjust_type);
  }
  return data;
}

}  // namespace zir

namespace zir {

std::vector<ReplayProbeBar> FutuDataProvider::fetch_execution_probe_bars(const Ticker& ticker, UtcDateTime start,
                                                                         UtcDateTime end) const {
  if (!(start < end)) {
    throw InterpreterError::runtime("Futu probe window must satisfy start < end (" + format_rfc3339_utc(start) +
                                    ".." + format_rfc3339_utc(end) + ")");
  }
  DataRequest request;
  request.ticker = ticker;
  request.start_date = day_floor_utc(start);
  request.end_date = day_floor_utc(end) + std::chrono::days(1);
  request.bar_size = BarSize::Kind::Minute1;
  request.adjust_type = AdjustType::Split;
  request.use_rth = false;
  request.timezone = get_contract_timezone(ticker);
  std::vector<Bar> bars;
  try {
    bars = ticker_data_to_bars(*get_ticker_data(request));
  } catch (const InterpreterError& error) {
    if (is_futu_empty_history(error)) return {};
    throw;
  }
  return probe_bars_from_minute_bars(bars, start, end);
}

}  // namespace zir
