/*
 * Turns one Yahoo Finance chart answer per request into a bar series. get_ticker_data picks the
 * interval, fetches, reads the splits and then the quotes, orders them, scales each quote by its
 * own price and volume factors and hands parallel columns to TickerData::from_lists. Chart errors
 * are caught stage by stage and rethrown as InterpreterError with a prefix naming the stage. The
 * index lists sit in a plain map without a lock, which is why load_index must be finished before
 * other threads use the provider.
 */
#include "zir/history/yahoo_data_provider.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "common/http/url.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"

namespace zir {

namespace {

// Being noreturn lets callers carry on as if their check had passed: get_ticker_data dereferences
// the symbol after its null test without an else branch.
[[noreturn]] void yahoo_runtime(std::string message) { throw InterpreterError::runtime(std::move(message)); }

UtcDateTime yahoo_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::shared_ptr<const YahooChartClient> make_yahoo_client(YahooProviderSettings settings) {
  std::string base = settings.base_url.empty()
                         ? quenlor::http::base_url_setting("QUENLOR_YAHOO_BASE_URL", kDefaultYahooUrl)
                         : std::move(settings.base_url);
  try {
    return std::make_shared<const YahooChartClient>(std::move(base), std::move(settings.http));
  } catch (const std::bad_alloc&) {
    // Running out of memory keeps its own type; other failures to build the client become a
    // Runtime error thrown from the provider's constructor.
    throw;
  } catch (const std::exception& e) {
    yahoo_runtime(std::string("Failed to create Yahoo provider: ") + e.what());
  }
}

// Clamps before the cast, because converting a double outside the int64 range is undefined. The
// upper bound is 2^63, since the int64 maximum has no exact double. Writing the test as a negated
// less-than also sends NaN to the maximum. A volume of 1002 with factor 0.25 gives 250.5 and
// rounds to 251.
std::int64_t yahoo_scaled_volume(std::uint64_t volume, double factor) {
  const double scaled = std::round(static_cast<double>(volume) * factor);
  if (!(scaled < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
  if (scaled < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

}  // namespace

std::string_view yahoo_interval(BarSize bar_size) noexcept {
  using K = BarSize::Kind;
  switch (bar_size.kind()) {
    case K::Minute1: return "1m";
    case K::Minute5: return "5m";
    case K::Minute15: return "15m";
    case K::Minute30: return "30m";
    case K::Minutes:
      switch (bar_size.count()) {
        case 1: return "1m";
        case 5: return "5m";
        case 15: return "15m";
        case 30: return "30m";
        default: return "1h";
      }
    case K::Hour1:
    case K::Hour4:
    case K::Hours: return "1h";
    case K::Daily: return "1d";
    case K::Weekly: return "1wk";
    case K::Monthly: return "1mo";
  }
  // Reached only by a kind value outside the enumerators above; the function is noexcept, so it
  // answers with the daily interval.
  return "1d";
}

YahooDataProvider::YahooDataProvider(YahooProviderSettings settings) : client_(make_yahoo_client(std::move(settings))) {}

// The new list is complete before the map is touched, so an exception while building it leaves the
// previous list in place.
void YahooDataProvider::load_index(const MarketIndex& index, const std::vector<std::string>& symbols) {
  std::vector<Ticker> tickers;
  tickers.reserve(symbols.size());
  for (const std::string& symbol : symbols) tickers.push_back(Ticker::symbol(symbol));
  indices_.insert_or_assign(index, std::move(tickers));
}

SharedTickerData YahooDataProvider::get_ticker_data(const DataRequest& request) const {
  const std::string* symbol = request.ticker.if_symbol();
  quenlor::log::Span span("yahoo_get_ticker_data", {{"symbol", symbol != nullptr ? std::string_view(*symbol) : "unknown"}});
  if (symbol == nullptr) yahoo_runtime("Unsupported ticker type for Yahoo Finance provider");
  const std::string_view interval = yahoo_interval(request.bar_size);
  UtcDateTime end = request.end_date;
  // An end of March 5 00:00:00 becomes March 6 00:00:00, so March 5 itself is covered; an end of
  // 00:00:01 is left alone.
  if (end == std::chrono::floor<std::chrono::days>(end)) end += std::chrono::days(1);

  YahooChartAnswer answer;
  {
    // The inner span closes with this block, so its time covers the request and not the parsing
    // below.
    quenlor::log::Span network("network", {{"stage", "yahoo_get_quote_history"}, {"interval", interval}});
    try {
      answer = client_->get_quote_history(*symbol, unix_seconds(request.start_date), unix_seconds(end), interval);
    } catch (const YahooChartError& e) {
      yahoo_runtime(std::string("Failed to get quote history: ") + e.what());
    }
  }
  std::vector<YahooSplit> splits;
  try {
    splits = answer.splits();
  } catch (const YahooChartError& e) {
    yahoo_runtime(std::string("Failed to parse splits: ") + e.what());
  }
  std::vector<YahooQuote> quotes;
  try {
    quotes = answer.quotes();
  } catch (const YahooChartError& e) {
    yahoo_runtime(std::string("Failed to parse quotes: ") + e.what());
  }
  if (quotes.empty()) yahoo_runtime("No data available for symbol: " + *symbol);
  // A series is read bar after bar in time: quotes out of order are put in
  // order, and of a time sent twice (the current day's quote repeated) the
  // later quote is kept, so that no period counts twice.
  std::stable_sort(quotes.begin(), quotes.end(),
                   [](const YahooQuote& a, const YahooQuote& b) { return a.timestamp < b.timestamp; });
  // Walking backwards, unique keeps the first of each run it meets, which is the later quote, and
  // packs the survivors at the back; base() is then the first survivor and the stale front is
  // erased. Times 10, 20a, 20b end as 10, 20b. This relies on the sort being stable, so that equal
  // times stay in answer order.
  quotes.erase(quotes.begin(),
               std::unique(quotes.rbegin(), quotes.rend(), [](const YahooQuote& a, const YahooQuote& b) {
                 return a.timestamp == b.timestamp;
               }).base());

  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  std::vector<UtcDateTime> dates;
  for (std::vector<double>* column : {&open, &high, &low, &close}) column->reserve(quotes.size());
  volume.reserve(quotes.size());
  dates.reserve(quotes.size());
  for (const YahooQuote& q : quotes) {
    double price_factor = 1;
    double volume_factor = 1;
    // Undoes the splits that came after the quote. With one later 4-for-1 split f is 4: a price of
    // 25 and a volume of 400 become 100 and 100, so price times volume is unchanged. A split
    // stamped at the quote's own time is not applied.
    if (request.adjust_type == AdjustType::None) {
      double f = 1;
      for (const YahooSplit& s : splits) {
        if (s.date > q.timestamp) f *= s.numerator / s.denominator;
      }
      price_factor = f;
      volume_factor = 1 / f;
    } else if (request.adjust_type == AdjustType::SplitAndDividend) {
      // A close of 50 with an adjusted close of 49 gives 0.98, applied to all four prices so the
      // bar keeps its shape; volume is untouched. Without a usable close the factor stays 1.
      if (std::isfinite(q.close) && q.close > 0) price_factor = q.adjclose / q.close;
    }
    const std::optional<UtcDateTime> time = utc_from_unix_seconds(q.timestamp);
    // One time that cannot be represented fails the whole request instead of dropping its bar.
    if (!time) yahoo_runtime("Failed to parse quotes: the timestamp " + std::to_string(q.timestamp) + " is out of range");
    open.push_back(q.open * price_factor);
    high.push_back(q.high * price_factor);
    low.push_back(q.low * price_factor);
    close.push_back(q.close * price_factor);
    volume.push_back(yahoo_scaled_volume(q.volume, volume_factor));
    dates.push_back(*time);
  }
  return TickerData::from_lists(std::move(open), std::move(high), std::move(low), std::move(close), std::move(volume),
                                dates, request.bar_size, request.adjust_type);
}

std::vector<Ticker> YahooDataProvider::get_index_tickers(const MarketIndex& index) const {
  const auto found = indices_.find(index);
  // An index that was never loaded is an error, while one loaded with no symbols returns an empty
  // list.
  if (found == indices_.end()) yahoo_runtime("Index not found: " + index.diagnostic());
  return found->second;
}

std::vector<Ticker> YahooDataProvider::get_watchlist_tickers(const std::string& name) const {
  const auto found = watchlists_.find(name);
  if (found == watchlists_.end()) yahoo_runtime("Watchlist not found: " + name);
  return found->second;
}

std::pair<UtcDateTime, UtcDateTime> YahooDataProvider::get_ticker_date_range(const Ticker& /*ticker*/) const {
  // 157,680,000 seconds are 1825 days of 86,400 seconds.
  const UtcDateTime start = yahoo_now() - std::chrono::seconds(157'680'000);
  return {start, yahoo_now()};
}

bool YahooDataProvider::has_ticker_data(const Ticker& ticker, BarSize /*bar_size*/) const {
  const std::string* symbol = ticker.if_symbol();
  if (symbol == nullptr) return false;
  // The answer is dropped unread: a call that returns without throwing is the whole test, and the
  // bar size plays no part in it.
  try {
    (void)client_->get_latest_quotes(*symbol, "1d");
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<MarketIndex> YahooDataProvider::get_available_indices() const noexcept {
  std::vector<MarketIndex> out;
  out.reserve(indices_.size());
  // The map is unordered, so callers get the indices in no particular order.
  for (const auto& [index, tickers] : indices_) out.push_back(index);
  return out;
}

std::vector<std::string> YahooDataProvider::get_available_watchlists() const noexcept {
  std::vector<std::string> out;
  out.reserve(watchlists_.size());
  for (const auto& [name, tickers] : watchlists_) out.push_back(name);
  return out;
}

}  // namespace zir
