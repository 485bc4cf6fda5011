/*
 * Turns the JSON bars of a live chart into typed bars in time order, picks the part a run
 * simulates, narrows the universe to the selected symbol and puts the bars behind an in-memory
 * provider. Unusable input yields an empty optional in the parsing helpers, so one bad bar is
 * dropped without failing the request; an empty bar list becomes an error only when the provider
 * is built. The window step depends on the ascending order that live_chart_bars_from_params
 * leaves, because it reads the ends of the list as first and last bar and bisects it.
 */
#include "app/script_runs/live_chart_provider.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/script_runs/run_settings.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "zir/analysis/static_options.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

constexpr std::int64_t kNanosPerMilli = 1'000'000;
// The largest count whose product with kNanosPerMilli still fits in 64 bits: 9223372036854
// milliseconds, an instant in the year 2262.
constexpr std::int64_t kMostMillis = std::numeric_limits<std::int64_t>::max() / kNanosPerMilli;

const JsonValue* first_present(const JsonValue& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto found = object.find(key);
    if (found != object.end()) return &*found;
  }
  return nullptr;
}

std::optional<zir::UtcDateTime> from_millis(std::int64_t millis) {
  // Tested before the multiplication, since signed overflow is undefined behaviour.
  if (millis > kMostMillis || millis < -kMostMillis) return std::nullopt;
  return zir::UtcDateTime(std::chrono::nanoseconds(millis * kNanosPerMilli));
}

std::optional<zir::UtcDateTime> bar_time(const JsonValue& value) {
  // Asked first because is_number_integer is true for unsigned numbers too; a value above the
  // signed maximum would turn negative in the signed read below.
  if (value.is_number_unsigned()) {
    const auto millis = value.get<std::uint64_t>();
    if (millis > static_cast<std::uint64_t>(kMostMillis)) return std::nullopt;
    return from_millis(static_cast<std::int64_t>(millis));
  }
  if (value.is_number_integer()) return from_millis(value.get<std::int64_t>());
  if (value.is_number_float()) {
    // The fraction decides the unit: 1700000000.5 is taken as seconds and gives 1700000000500
    // milliseconds, while the integer 1700000000 is already milliseconds and lands in January
    // 1970.
    const double millis = std::trunc(value.get<double>() * 1000.0);
    // The range is checked while the value is still a double, because casting one that does not
    // fit an integer is undefined. kMostMillis lies below 2^53, so its double is exact.
    if (!std::isfinite(millis) || std::abs(millis) > static_cast<double>(kMostMillis)) return std::nullopt;
    return from_millis(static_cast<std::int64_t>(millis));
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto at = zir::parse_rfc3339(text)) return at;
    const YmdRead date = read_ymd_date(text);
    if (!date.date) return std::nullopt;
    // Whole days since 1970 times the seconds of a day: 2024-01-02 is day 19724 and gives
    // 1704153600.
    return zir::utc_from_unix_seconds(zir::days_from_civil(*date.date) * 86400);
  }
  return std::nullopt;
}

// A JSON number, or a text that reads whole as a decimal number.
std::optional<double> number_of(const JsonValue& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  // std::from_chars takes no leading plus, so one is removed: "+5" reads as 5. "+-5" keeps its
  // plus and is therefore rejected, as is a lone "+".
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double out = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The end test refuses a partly read text: "12abc" parses as 12 but leaves three characters
  // over.
  if (failed != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

std::optional<double> price(const JsonValue& bar, std::initializer_list<const char*> keys) {
  const JsonValue* value = first_present(bar, keys);
  if (value == nullptr) return std::nullopt;
  const std::optional<double> number = number_of(*value);
  // Texts such as "inf" and "nan" get through std::from_chars, so number_of alone does not
  // guarantee a finite price.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::int64_t volume(const JsonValue& bar) {
  const JsonValue* value = first_present(bar, {"Volume", "volume", "v"});
  if (value == nullptr) return 0;
  const double number = number_of(*value).value_or(0.0);
  if (std::isnan(number) || number <= 0) return 0;
  // As a double the 64-bit maximum rounds up to 2^63, which no longer fits; >= keeps that value,
  // and infinity, away from the cast below.
  if (number >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(number);
}

bool weekend(std::chrono::sys_days day) {
  const std::chrono::weekday w{day};
  return w == std::chrono::Saturday || w == std::chrono::Sunday;
}

}  // namespace

std::optional<LiveChartBar> parse_live_chart_bar(const JsonValue& element) {
  if (!element.is_object()) return std::nullopt;
  const JsonValue* time = first_present(element, {"Date", "date", "time", "t"});
  if (time == nullptr) return std::nullopt;
  const std::optional<zir::UtcDateTime> at = bar_time(*time);
  if (!at) return std::nullopt;
  const auto open = price(element, {"Open", "open", "o"});
  const auto high = price(element, {"High", "high", "h"});
  const auto low = price(element, {"Low", "low", "l"});
  const auto close = price(element, {"Close", "close", "c"});
  if (!open || !high || !low || !close) return std::nullopt;
  return LiveChartBar{*open, *high, *low, *close, volume(element), *at};
}

std::vector<LiveChartBar> live_chart_bars_from_params(const JsonValue& params) {
  std::vector<LiveChartBar> bars;
  if (!params.is_object()) return bars;
  const JsonValue* list = first_present(params, {"livePriceBars", "live_price_bars", "liveBars", "live_bars"});
  if (list == nullptr || !list->is_array()) return bars;
  for (const JsonValue& element : *list) {
    if (auto bar = parse_live_chart_bar(element)) bars.push_back(*bar);
  }
  // std::unique compares neighbours only, so the sort has to come first. Of two bars at 10:00
  // supplied with closes 5 and 7, the one with 5 stays.
  std::stable_sort(bars.begin(), bars.end(), [](const LiveChartBar& a, const LiveChartBar& b) { return a.t < b.t; });
  bars.erase(std::unique(bars.begin(), bars.end(), [](const LiveChartBar& a, const LiveChartBar& b) { return a.t == b.t; }),
             bars.end());
  return bars;
}

LiveChartWindow live_chart_simulation_window(std::vector<LiveChartBar> bars, std::string_view script,
                                             zir::BarSize bar_size, zir::UtcDateTime start, zir::UtcDateTime end) {
  if (bars.empty()) return {std::move(bars), start, end};
  // Copied out before the list is moved into any result; front and back need the empty case
  // handled above.
  const zir::UtcDateTime first = bars.front().t;
  const zir::UtcDateTime last = bars.back().t;
  if (!bar_size.is_intraday()) return {std::move(bars), first, std::max(first, std::min(end, last))};

  const std::uint32_t lookback = zir::script_intraday_lookback_days(script);
  // Splits the start into date and time of day, so that the loop can step over whole dates.
  auto day = std::chrono::floor<std::chrono::days>(start);
  const auto time_of_day = start - day;
  // With a start on Monday 14:30 and a lookback of 2, the first step passes Sunday and Saturday to
  // Friday, the second reaches Thursday, and the warm-up starts Thursday 14:30. Holidays count as
  // weekdays; a lookback of 0 leaves the start as it is.
  for (std::uint32_t i = 0; i < lookback; ++i) {
    day -= std::chrono::days(1);
    while (weekend(day)) day -= std::chrono::days(1);
  }
  const zir::UtcDateTime warm_up = day + time_of_day;
  const auto kept = std::lower_bound(bars.begin(), bars.end(), warm_up,
                                     [](const LiveChartBar& bar, zir::UtcDateTime at) { return bar.t < at; });
  // Trimming here would leave no bars at all, or only warm-up bars with nothing to simulate.
  if (kept == bars.end() || last < start) return {std::move(bars), first, last};
  bars.erase(bars.begin(), kept);
  const zir::UtcDateTime window_start = std::max(start, bars.front().t);
  // The outer max keeps the window from running backwards when the end lies before its start; it
  // then shrinks to a single instant.
  const zir::UtcDateTime window_end = std::max(window_start, std::min(end, last));
  return {std::move(bars), window_start, window_end};
}

LiveChartUniverse live_chart_universe(std::vector<zir::Ticker> tickers, std::vector<std::string> symbols,
                                      const std::optional<std::string>& selected) {
  const std::string_view wanted = selected ? codec::trim_unicode_white_space(*selected) : std::string_view();
  if (!wanted.empty()) {
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (!ascii_iequals(codec::trim_unicode_white_space(symbols[i]), wanted)) continue;
      // The two lists are paired by position. A match with no ticker at its index ends the search,
      // and both lists are returned whole.
      if (i < tickers.size()) return {{std::move(tickers[i])}, {std::move(symbols[i])}};
      break;
    }
  }
  return {std::move(tickers), std::move(symbols)};
}

std::shared_ptr<zir::DataProvider> build_live_chart_data_provider(std::vector<zir::Ticker> tickers,
                                                                  std::string_view chart_symbol,
                                                                  std::vector<LiveChartBar> bars,
                                                                  zir::BarSize bar_size) {
  if (bars.empty()) throw AppError("No valid live chart bars supplied");
  const std::string_view symbol = codec::trim_unicode_white_space(chart_symbol);
  if (!symbol.empty()) {
    zir::Ticker charted = zir::Ticker::symbol(std::string(symbol));
    // Appended only when no equal ticker is listed, so the charted symbol does not appear twice.
    if (std::find(tickers.begin(), tickers.end(), charted) == tickers.end()) tickers.push_back(std::move(charted));
  }
  zir::SharedTickerData series;
  try {
    series = zir::bars_to_ticker_data(bars, bar_size, zir::AdjustType::None);
  } catch (const zir::InterpreterError& e) {
    throw AppError(e.text());
  }
  return std::make_shared<zir::LiveChartDataProvider>(std::move(tickers), std::move(series));
}

}  // namespace quenlor::app
