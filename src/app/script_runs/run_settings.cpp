/*
 * Turns the loosely typed JSON of a run request into the settings a run works with.
 * read_run_settings drives it: the cfg_* readers pick values by key, read_range_date sends the
 * range texts through parse_run_date, and the symbols come from the request's own list or, when
 * that gives nothing, from a watchlist. Unusable dates and time frames raise AppError, while the
 * other settings fall back to defaults or an empty list. Several readers return views or
 * references into the JSON they were given, so that JSON must outlive the results.
 */
#include "app/script_runs/run_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/script_runs/watchlists_json.h"
#include "app/shell/app_error.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/toolserver/argument_helpers.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;
using codec::json_member;

constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

std::string_view trimmed(std::string_view text) { return codec::trim_unicode_white_space(text); }

// Reads `min`..`max` decimal digits at the front of `text`; the reason on failure.
std::string_view read_number(std::string_view& text, std::size_t max, std::int64_t& out) {
  // Running out of text and meeting a wrong character give different reasons: "2024-" ends too
  // early, "2024-x" is invalid.
  if (text.empty()) return kTooShort;
  if (text[0] < '0' || text[0] > '9') return kInvalid;
  std::int64_t value = 0;
  std::size_t used = 0;
  // Digits beyond `max` stay in `text` for the next step to reject: in "20240-01-01" the year
  // reads 2024 and read_dash then meets "0".
  while (used < text.size() && used < max && text[used] >= '0' && text[used] <= '9') {
    const int digit = text[used] - '0';
    // Tested before the multiplication, because signed overflow would be undefined behaviour.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return kOutOfRange;
    value = value * 10 + digit;
    ++used;
  }
  // `text` and `out` change on success alone; every failure returns above this point.
  text.remove_prefix(used);
  out = value;
  return {};
}

std::string_view read_dash(std::string_view& text) {
  if (text.empty()) return kTooShort;
  if (text[0] != '-') return kInvalid;
  text.remove_prefix(1);
  return {};
}

bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be 1 to 12, since it indexes the table.
unsigned days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Keeps first-seen order. The comparison is exact, so "spy" and "SPY" both stay.
void add_unique(std::vector<std::string>& out, std::string_view symbol) {
  if (symbol.empty()) return;
  if (std::find(out.begin(), out.end(), symbol) == out.end()) out.emplace_back(symbol);
}

std::string_view without_dollars(std::string_view text) {
  while (!text.empty() && text.front() == '$') text.remove_prefix(1);
  return text;
}

// An item's symbol: under "data" when the item has that key, else at its top.
std::optional<std::string_view> item_symbol(const JsonValue& item) {
  const JsonValue* holder = json_member(item, "data");
  if (holder == nullptr) holder = &item;
  // "symbol" wins over "ticker", but one that is not a string is passed over. An empty text is
  // returned as it is and dropped later by add_unique.
  for (const char* key : {"symbol", "ticker"}) {
    if (const JsonValue* v = json_member(*holder, key); v != nullptr && v->is_string()) {
      return std::string_view(v->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

constexpr std::string_view kRangeKey = "dateRange";

// The fallback goes through the same parser as a request's text. It replaces an absent or non-text
// value, not an empty text, which fails in parse_run_date.
RunDate read_range_date(const JsonValue& cfg, const char* key, std::string_view fallback) {
  const JsonValue* range = json_member(cfg, kRangeKey);
  const JsonValue* value = range ? json_member(*range, key) : nullptr;
  std::string text = value && value->is_string() ? value->get<std::string>() : std::string(fallback);
  // Parsed before the return moves `text` away.
  const zir::UtcDateTime at = parse_run_date(text);
  return {std::move(text), at};
}

}  // namespace

// The result refers into `params`, so a temporary must not be passed if the reference is kept.
const JsonValue& data_source_config(const JsonValue& params) {
  const JsonValue* cfg = json_member(params, "dataSourceConfig");
  return cfg ? *cfg : params;
}

// A value of the wrong type does not end the search: "initialCapital": "5000" beside
// "initial_capital": 7000 gives 7000.
std::optional<double> cfg_optional_f64(const JsonValue& cfg, Keys keys) {
  for (const auto key : keys) {
    if (const JsonValue* v = json_member(cfg, key); v != nullptr && v->is_number()) return v->get<double>();
  }
  return std::nullopt;
}

double cfg_f64(const JsonValue& cfg, Keys keys, double fallback) { return cfg_optional_f64(cfg, keys).value_or(fallback); }

// The view points into the string held by `cfg` and dangles once that value is changed or
// destroyed.
std::optional<std::string_view> cfg_str(const JsonValue& cfg, Keys keys) {
  for (const auto key : keys) {
    if (const JsonValue* v = json_member(cfg, key); v != nullptr && v->is_string()) {
      return std::string_view(v->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> cfg_u64(const JsonValue& cfg, Keys keys) {
  for (const auto key : keys) {
    const JsonValue* v = json_member(cfg, key);
    if (v == nullptr) continue;
    // Unsigned numbers are taken first, so values above the signed 64-bit maximum are not squeezed
    // through int64_t below.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
      const auto n = v->get<std::int64_t>();
      if (n >= 0) return static_cast<std::uint64_t>(n);
      continue;
    }
    if (!v->is_string()) continue;
    std::string_view text = trimmed(v->get_ref<const std::string&>());
    // One plus sign is dropped; a second one fails the digit test below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) continue;
    std::uint64_t value = 0;
    bool ok = true;
    for (const char c : text) {
      // The digit test must come first, so that c - '0' is 0 to 9 in the overflow test.
      // 18446744073709551615 passes, and one more fails on its last digit.
      if (c < '0' || c > '9' || value > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10) {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A malformed or too large text moves on to the next key instead of ending the search.
    if (ok) return value;
  }
  return std::nullopt;
}

bool cfg_bool(const JsonValue& cfg, Keys keys, bool fallback) {
  for (const auto key : keys) {
    if (const JsonValue* v = json_member(cfg, key); v != nullptr && v->is_boolean()) return v->get<bool>();
  }
  return fallback;
}

std::optional<double> numeric_ds_field(const JsonValue& cfg, const CapitalKeys& keys) {
  return cfg_optional_f64(cfg, keys);
}

// Each step consumes its part from the front of `rest` and runs while `reason` is empty, so the
// first failure is the one reported. The reasons are views of static texts and stay valid after
// the return.
YmdRead read_ymd_date(std::string_view text) noexcept {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::string_view rest = text;
  std::string_view reason;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    const bool negative = rest[0] == '-';
    rest.remove_prefix(1);
    // With a sign the year has no digit limit, so "+12024-01-01" gets past this step, while an
    // unsigned year stops after four digits.
    reason = read_number(rest, std::numeric_limits<std::size_t>::max(), year);
    if (negative) year = -year;
  } else {
    reason = read_number(rest, 4, year);
  }
  if (reason.empty()) reason = read_dash(rest);
  if (reason.empty()) reason = read_number(rest, 2, month);
  if (reason.empty()) reason = read_dash(rest);
  if (reason.empty()) reason = read_number(rest, 2, day);
  // "2024-01-051" ends here: the day takes "05" and "1" is left over.
  if (reason.empty() && !rest.empty()) reason = kTooLong;
  if (!reason.empty()) return {std::nullopt, reason};
  // The month range is tested before days_in_month uses it as an index. "2023-02-29" fails because
  // 29 exceeds 28.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return {std::nullopt, kOutOfRange};
  const zir::CivilDate date{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
  const std::int64_t days = zir::days_from_civil(date);
  // The day count is bounded before it is multiplied by 86400, so the product cannot overflow when
  // the last condition asks whether the instant can be held.
  if (days > std::numeric_limits<std::int64_t>::max() / 86400 || days < std::numeric_limits<std::int64_t>::min() / 86400 ||
      !zir::utc_from_unix_seconds(days * 86400)) {
    return {std::nullopt, kOutOfRange};
  }
  return {date, {}};
}

zir::UtcDateTime parse_run_date(std::string_view text) {
  if (auto at = zir::parse_rfc3339(text)) return *at;
  const YmdRead read = read_ymd_date(text);
  if (!read.date) throw AppError("Invalid date '" + std::string(text) + "': " + std::string(read.reason));
  // Dereferenced without a test because read_ymd_date returns a date only after this same
  // conversion has succeeded.
  return *zir::utc_from_unix_seconds(zir::days_from_civil(*read.date) * 86400);
}

zir::BarSize parse_bar_size(std::string_view text) {
  try {
    return zir::toolserver::parse_bar_size(text);
  } catch (const std::exception& e) {
    // Rethrown with the same text, so callers meet a single error type for bad settings.
    throw AppError(e.what());
  }
}

bool is_intraday_timeframe(std::string_view text) noexcept {
  try {
    return zir::toolserver::parse_bar_size(text).is_intraday();
  } catch (const std::exception&) {
    // An unreadable time frame counts as not intraday, which also keeps the noexcept promise.
    return false;
  }
}

std::vector<std::string> canonical_ticker_symbols(const JsonValue& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (!element.is_string()) continue;
    const auto symbol = without_dollars(trimmed(element.get_ref<const std::string&>()));
    if (!symbol.empty()) out.emplace_back(symbol);
  }
  return out;
}

std::vector<std::string> watchlist_symbols(const WatchlistDocument& document, std::optional<std::string_view> id) {
  std::vector<std::string> out;
  if (!document) return out;
  const JsonValue* lists = json_member(*document, "watchlists");
  if (lists == nullptr || !lists->is_array()) return out;
  const JsonValue* chosen = nullptr;
  for (const auto& list : *lists) {
    const JsonValue* field = json_member(list, id ? "id" : "type");
    // An id that matches no list gives an empty result; it does not fall back to the "financial"
    // list.
    const std::string_view wanted = id ? *id : std::string_view("financial");
    if (field != nullptr && field->is_string() && field->get_ref<const std::string&>() == wanted) {
      chosen = &list;
      break;
    }
  }
  if (chosen == nullptr) return out;
  const JsonValue* items = json_member(*chosen, "items");
  if (items == nullptr || !items->is_array()) return out;
  for (const auto& item : *items) {
    // Watchlist symbols are trimmed but keep a leading "$", unlike those from "tickers".
    if (const auto symbol = item_symbol(item)) add_unique(out, trimmed(*symbol));
  }
  return out;
}

std::vector<std::string> ticker_symbols_from_ds_cfg(const JsonValue& cfg, const WatchlistDocument& document) {
  std::vector<std::string> out;
  if (const JsonValue* tickers = json_member(cfg, "tickers"); tickers != nullptr && tickers->is_array()) {
    for (const auto& element : *tickers) {
      if (element.is_string()) add_unique(out, without_dollars(trimmed(element.get_ref<const std::string&>())));
    }
    // A list holding just blanks or non-texts counts as no list, and the watchlist is used.
    if (!out.empty()) return out;
  }
  static constexpr std::string_view kWatchlistKey[] = {"watchlistId"};
  return watchlist_symbols(document, cfg_str(cfg, kWatchlistKey));
}

std::vector<std::string> watchlist_id_to_ticker_symbols(const App& app, std::optional<std::string_view> id) {
  return watchlist_symbols(read_watchlists_json(app), id);
}

std::vector<std::string> resolve_ticker_symbols_from_ds_cfg(const App& app, const JsonValue& cfg) {
  // The store is read only when the request's own tickers give nothing.
  auto own = ticker_symbols_from_ds_cfg(cfg, std::nullopt);
  if (!own.empty()) return own;
  // This second pass finds the request's own list empty again and goes on to the watchlist.
  return ticker_symbols_from_ds_cfg(cfg, read_watchlists_json(app));
}

double initial_capital_of(const JsonValue& cfg) {
  const auto found = numeric_ds_field(cfg, kStandardCapitalKeys);
  // The check applies to the first number found and later keys are not tried: "initialCapital": 0
  // beside "initial_capital": 5000 gives 100000.
  return found && std::isfinite(*found) && *found > 0 ? *found : kDefaultInitialCapital;
}

RunSettings read_run_settings(const JsonValue& cfg, const WatchlistDocument& document) {
  RunSettings s;
  s.start = read_range_date(cfg, "start", kDefaultRunStart);
  s.end = read_range_date(cfg, "end", kDefaultRunEnd);
  static constexpr std::string_view kTimeframe[] = {"timeframe"};
  static constexpr std::string_view kProvider[] = {"provider"};
  s.timeframe = std::string(cfg_str(cfg, kTimeframe).value_or(kDefaultTimeframe));
  // Needs s.timeframe, set just above; the text stays as the request wrote it.
  s.bar_size = parse_bar_size(s.timeframe);
  s.provider = std::string(cfg_str(cfg, kProvider).value_or(kDefaultProvider));
  s.initial_capital = initial_capital_of(cfg);
  s.tickers = ticker_symbols_from_ds_cfg(cfg, document);
  return s;
}

}  // namespace quenlor::app
