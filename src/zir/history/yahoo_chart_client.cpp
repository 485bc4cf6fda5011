/*
 * Requests price charts from Yahoo Finance and reads bars and stock splits out of the JSON
 * answers. The two request methods differ in their query parameters and both end in send, which
 * passes the HTTP response to decode. Decode turns a failed status or a reported error into a
 * YahooChartError and keeps the first chart result in a Body owned by the answer. The readers
 * splits and quotes walk that stored JSON on each call, so a malformed list shows up there and not
 * at the request.
 */
#include "zir/history/yahoo_chart_client.h"

#include <new>
#include <algorithm>
#include <cmath>

#include "common/codec/json_value_codec.h"
#include "common/http/url.h"
#include "zir/history/data_service.h"

namespace zir {

using quenlor::codec::JsonValue;

struct YahooChartAnswer::Body {
  // Null when the chart has no result or an empty list; both readers then find no members and
  // return empty lists.
  JsonValue result;  // chart.result[0], or null
};

namespace {

[[noreturn]] void yahoo_fail(std::string message) { throw YahooChartError(std::move(message)); }

// Gives nullptr for a missing key or a value that is not an object. A key holding JSON null still
// gives a pointer, so callers test is_null() as well. The pointer refers into `object`.
const JsonValue* yahoo_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The first element of an array member, or null.
const JsonValue* yahoo_first(const JsonValue& object, std::string_view key) {
  const JsonValue* list = yahoo_member(object, key);
  if (list == nullptr || !list->is_array() || list->empty()) return nullptr;
  return &(*list)[0];
}

// A number list of `length` entries (null entries become NaN).
std::vector<double> yahoo_numbers(const JsonValue& quote, std::string_view name, std::size_t length, bool required) {
  const JsonValue* list = yahoo_member(quote, name);
  // An absent optional list gives an empty vector, which quotes() takes as "no such list".
  if (list == nullptr || list->is_null()) {
    if (required) yahoo_fail("the answer has no " + std::string(name) + " list");
    return {};
  }
  if (!list->is_array()) yahoo_fail("the " + std::string(name) + " entry is not a list");
  // Entries belong together by position, so a list of another length could not be matched to the
  // timestamps.
  if (list->size() != length) {
    yahoo_fail("the " + std::string(name) + " list has " + std::to_string(list->size()) + " entries for " +
               std::to_string(length) + " timestamps");
  }
  std::vector<double> out;
  out.reserve(length);
  for (const JsonValue& v : *list) {
    if (v.is_null()) {
      // NaN marks the gap and keeps later entries at their index; quotes() decides per field what
      // a gap means.
      out.push_back(std::nan(""));
    } else if (v.is_number()) {
      out.push_back(v.get<double>());
    } else {
      yahoo_fail("the " + std::string(name) + " list holds " + v.dump() + ", not a number");
    }
  }
  return out;
}

// Joins what is there: code "Not Found" and description "No data" give "Not Found: No data". With
// neither as text the raw JSON is shown.
std::string yahoo_error_detail(const JsonValue& error) {
  const JsonValue* code = yahoo_member(error, "code");
  const JsonValue* description = yahoo_member(error, "description");
  std::string out;
  if (code != nullptr && code->is_string()) out = code->get<std::string>();
  if (description != nullptr && description->is_string()) {
    if (!out.empty()) out += ": ";
    out += description->get<std::string>();
  }
  return out.empty() ? error.dump() : out;
}

}  // namespace

YahooChartClient::YahooChartClient(std::string base_url, quenlor::http::HttpSettings settings)
    : base_url_(std::move(base_url)), client_(std::make_shared<quenlor::http::HttpClient>(std::move(settings))) {}

YahooChartAnswer YahooChartClient::get_quote_history(std::string_view symbol, std::int64_t period1, std::int64_t period2,
                                                     std::string_view interval) const {
  quenlor::http::HttpRequest request =
      quenlor::http::HttpRequest::get(quenlor::http::url_with_segments(base_url_, "/v8/finance/chart/{}", {symbol}));
  request.param("period1", std::to_string(period1));
  request.param("period2", std::to_string(period2));
  request.param("interval", std::string(interval));
  // This is the request that asks for the split events splits() reads; get_latest_quotes sends no
  // such parameter.
  request.param("events", "div|split|capitalGains");
  request.param("includeAdjustedClose", "true");
  return send(request);
}

YahooChartAnswer YahooChartClient::get_latest_quotes(std::string_view symbol, std::string_view interval) const {
  quenlor::http::HttpRequest request =
      quenlor::http::HttpRequest::get(quenlor::http::url_with_segments(base_url_, "/v8/finance/chart/{}", {symbol}));
  // A range takes the place of the two period bounds. Adjusted closes are not asked for, and
  // quotes() uses the plain close if they are absent.
  request.param("range", "1d");
  request.param("interval", std::string(interval));
  return send(request);
}

YahooChartAnswer YahooChartClient::send(const quenlor::http::HttpRequest& request) const {
  quenlor::http::HttpResult result = client_->send(request);
  // Covers failures that produced no response. A response with an error status gets past this
  // point and is judged in decode.
  if (!result) yahoo_fail(result.error().message);
  return YahooChartAnswer::decode(result.value());
}

YahooChartAnswer YahooChartAnswer::decode(const quenlor::http::HttpResponse& response) {
  JsonValue root;
  // Remembers a parse failure instead of throwing at once, because an error status with a
  // plain-text or HTML body should still be reported by its status.
  bool decoded = false;
  try {
    root = quenlor::codec::read_json_text<JsonValue>(response.body);
    decoded = true;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so it needs its own handler first or lack of
    // memory would be reported as bad JSON.
    throw;
  } catch (const std::exception& e) {
    if (response.success()) yahoo_fail(std::string("Yahoo Finance sent an answer that is not JSON: ") + e.what());
  }
  const JsonValue* chart = decoded ? yahoo_member(root, "chart") : nullptr;
  const JsonValue* error = chart != nullptr ? yahoo_member(*chart, "error") : nullptr;
  // The status is judged before the chart's shape, so a failed request is not reported as an
  // answer without a chart. The service's own error text is preferred to the raw body, which is
  // cut to 512 bytes.
  if (!response.success()) {
    std::string detail;
    if (error != nullptr && !error->is_null()) {
      detail = yahoo_error_detail(*error);
    } else {
      detail = response_text(response).substr(0, 512);
    }
    yahoo_fail("Yahoo Finance answered " + response.status_text() + (detail.empty() ? "" : ": " + detail));
  }
  if (chart == nullptr || !chart->is_object()) yahoo_fail("Yahoo Finance sent an answer without a chart");
  if (error != nullptr && !error->is_null()) yahoo_fail("Yahoo Finance reported an error: " + yahoo_error_detail(*error));
  auto body = std::make_shared<YahooChartAnswer::Body>();
  // Copied because `root` ends with this call. Further results in the list are dropped.
  if (const JsonValue* first = yahoo_first(*chart, "result")) body->result = *first;
  YahooChartAnswer answer;
  answer.body_ = std::move(body);
  return answer;
}

std::vector<YahooSplit> YahooChartAnswer::splits() const {
  std::vector<YahooSplit> out;
  // A default-constructed answer has no body and reads as empty.
  if (!body_) return out;
  const JsonValue* events = yahoo_member(body_->result, "events");
  const JsonValue* splits = events != nullptr ? yahoo_member(*events, "splits") : nullptr;
  if (splits == nullptr || splits->is_null()) return out;
  if (!splits->is_object()) yahoo_fail("the splits entry is not an object");
  for (const auto& [key, split] : splits->items()) {
    const JsonValue* date = yahoo_member(split, "date");
    const JsonValue* numerator = yahoo_member(split, "numerator");
    const JsonValue* denominator = yahoo_member(split, "denominator");
    // The time comes from the entry's own date member; the object key serves just for the error
    // message.
    if (date == nullptr || !date->is_number_integer() || numerator == nullptr || !numerator->is_number() ||
        denominator == nullptr || !denominator->is_number()) {
      yahoo_fail("split " + key + " needs an integer date, a numerator and a denominator");
    }
    YahooSplit s{date->get<std::int64_t>(), numerator->get<double>(), denominator->get<double>()};
    // A ratio that is not a positive number says nothing about prices.
    const double ratio = s.numerator / s.denominator;
    // Dividing doubles by zero does not stop the program: 1/0 gives infinity and 0/0 NaN, and both
    // are skipped here like a ratio of 0. A 1-for-10 split stays, with ratio 0.1.
    if (!std::isfinite(ratio) || ratio <= 0) continue;
    out.push_back(s);
  }
  // Object members carry no promise of date order, so it is made here; splits of equal date keep
  // their order.
  std::stable_sort(out.begin(), out.end(), [](const YahooSplit& a, const YahooSplit& b) { return a.date < b.date; });
  return out;
}

std::vector<YahooQuote> YahooChartAnswer::quotes() const {
  std::vector<YahooQuote> out;
  if (!body_) return out;
  const JsonValue& result = body_->result;
  const JsonValue* timestamps = yahoo_member(result, "timestamp");
  // No timestamps means no bars and is not an error, whereas timestamps without quotes fail below.
  if (timestamps == nullptr || timestamps->is_null()) return out;
  if (!timestamps->is_array()) yahoo_fail("the timestamp entry is not a list");
  const std::size_t n = timestamps->size();
  const JsonValue* indicators = yahoo_member(result, "indicators");
  const JsonValue* quote = indicators != nullptr ? yahoo_first(*indicators, "quote") : nullptr;
  if (quote == nullptr) yahoo_fail("the answer has timestamps but no quote indicators");
  const std::vector<double> open = yahoo_numbers(*quote, "open", n, true);
  const std::vector<double> high = yahoo_numbers(*quote, "high", n, true);
  const std::vector<double> low = yahoo_numbers(*quote, "low", n, true);
  const std::vector<double> close = yahoo_numbers(*quote, "close", n, true);
  const std::vector<double> volume = yahoo_numbers(*quote, "volume", n, true);
  // The adjusted closes sit one level deeper, at indicators.adjclose[0].adjclose. `indicators` is
  // not null here, since `quote` was found through it.
  const JsonValue* adj_entry = yahoo_first(*indicators, "adjclose");
  const std::vector<double> adjclose = adj_entry != nullptr ? yahoo_numbers(*adj_entry, "adjclose", n, false)
                                                            : std::vector<double>{};
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const JsonValue& t = (*timestamps)[i];
    // Checked before the gap test, so a bad timestamp fails the call even where the bar would be
    // skipped.
    if (!t.is_number_integer()) yahoo_fail("the timestamp list holds " + t.dump() + ", not a whole number");
    // A bar missing any of its four prices is left out; a missing volume just counts as 0 below.
    if (std::isnan(open[i]) || std::isnan(high[i]) || std::isnan(low[i]) || std::isnan(close[i])) continue;
    // A negative number cannot be converted to the unsigned volume, so it is refused.
    if (!std::isnan(volume[i]) && volume[i] < 0) yahoo_fail("the volume list holds a negative volume");
    YahooQuote q;
    q.timestamp = t.get<std::int64_t>();
    q.open = open[i];
    q.high = high[i];
    q.low = low[i];
    q.close = close[i];
    // The empty() test comes first because an absent list has no element i to look at.
    q.adjclose = adjclose.empty() || std::isnan(adjclose[i]) ? close[i] : adjclose[i];
    const double rounded = std::isnan(volume[i]) ? 0 : std::round(volume[i]);
    // The constant is 2^64, the first double too large for the type. Converting it or more would
    // be undefined, so such volumes become the largest value; 1234.5 simply rounds to 1235.
    q.volume = rounded >= 18446744073709551616.0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(rounded);
    out.push_back(q);
  }
  return out;
}

}  // namespace zir
