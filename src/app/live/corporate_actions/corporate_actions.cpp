/*
 * Loads stock splits from Yahoo's chart service and uses them to turn split-adjusted prices back
 * into those quoted on a given day. A ticker is mapped to a Yahoo symbol, fetched from two hosts
 * with retries, and parsed into dated ratios. These become corporate actions with reproducible
 * ids, or feed the two restore functions, which multiply bars in place. A ratio is new shares per
 * old share throughout, and days are compared in the contract's time zone, except for bars that
 * are not intraday, whose day is read in UTC.
 */
#include "app/live/corporate_actions/corporate_actions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "common/codec/utf8.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/ticker_lists.h"

namespace quenlor::app {
namespace corporate_actions_detail {

using codec::JsonValue;
using std::chrono::milliseconds;

// About 2.2e-16, so the ratio tests built on it come close to exact equality and forgive only the
// last bit of rounding.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Sweeps over both hosts, not requests: a ticker can cost up to six requests.
constexpr int kAttempts = 3;
constexpr std::string_view kUserAgent = "Quenlor/stock-adjustment";

std::string trimmed(std::string_view text) { return std::string(codec::trim_unicode_white_space(text)); }

// Yahoo writes share classes with a dash: BRK.B is BRK-B there.
std::string dots_as_dashes(std::string text) {
  std::replace(text.begin(), text.end(), '.', '-');
  return text;
}

// 00700 -> 0700.HK, 5 -> 0005.HK, 000 -> 0000.HK.
std::string hk_symbol(std::string_view code) {
  // Leading zeros are stripped before padding, so codes of differing width for one stock meet in
  // one symbol. Codes of five significant digits stay whole: 80700 becomes 80700.HK.
  std::string digits = trimmed(code);
  const std::size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string("0") : digits.substr(first);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits + ".HK";
}

// locate_zone throws for an unknown name. Returning null lets to_zir fall back to UTC, while
// zone_or_refuse turns the same case into an error.
const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone& zone_or_refuse(std::string_view name) {
  const date::time_zone* zone = find_zone(name);
  if (zone == nullptr) throw AppError("invalid contract timezone " + std::string(name));
  return *zone;
}

date::sys_days utc_day(zir::UtcDateTime t) { return date::floor<date::days>(t); }

// The calendar day as seen in the zone: 02:00 UTC on 10 June is still 9 June in New York.
// Flooring, unlike truncation, is also right for instants before 1970.
date::local_days local_day(const date::time_zone& zone, zir::UtcDateTime t) {
  return date::floor<date::days>(zone.to_local(t));
}

std::optional<double> positive_number(const JsonValue& value) {
  if (!value.is_number()) return std::nullopt;
  const double n = value.get<double>();
  // Written as a negation so that NaN is refused along with zero and negatives.
  if (!(n > 0)) return std::nullopt;
  return n;
}

// from_chars takes no leading plus, so one is removed first. The whole text must be consumed:
// "4x", " 4" and an empty text give no value.
std::optional<double> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The fallback for events without usable numerator and denominator: "3:2" gives 1.5. Both sides
// must be above zero, which also rules out a division by zero.
std::optional<double> split_ratio_text(const JsonValue& event) {
  if (!event.contains("splitRatio") || !event["splitRatio"].is_string()) return std::nullopt;
  const std::string& text = event["splitRatio"].get_ref<const std::string&>();
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto a = decimal(std::string_view(text).substr(0, colon));
  const auto b = decimal(std::string_view(text).substr(colon + 1));
  if (!a || !b || !(*a > 0) || !(*b > 0)) return std::nullopt;
  return *a / *b;
}

// Goes into action ids, so the text must not vary with the locale; to_chars ignores it. The
// largest double has 309 digits before the point, so 512 characters suffice.
std::string fixed12(double value) {
  char buffer[512];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 12);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer, end);
}

// (local day, ratio) of each split.
using DatedFactors = std::vector<std::pair<date::days, double>>;

// The product of the ratios whose day is later than both `day` and
// `point`, when it is finite, above 0 and not 1.
std::optional<double> undo_factor(const DatedFactors& factors, date::days day, zir::TradingDate point) {
  const auto point_day = std::chrono::sys_days(point).time_since_epoch();
  double factor = 1;
  for (const auto& [split_day, ratio] : factors) {
    // A split counts only if it falls after the bar and after the viewpoint. With a 4-for-1 split
    // on 10 June and a viewpoint of 5 June, a 3 June bar at 50 becomes 200; from 15 June the split
    // is already known and the bar stays. A bar on the split day itself is already in new shares,
    // hence the strict comparison. Several later splits multiply.
    if (split_day > day && split_day > point_day) factor *= ratio;
  }
  if (std::isfinite(factor) && factor > 0 && factor != 1) return factor;
  return std::nullopt;
}

// Plain http is accepted only for the local machine, such as a test server. A URL that does not
// parse is refused too, and is then quoted whole since it has no host to name.
void check_host(const std::string& url) {
  const auto parts = http::parse_url(url);
  if (parts && parts->scheme == "https") return;
  if (parts && parts->scheme == "http" && (parts->host == "127.0.0.1" || parts->host == "localhost")) return;
  throw AppError("chart-data host must use https: " + (parts ? parts->host : url));
}

}  // namespace corporate_actions_detail

using namespace corporate_actions_detail;

SplitFetchSettings SplitFetchSettings::defaults() {
  SplitFetchSettings out;
  out.primary_url = http::base_url_setting("QUENLOR_CHART_DATA_PRIMARY_URL", kDefaultChartDataPrimaryUrl);
  out.fallback_url = http::base_url_setting("QUENLOR_CHART_DATA_FALLBACK_URL", kDefaultChartDataFallbackUrl);
  return out;
}

std::string yahoo_symbol(const zir::Ticker& ticker) {
  std::string out;
  if (const std::string* text = ticker.plain_text()) {
    // Plain text is taken as a Yahoo symbol already, so its dots stay: 0700.HK must not become
    // 0700-HK.
    out = trimmed(*text);
  } else if (const zir::IbContract* contract = ticker.if_ib_contract()) {
    out = dots_as_dashes(trimmed(contract->symbol));
  } else if (const zir::FutuSecurity* security = ticker.if_futu_security()) {
    const std::string code = trimmed(security->code);
    switch (security->market) {
      // Each market gets Yahoo's exchange suffix, so code 600519 on CNSH becomes 600519.SS. US
      // codes have none and only swap their dots.
      case zir::FutuMarket::HK: out = hk_symbol(code); break;
      case zir::FutuMarket::US: out = dots_as_dashes(code); break;
      case zir::FutuMarket::CNSH: out = code + ".SS"; break;
      case zir::FutuMarket::CNSZ: out = code + ".SZ"; break;
      case zir::FutuMarket::SG: out = code + ".SI"; break;
      case zir::FutuMarket::JP: out = code + ".T"; break;
    }
  }
  // Reached by blank text and by any ticker kind not handled above.
  if (out.empty()) throw AppError("cannot resolve an empty Yahoo symbol for " + ticker.to_string());
  return out;
}

// Tells "no splits" from "no answer": a chart result without events or splits gives an empty list,
// while a missing result throws. A malformed event throws as well, because skipping it would leave
// prices wrongly adjusted without a sign.
std::vector<DetectedSplit> parse_yahoo_splits(const zir::Ticker& ticker, const JsonValue& answer) {
  const std::string name = ticker.to_string();
  const auto prefix = [&] { return "Yahoo split response for " + name; };
  const JsonValue* result = nullptr;
  if (answer.is_object() && answer.contains("chart") && answer["chart"].is_object() &&
      answer["chart"].contains("result")) {
    result = &answer["chart"]["result"];
  }
  if (result == nullptr || !result->is_array() || result->empty()) throw AppError(prefix() + " has no chart result");
  const JsonValue& first = (*result)[0];
  if (!first.is_object() || !first.contains("events") || !first["events"].is_object()) return {};
  const JsonValue& events = first["events"];
  if (!events.contains("splits") || !events["splits"].is_object()) return {};
  std::vector<DetectedSplit> splits;
  for (const auto& [key, event] : events["splits"].items()) {
    const JsonValue* stamp = event.is_object() && event.contains("date") ? &event["date"] : nullptr;
    // The date must be a whole number of seconds. An unsigned value above the signed maximum is
    // caught here, as reading it as signed below would turn it negative.
    if (stamp == nullptr || !stamp->is_number_integer() ||
        (stamp->is_number_unsigned() && stamp->get<std::uint64_t>() >
                                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      throw AppError(prefix() + " is missing its date");
    }
    const std::int64_t seconds = stamp->get<std::int64_t>();
    // Nanosecond instants reach about year 2262 either way.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    if (seconds > kLimit || seconds < -kLimit) throw AppError(prefix() + " has invalid date " + std::to_string(seconds));
    std::optional<double> ratio;
    const auto numerator = event.contains("numerator") ? positive_number(event["numerator"]) : std::nullopt;
    const auto denominator = event.contains("denominator") ? positive_number(event["denominator"]) : std::nullopt;
    // A 4-for-1 split gives 4, a 1-for-10 reverse split 0.1.
    if (numerator && denominator) ratio = *numerator / *denominator;
    if (!ratio) ratio = split_ratio_text(event);
    if (!ratio) throw AppError(prefix() + " has no valid numerator/denominator");
    // A ratio of 1 changes no price and is dropped, as is one that overflowed in the division.
    if (!std::isfinite(*ratio) || std::fabs(*ratio - 1.0) < kEpsilon) continue;
    splits.push_back(DetectedSplit{ticker, zir::UtcDateTime(std::chrono::seconds(seconds)), *ratio,
                                   std::string(kYahooSplitSource)});
  }
  // Members of a JSON object need not come in date order. The duplicate pass below also relies on
  // equal instants being neighbours.
  std::stable_sort(splits.begin(), splits.end(),
                   [](const DetectedSplit& a, const DetectedSplit& b) { return a.effective_at < b.effective_at; });
  std::vector<DetectedSplit> kept;
  for (DetectedSplit& split : splits) {
    // Only the last kept split is compared. Two splits at one instant with different ratios both
    // stay, as they may both be real.
    if (!kept.empty() && kept.back().effective_at == split.effective_at &&
        std::fabs(kept.back().ratio - split.ratio) <= kEpsilon) {
      continue;
    }
    kept.push_back(std::move(split));
  }
  return kept;
}

// Moves the effective time to the start of its local day, since Yahoo's stamp may lie within that
// day. For New York, 13:30 UTC on 10 June 2024 becomes 04:00 UTC, which is local midnight at an
// offset of -4 hours.
zir::CorporateAction DetectedSplit::to_zir() const {
  zir::UtcDateTime effective = effective_at;
  const auto zone_name = zir::get_contract_timezone(ticker);
  const date::time_zone* zone = zone_name ? find_zone(*zone_name) : nullptr;
  // With no known zone, the start of the UTC day stands in.
  if (zone == nullptr) {
    effective = utc_day(effective_at);
  } else {
    const date::local_seconds midnight{local_day(*zone, effective_at)};
    const date::local_info info = zone->get_info(midnight);
    // Some zones skip midnight when clocks go forward; then the original instant is kept. When
    // midnight occurs twice, the first offset picks the earlier one.
    if (info.result != date::local_info::nonexistent) {
      effective = zir::UtcDateTime(midnight.time_since_epoch() - info.first.offset);
    }
  }
  zir::CorporateAction out;
  out.ticker = ticker;
  out.effective_at = effective;
  out.factor = ratio;
  out.source = source;
  const auto whole = date::floor<std::chrono::seconds>(effective);
  // Built only from ticker, effective time and ratio, so fetching the same split again gives the
  // same id. For the example above and a ratio of 4 it ends in "2024-06-10 04:00:00
  // UTC:4.000000000000".
  out.id = ticker.to_string() + ":" + date::format("%Y-%m-%d %H:%M:%S", whole) + " UTC:" + fixed12(ratio);
  return out;
}

// Each sweep tries the primary host, then the fallback, and the first successful status ends the
// search. Transport errors and every unsuccessful status move on to the next host; only the latest
// failure is reported.
std::vector<DetectedSplit> fetch_yahoo_splits(const http::HttpClient& client, const SplitFetchSettings& settings,
                                              const zir::Ticker& ticker, zir::UtcDateTime start,
                                              zir::UtcDateTime end) {
  const std::string symbol = yahoo_symbol(ticker);
  const auto unix_seconds = [](zir::UtcDateTime t) {
    return std::to_string(date::floor<std::chrono::seconds>(t).time_since_epoch().count());
  };
  std::string last_error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      // Waits 500 ms before the second sweep and 1000 ms before the third. The pause hook replaces
      // the sleep, so a caller can run the retries without waiting.
      const milliseconds wait(500 * attempt);
      if (settings.pause) {
        settings.pause(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
    }
    for (const std::string* host : {&settings.primary_url, &settings.fallback_url}) {
      http::HttpRequest request = http::HttpRequest::get(http::url_with_segments(*host, "/v8/finance/chart/{}", {symbol}));
      request.param("period1", unix_seconds(start))
          .param("period2", unix_seconds(end))
          .param("interval", "1d")
          .param("events", "splits");
      request.timeout = settings.timeout;
      request.max_response_bytes = kMaxSplitResponseBytes;
      http::HttpResult result = client.send(request);
      if (!result) {
        last_error = result.error().kind == http::HttpErrorKind::too_large
                         ? "Yahoo split response for " + symbol + " exceeds 4 MiB"
                         : result.error().message;
        continue;
      }
      const http::HttpResponse& response = result.value();
      if (!response.success()) {
        last_error = "HTTP " + response.status_text();
        continue;
      }
      JsonValue answer;
      try {
        answer = JsonValue::parse(response.body);
      } catch (const std::exception& e) {
        // Leaves at once, without trying the other host: retries cover failed requests, not a
        // successful answer that cannot be read. Errors from parse_yahoo_splits below end the
        // search in the same way.
        throw AppError("failed to decode Yahoo split history for " + symbol + ": " + e.what());
      }
      if (attempt > 0) {
        log::info("Yahoo split history recovered after a transient failure",
                  {{"symbol", symbol}, {"sweep", static_cast<std::int64_t>(attempt)}});
      }
      return parse_yahoo_splits(ticker, answer);
    }
  }
  // A transport error may carry an empty message; this keeps the final text meaningful.
  if (last_error.empty()) last_error = "both Yahoo chart hosts failed";
  throw AppError("failed to load split history for " + symbol + " after " + std::to_string(kAttempts) +
                 " attempts against both Yahoo hosts: " + last_error);
}

std::unordered_map<zir::Ticker, std::vector<DetectedSplit>> fetch_splits_for_tickers(
    const std::vector<zir::Ticker>& tickers, zir::UtcDateTime start, zir::UtcDateTime end,
    const SplitFetchSettings& settings) {
  // Both hosts are checked before any request, so a bad fallback is reported even if the primary
  // would have answered.
  check_host(settings.primary_url);
  check_host(settings.fallback_url);
  std::unique_ptr<http::HttpClient> client;
  try {
    http::HttpSettings http_settings;
    http_settings.user_agent = std::string(kUserAgent);
    http_settings.request_timeout = settings.timeout;
    // Connecting may not take longer than the whole request is allowed to.
    http_settings.connect_timeout = std::min(http_settings.connect_timeout, settings.timeout);
    http_settings.max_response_bytes = kMaxSplitResponseBytes;
    client = std::make_unique<http::HttpClient>(http_settings);
  } catch (const std::exception& e) {
    throw AppError(std::string("failed to build corporate-action client: ") + e.what());
  }
  using Outcome = zir::OutcomeOrError<std::vector<DetectedSplit>>;
  // Runs for several tickers at once over the one shared client. Errors come back as values, so
  // each is tied to its ticker's slot and raised later on the calling side.
  const auto fetch = [&](const zir::Ticker& ticker) -> Outcome {
    // Futures have no share splits: an empty list, with no request sent.
    if (ticker.is_futures()) return Outcome(std::in_place_index<0>);
    try {
      return Outcome(std::in_place_index<0>, fetch_yahoo_splits(*client, settings, ticker, start, end));
    } catch (const std::exception& e) {
      return Outcome(std::in_place_index<1>, e.what());
    }
  };
  std::vector<Outcome> results =
      zir::ordered_fetch(std::span<const zir::Ticker>(tickers), fetch, kMaxSplitFetchesInFlight);
  std::unordered_map<zir::Ticker, std::vector<DetectedSplit>> out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // All or nothing: the first failed ticker in input order fails the call, so no caller mistakes
    // a failed fetch for a stock without splits. This needs results[i] to belong to tickers[i].
    if (auto* error = std::get_if<1>(&results[i])) throw AppError(*error);
    out.insert_or_assign(tickers[i], std::move(std::get<0>(results[i])));
  }
  return out;
}

std::vector<zir::CorporateAction> fetch_zir_actions(const std::vector<zir::Ticker>& tickers, zir::UtcDateTime start,
                                                    zir::UtcDateTime end, const SplitFetchSettings& settings) {
  std::vector<zir::CorporateAction> actions;
  // The hash map yields its tickers in no fixed order, so neither has the list handed to the
  // deduplication.
  for (const auto& [ticker, splits] : fetch_splits_for_tickers(tickers, start, end, settings)) {
    for (const DetectedSplit& split : splits) actions.push_back(split.to_zir());
  }
  return zir::dedup_fetched_corporate_actions(std::move(actions));
}

// Multiplies prices in place, so a second call on the same bars would apply the factors twice. The
// splits carry no ticker check here: pass only those of the bars' own instrument. Volume is left
// as it is.
void restore_point_in_time_prices(std::vector<zir::Bar>& bars, zir::TradingDate point, zir::BarSize bar_size,
                                  std::string_view time_zone, const std::vector<DetectedSplit>& splits) {
  const date::time_zone& zone = zone_or_refuse(time_zone);
  DatedFactors split_days;
  for (const DetectedSplit& split : splits) {
    split_days.emplace_back(local_day(zone, split.effective_at).time_since_epoch(), split.ratio);
  }
  for (zir::Bar& bar : bars) {
    // A daily bar is stamped with its date in UTC; converting midnight UTC to New York would move
    // it to the day before. Intraday bars are real instants and need the local day.
    const date::days day =
        bar_size.is_intraday() ? local_day(zone, bar.t).time_since_epoch() : utc_day(bar.t).time_since_epoch();
    if (const auto factor = undo_factor(split_days, day, point)) {
      bar.o *= *factor;
      bar.h *= *factor;
      bar.l *= *factor;
      bar.c *= *factor;
    }
  }
}

void restore_point_in_time_execution_bars(std::vector<zir::ReplayExecutionBar>& bars, zir::TradingDate point,
                                          std::string_view time_zone, const zir::Ticker& ticker,
                                          const std::vector<zir::CorporateAction>& actions) {
  const date::time_zone& zone = zone_or_refuse(time_zone);
  DatedFactors selected;
  for (const zir::CorporateAction& action : actions) {
    // The actions may cover several tickers, unlike the splits above, so others are filtered out
    // first.
    if (action.ticker != ticker) continue;
    selected.emplace_back(local_day(zone, action.effective_at).time_since_epoch(), action.factor);
  }
  // Comes after the zone lookup, so an invalid zone is refused even when there is nothing to
  // restore.
  if (selected.empty()) return;
  for (zir::ReplayExecutionBar& bar : bars) {
    // Takes the local day for every bar, as no bar size is given here to tell daily bars apart.
    if (const auto factor = undo_factor(selected, local_day(zone, bar.start_time).time_since_epoch(), point)) {
      bar.open *= *factor;
      bar.low *= *factor;
      bar.high *= *factor;
      bar.close *= *factor;
    }
  }
}

}  // namespace quenlor::app
