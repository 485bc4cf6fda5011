/*
 * Cuts a bar-history window into chunks the bridge can be asked for and works out how long each
 * may take. plan_tws_history ties it together: it reads the mode, then the outstanding limit for
 * that mode, then builds the chunks, and times each one over the span its own request covers.
 * Chunk sizes come from legacy_step or sized_step, shortened near the start by remainder_step,
 * while step_back moves the cursor between them. Nothing is kept between calls, so a changed
 * environment variable shows in the next plan.
 */
#include "zir/bridge/tws/tws_plan.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include <date/date.h>

#include "zir/bridge/text_frames.h"

namespace zir {
namespace {

using namespace std::chrono_literals;
using Unit = TwsHistoricalStep::Unit;

constexpr std::int64_t kDay = 86400;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An unsigned decimal with at most one leading "+" and nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept {
  // With one sign gone the next character must be a digit, so "+", "++5" and "-5" are refused
  // here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// b must be positive; a negative a counts as nothing, so a reversed window gives 0.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) noexcept { return a <= 0 ? 0 : (a + b - 1) / b; }

std::int64_t whole_seconds(UtcDateTime from, UtcDateTime to) noexcept {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Minutes per bar of an intraday size.
std::int64_t bar_minutes(BarSize size) noexcept {
  // A count of 0 is read as 1, which keeps the divisor in sized_step above zero.
  const std::int64_t n = std::max<std::int64_t>(size.count(), 1);
  switch (size.kind()) {
    case BarSize::Kind::Minute1: return 1;
    case BarSize::Kind::Minute5: return 5;
    case BarSize::Kind::Minute15: return 15;
    case BarSize::Kind::Minute30: return 30;
    case BarSize::Kind::Minutes: return n;
    case BarSize::Kind::Hour1: return 60;
    case BarSize::Kind::Hour4: return 240;
    case BarSize::Kind::Hours: return 60 * n;
    default: return 1440;
  }
}

TwsHistoricalStep legacy_step(BarSize size) noexcept {
  switch (size.kind()) {
    case BarSize::Kind::Minute1: return {Unit::Days, 1};
    case BarSize::Kind::Minute5:
    case BarSize::Kind::Minute15: return {Unit::Weeks, 1};
    case BarSize::Kind::Minutes: {
      const unsigned n = size.count();
      if (n == 1) return {Unit::Days, 1};
      if (n == 2) return {Unit::Days, 2};
      if (n >= 3 && n <= 29) return {Unit::Weeks, 1};
      return {Unit::Months, 1};
    }
    default: return {Unit::Months, 1};
  }
}

// Aims at 2000 bars, taking 390 minutes as a trading day and 5 trading days as 7 calendar days.
// For 5-minute bars: 390 / 5 = 78 bars a day, 26 trading days, ceil(182 / 5) = 37 calendar days,
// so 6 weeks. For 1-hour bars, 6 bars a day give 334 trading days, 468 calendar days and 16
// months, cut to 12.
TwsHistoricalStep sized_step(BarSize size) noexcept {
  const std::int64_t bars_per_day = std::max<std::int64_t>(1, 390 / bar_minutes(size));
  const std::int64_t trading_days = ceil_div(2000, bars_per_day);
  const std::int64_t calendar_days = ceil_div(7 * trading_days, 5);
  if (trading_days <= 21) return {Unit::Days, static_cast<std::uint64_t>(calendar_days)};
  if (trading_days <= 60) return {Unit::Weeks, static_cast<std::uint64_t>(ceil_div(calendar_days, 7))};
  return {Unit::Months, static_cast<std::uint64_t>(std::min<std::int64_t>(ceil_div(calendar_days, 30), 12))};
}

// The step for what is left of the window (`remaining` whole seconds).
TwsHistoricalStep remainder_step(std::int64_t remaining) noexcept {
  // The added unit lets a day or week chunk reach past the start: 3.5 days left round up to 4 and
  // ask for 5 D. Days serve up to 29 days left, weeks up to 83, months beyond. As step_back takes
  // only 28 days a month, 89 days left give 3 M but move the cursor 84, and one more short chunk
  // follows.
  const std::int64_t r = std::max<std::int64_t>(remaining, 0);
  const std::int64_t days = ceil_div(r, kDay);
  if (r + 86399 <= 2591999) return {Unit::Days, static_cast<std::uint64_t>(days + 1)};
  if (r <= 7171200) return {Unit::Weeks, static_cast<std::uint64_t>(days / 7 + 1)};
  return {Unit::Months, static_cast<std::uint64_t>(std::min<std::int64_t>(days / 30 + 1, 12))};
}

std::chrono::seconds step_back(const TwsHistoricalStep& step) noexcept {
  // No calendar month is shorter than 28 days, so the next older chunk ends inside this one or
  // right at its start. Stepping 31 days would leave a hole: 1 M ending 15 March starts on 15
  // February in a common year, but 31 days back is 12 February.
  if (step.unit == Unit::Months) return std::chrono::seconds(static_cast<std::int64_t>(step.count) * 28 * kDay);
  return step.approximate_duration();
}

}  // namespace

std::string_view tws_hist_mode_name(TwsHistMode mode) noexcept {
  switch (mode) {
    case TwsHistMode::Legacy: return "Legacy";
    case TwsHistMode::Sequential: return "Sequential";
    case TwsHistMode::Parallel: return "Parallel";
  }
  return "Parallel";
}

TwsHistMode tws_hist_mode() {
  const std::optional<std::string> value = env_text("ZIR_TWS_HIST_MODE");
  if (!value) return TwsHistMode::Parallel;
  // The comparison minds case: "Legacy" selects Parallel.
  const std::string_view text = bridge::trim_unicode_space(*value);
  if (text == "legacy") return TwsHistMode::Legacy;
  if (text == "seq" || text == "sequential") return TwsHistMode::Sequential;
  return TwsHistMode::Parallel;
}

std::size_t tws_hist_max_inflight(TwsHistMode mode) {
  if (mode != TwsHistMode::Parallel) return 1;
  const std::optional<std::string> value = env_text("ZIR_TWS_HIST_MAX_INFLIGHT");
  if (!value) return 2;
  const std::optional<std::uint64_t> parsed = parse_unsigned(bridge::trim_unicode_space(*value));
  if (!parsed || *parsed == 0) return 2;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*parsed, 45));
}

std::chrono::seconds TwsHistoricalStep::approximate_duration() const noexcept {
  const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(count, 1'000'000));
  switch (unit) {
    case Unit::Days: return std::chrono::seconds(n * kDay);
    case Unit::Weeks: return std::chrono::seconds(n * 7 * kDay);
    case Unit::Months: return std::chrono::seconds(n * 31 * kDay);
    case Unit::Years: return std::chrono::seconds(n * 365 * kDay);
  }
  return std::chrono::seconds(n * kDay);
}

std::string TwsHistoricalStep::duration_text() const {
  // Indexed by the value of unit, so the letters must stay in the order of the enumerators.
  constexpr char kLetters[] = {'D', 'W', 'M', 'Y'};
  return std::to_string(count) + ' ' + kLetters[static_cast<int>(unit)];
}

UtcDateTime TwsHistoricalStep::request_start(UtcDateTime end) const {
  if ((unit == Unit::Months || unit == Unit::Years) && count <= 100'000) {
    const std::int64_t months = static_cast<std::int64_t>(count) * (unit == Unit::Years ? 12 : 1);
    const auto day_point = date::floor<date::days>(end);
    const date::year_month_day ymd{day_point};
    date::year_month target = date::year_month(ymd.year(), ymd.month()) - date::months(months);
    if (target.ok() && target.year() >= date::year(1678)) {
      const date::day last = date::year_month_day_last(target.year(), date::month_day_last(target.month())).day();
      // The day is clamped to the target month: 31 March less 1 month is 28 or 29 February. The
      // time of day is added back unchanged.
      const date::year_month_day moved{target.year(), target.month(), std::min(ymd.day(), last)};
      return UtcDateTime(date::sys_days(moved)) + (end - day_point);
    }
  }
  return end - approximate_duration();
}

// An empty or reversed window still gives one chunk, so the result is never empty.
std::vector<TwsHistoricalChunk> tws_historical_chunks_for_mode(UtcDateTime start, UtcDateTime end, BarSize bar_size,
                                                              TwsHistMode mode) {
  std::vector<TwsHistoricalChunk> chunks;
  if (!bar_size.is_intraday()) {
    // A started day counts whole: Monday 00:00 to Friday 23:59 asks for 5
    // days, so Monday is not lost (and then cached as covered).
    const std::int64_t days = std::max<std::int64_t>(ceil_div(whole_seconds(start, end), kDay), 1);
    TwsHistoricalStep step{Unit::Days, static_cast<std::uint64_t>(days)};
    // 366 days ask for 2 Y and 32 days for 5 W; rounding up may reach back before the start but
    // does not fall short of it.
    if (days >= 366) {
      step = {Unit::Years, static_cast<std::uint64_t>(ceil_div(days, 365))};
    } else if (days >= 32) {
      step = {Unit::Weeks, static_cast<std::uint64_t>(ceil_div(days, 7))};
    }
    chunks.push_back({step, end});
    return chunks;
  }
  const bool legacy = mode == TwsHistMode::Legacy;
  const TwsHistoricalStep initial = legacy ? legacy_step(bar_size) : sized_step(bar_size);
  UtcDateTime cursor = end;
  // A window cannot need more chunks than its seconds; the bound keeps a
  // degenerate window from looping.
  for (std::size_t guard = 0; guard < 100'000; ++guard) {
    TwsHistoricalStep step = initial;
    if (!legacy) {
      const std::int64_t remaining = whole_seconds(start, cursor);
      // For 1-minute bars over 12 days the newest chunk takes the full 9 D, the 3 days left give 4
      // D, and the cursor passes the start.
      if (std::chrono::seconds(remaining) < initial.approximate_duration()) {
        const TwsHistoricalStep candidate = remainder_step(remaining);
        // Rounding can make the remainder step longer than the full one: 8.5 days left would ask
        // for 10 D, so 9 D stays.
        if (candidate.approximate_duration() < initial.approximate_duration()) step = candidate;
      }
    }
    chunks.push_back({step, cursor});
    cursor -= step_back(step);
    if (cursor <= start) break;
  }
  std::reverse(chunks.begin(), chunks.end());
  return chunks;
}

std::uint64_t historical_timeout_ms(const DataRequest& request) {
  if (const std::optional<std::string> value = env_text("ZIR_TWS_SYNC_TIMEOUT_MS")) {
    if (const std::optional<std::uint64_t> parsed = parse_unsigned(*value); parsed && *parsed > 0) return *parsed;
  }
  const std::int64_t days = std::max<std::int64_t>(whole_seconds(request.start_date, request.end_date) / kDay, 1);
  std::int64_t base = 20000;
  std::int64_t per_day = 6000;
  const BarSize size = request.bar_size;
  switch (size.kind()) {
    case BarSize::Kind::Minute1: per_day = 10000; break;
    case BarSize::Kind::Minute5: per_day = 8000; break;
    case BarSize::Kind::Minute15: per_day = 5000; break;
    case BarSize::Kind::Minute30: per_day = 4000; break;
    case BarSize::Kind::Minutes:
      switch (size.count()) {
        case 1: per_day = 10000; break;
        case 5: per_day = 8000; break;
        case 15: per_day = 5000; break;
        case 30: per_day = 4000; break;
        default: per_day = 6000;
      }
      break;
    case BarSize::Kind::Hour1: per_day = 2000; break;
    case BarSize::Kind::Hour4: per_day = 1500; break;
    case BarSize::Kind::Hours: per_day = size.count() == 1 ? 2000 : 1500; break;
    case BarSize::Kind::Daily:
      base = 30000;
      per_day = 100;
      break;
    case BarSize::Kind::Weekly:
    case BarSize::Kind::Monthly:
      base = 45000;
      per_day = 50;
      break;
  }
  // 9 days of 1-minute bars get 20000 + 9 * 10000 = 110000 ms; 42 days of 5-minute bars would get
  // 356000 and are held at 300000. The cap on days only guards the product.
  const std::int64_t capped_days = std::min<std::int64_t>(days, 1'000'000);
  return static_cast<std::uint64_t>(std::min<std::int64_t>(base + capped_days * per_day, 300000));
}

TwsHistoryPlan plan_tws_history(const DataRequest& request, UtcDateTime fetch_start) {
  TwsHistoryPlan plan;
  plan.mode = tws_hist_mode();
  plan.max_inflight = std::max<std::size_t>(tws_hist_max_inflight(plan.mode), 1);
  plan.chunks = tws_historical_chunks_for_mode(fetch_start, request.end_date, request.bar_size, plan.mode);
  std::uint64_t longest = 0;
  for (const TwsHistoricalChunk& chunk : plan.chunks) {
    DataRequest span = request;
    span.start_date = chunk.step.request_start(chunk.end);
    span.end_date = chunk.end;
    plan.timeouts_ms.push_back(historical_timeout_ms(span));
    longest = std::max(longest, plan.timeouts_ms.back());
  }
  // The clamp applies to an environment value too: 5000 there leaves each chunk's time-out at 5000
  // but makes the reply wait 15000.
  plan.reply_wait = std::chrono::milliseconds(std::clamp<std::uint64_t>(longest, 15000, 300000));
  return plan;
}

std::string format_tws_historical_end(UtcDateTime time) {
  // Floored to seconds because %S would print the fraction of a finer time.
  return date::format("%Y%m%d-%H:%M:%S", date::floor<std::chrono::seconds>(time));
}

}  // namespace zir
