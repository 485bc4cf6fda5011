/*
 * Helps prepare chart and table requests in three separate ways. Saved dashboard rows are merged
 * into fresh ones, with date and ticker text as the identity of a row, and the result is sorted
 * newest first. The start of intraday history is worked out from a recorded or default start,
 * moved back for the script's warm-up and capped relative to the end. The selected symbol of a
 * request is matched to the spelling used in the symbol list.
 */
#include "app/charts/request_helpers.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "app/dashboard_store/dashboard_history.h"
#include "app/script_runs/run_settings.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/analysis/static_options.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;
using codec::json_member;

constexpr std::int64_t kDay = 86400;
// The furthest a computed intraday start may lie before the end of the window, warm-up included.
constexpr std::int64_t kHistoryFloorSeconds = 400 * kDay;

// A cell's text: the value when a text, the "data" text of an object.
std::optional<std::string_view> cell_text(const JsonValue* cell) {
  // The returned view points into the cell's own string, so it must be copied before the row is
  // moved or changed, as explore_row_key does.
  if (cell == nullptr) return std::nullopt;
  if (cell->is_string()) return std::string_view(cell->get_ref<const std::string&>());
  if (cell->is_object()) {
    const JsonValue* data = json_member(*cell, "data");
    if (data != nullptr && data->is_string()) return std::string_view(data->get_ref<const std::string&>());
  }
  return std::nullopt;
}

// The standard library has no hash for pairs. Shifting the first hash into the mix makes the order
// of the two texts count, so a swapped pair does not simply collide.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept {
    const std::size_t a = std::hash<std::string>{}(key.first);
    return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};

// `time` moved by `seconds`, held within the instants the engine can hold.
zir::UtcDateTime shifted(zir::UtcDateTime time, std::int64_t seconds) {
  using Nanos = std::chrono::nanoseconds;
  // A 64-bit nanosecond count spans only about 292 years either side of 1970, so the sum is formed
  // in 128 bits and clamped before it is narrowed; otherwise a large shift would overflow.
  const __int128 moved = static_cast<__int128>(time.time_since_epoch().count()) +
                         static_cast<__int128>(seconds) * 1'000'000'000;
  const __int128 low = std::numeric_limits<Nanos::rep>::min();
  const __int128 high = std::numeric_limits<Nanos::rep>::max();
  return zir::UtcDateTime(Nanos(static_cast<Nanos::rep>(std::clamp(moved, low, high))));
}

// A full timestamp is tried first; a bare date such as 2024-03-01 then means midnight UTC of that
// day. Text that fits neither gives nullopt, which the caller treats like a missing start.
std::optional<zir::UtcDateTime> read_start_date(std::string_view text) {
  if (auto at = zir::parse_rfc3339(text)) return at;
  const YmdRead read = read_ymd_date(text);
  if (!read.date) return std::nullopt;
  return zir::utc_from_unix_seconds(zir::days_from_civil(*read.date) * kDay);
}

}  // namespace

// A row without a non-empty text date has no key and so takes no part in duplicate checks. A
// missing ticker becomes an empty text instead, so tables without tickers are still keyed by date
// alone.
std::optional<std::pair<std::string, std::string>> explore_row_key(const JsonValue& row) {
  if (!row.is_object()) return std::nullopt;
  const auto date = cell_text(json_member(row, "Date"));
  if (!date || date->empty()) return std::nullopt;
  const auto ticker = cell_text(json_member(row, "Ticker"));
  return std::make_pair(std::string(*date), std::string(ticker.value_or(std::string_view())));
}

// Dates compare as text, which follows time only while they share a year-first format. Rows dated
// 01-02 B, 01-03 A and 01-02 A of one year come out as 01-03 A, 01-02 A, 01-02 B. Rows without a
// key get an empty date and land at the end, in their former order.
void sort_explore_rows(std::vector<JsonValue>& rows) {
  std::vector<std::pair<std::pair<std::string, std::string>, std::size_t>> keyed;
  keyed.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keyed.emplace_back(explore_row_key(rows[i]).value_or(std::pair<std::string, std::string>()), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first.first != b.first.first) return a.first.first > b.first.first;
    return a.first.second < b.first.second;
  });
  std::vector<JsonValue> sorted;
  sorted.reserve(rows.size());
  // Rows are moved only now, after all keys have been copied out, since a moved row can no longer
  // be read.
  for (auto& [key, index] : keyed) sorted.push_back(std::move(rows[index]));
  rows = std::move(sorted);
}

void merge_history_into_rows(const std::vector<std::string>& columns, std::vector<JsonValue>& rows,
                             std::vector<JsonValue> history) {
  // With no history the rows keep their given order; sorting happens only after a merge.
  if (history.empty()) return;
  std::unordered_set<std::pair<std::string, std::string>, PairHash> seen;
  for (const auto& row : rows) {
    if (auto key = explore_row_key(row)) seen.insert(std::move(*key));
  }
  for (auto& old : history) {
    auto key = explore_row_key(old);
    // Fresh rows were entered first, so they win over history with the same key, and among
    // repeated history rows the first one stays.
    if (!key || !seen.insert(std::move(*key)).second) continue;
    JsonValue row = JsonValue::object();
    // The old row is rebuilt to the current columns: members no longer listed are dropped and
    // columns it lacks become null.
    for (const auto& column : columns) {
      const auto cell = old.find(column);
      row[column] = cell != old.end() ? std::move(*cell) : JsonValue(nullptr);
    }
    rows.push_back(std::move(row));
  }
  sort_explore_rows(rows);
}

void merge_dashboard_history_rows(const App& app, std::string_view dashboard_id, const std::vector<std::string>& columns,
                                  std::vector<JsonValue>& rows) {
  if (dashboard_id.empty() || columns.empty()) return;
  // History rows keep only the listed columns, so without "Date" they would lose the key that
  // sorting relies on.
  if (std::find(columns.begin(), columns.end(), "Date") == columns.end()) return;
  merge_history_into_rows(columns, rows, snapshot_rows_for(app, dashboard_id));
}

std::int64_t default_lookback_seconds(zir::BarSize bar_size) noexcept {
  using Kind = zir::BarSize::Kind;
  const unsigned n = bar_size.count();
  switch (bar_size.kind()) {
    case Kind::Minute1:
      return 7 * kDay;
    case Kind::Minute5:
      return 14 * kDay;
    case Kind::Minute15:
      return 30 * kDay;
    case Kind::Minute30:
      return 60 * kDay;
    // Other minute counts take the span of the next named size up: 10 minutes gets 14 days like
    // 5-minute bars up to that bound, 20 gets 60, and 45 gets 90.
    case Kind::Minutes:
      if (n == 1) return 7 * kDay;
      if (n <= 10) return 14 * kDay;
      if (n <= 15) return 30 * kDay;
      if (n <= 30) return 60 * kDay;
      return 90 * kDay;
    case Kind::Hour1:
      return 180 * kDay;
    case Kind::Hour4:
      return 365 * kDay;
    case Kind::Hours:
      return n == 1 ? 180 * kDay : 365 * kDay;
    default:
      return 0;
  }
}

zir::UtcDateTime grafyn_history_start_with_lookback(const JsonValue& request, std::int64_t lookback_days,
                                                    zir::BarSize bar_size, zir::UtcDateTime fallback_start,
                                                    zir::UtcDateTime end) {
  if (!bar_size.is_intraday()) return fallback_start;
  std::optional<zir::UtcDateTime> recorded;
  const JsonValue* args = json_member(request, "backtest_arguments");
  if (const JsonValue* start = args ? json_member(*args, "start_date") : nullptr; start != nullptr && start->is_string()) {
    recorded = read_start_date(start->get_ref<const std::string&>());
  }
  // A recorded start is held to the end at the latest. Without one, the default span counts back
  // from the end but not past fallback_start: 5-minute bars ending 2024-06-30 start at 2024-06-16
  // unless the fallback is later.
  const zir::UtcDateTime base = recorded ? std::min(*recorded, end)
                                         : std::max(shifted(end, -default_lookback_seconds(bar_size)), fallback_start);
  // Turns trading days into calendar days, 7 for every 5 rounded up, plus 3 spare. A lookback of
  // 10 gives 74 / 5 = 14, then 17 days; a lookback below 1 adds none.
  const std::int64_t warmup_days = lookback_days < 1 ? 0 : (7 * lookback_days + 4) / 5 + 3;
  const zir::UtcDateTime candidate = shifted(base, -warmup_days * kDay);
  const zir::UtcDateTime floor = shifted(end, -kHistoryFloorSeconds);
  if (candidate < floor) {
    const std::string requested = zir::format_rfc3339_utc(base);
    const std::string floor_text = zir::format_rfc3339_utc(floor);
    // The logged "requested" value is the start before warm-up, so it can be later than the floor
    // when the warm-up alone crossed it.
    log::warn(kGrafynHistoryCappedText, {{"requested", requested}, {"floor", floor_text}});
    return floor;
  }
  return candidate;
}

zir::UtcDateTime grafyn_history_start(const JsonValue& request, std::string_view script, zir::BarSize bar_size,
                                      zir::UtcDateTime fallback_start, zir::UtcDateTime end) {
  // Returns early so that the script is not examined for its lookback when the bars are not
  // intraday.
  if (!bar_size.is_intraday()) return fallback_start;
  return grafyn_history_start_with_lookback(request, zir::script_intraday_lookback_days(script), bar_size,
                                            fallback_start, end);
}

std::optional<std::string> selected_grafyn_symbol(const JsonValue& request, const std::vector<std::string>& symbols) {
  static constexpr std::string_view kKeys[] = {"selectedSymbol", "selected_symbol", "activeSymbol", "active_symbol"};
  // The first key found decides, even if its value turns out not to be text; later keys are then
  // not tried, and dataSourceConfig is consulted only when the request itself has none of them.
  const auto first_present = [](const JsonValue& holder) -> const JsonValue* {
    for (const auto key : kKeys) {
      if (const JsonValue* v = json_member(holder, key)) return v;
    }
    return nullptr;
  };
  const JsonValue* taken = first_present(request);
  if (taken == nullptr) {
    if (const JsonValue* cfg = json_member(request, "dataSourceConfig")) taken = first_present(*cfg);
  }
  if (taken == nullptr || !taken->is_string() || symbols.empty()) return std::nullopt;
  const std::string_view wanted = codec::trim_unicode_white_space(taken->get_ref<const std::string&>());
  if (wanted.empty()) return std::nullopt;
  for (const auto& symbol : symbols) {
    // Returns the list's spelling, not the request's: " aapl " selects "AAPL".
    if (ascii_iequals(symbol, wanted)) return symbol;
  }
  return std::nullopt;
}

}  // namespace quenlor::app
