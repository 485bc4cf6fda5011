/*
 * Turns lists of bars into columnar series and back, and serves series already in memory through
 * the provider interface. One provider looks a series up by ticker, first exactly and then by
 * symbol text; the other hands one shared series to each ticker on its list. Both return the whole
 * series they hold: the dates, bar size and adjustment of a request do not filter or convert it.
 * Neither has indices or watchlists, so those requests throw. A map of bar lists becomes a
 * provider by converting each list that is not empty.
 */
#include "zir/market/in_memory_providers.h"

#include <algorithm>

#include "common/ascii_case.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

std::string_view trim_ascii(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\n\v\f\r");
  return text.substr(first, last - first + 1);
}

bool same_ignoring_case(std::string_view a, std::string_view b) { return quenlor::ascii_iequals(a, b); }

// Empty text does not count as digits, so an empty code never reaches the numeric comparison.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view without_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  // A text of zeros keeps one: "00700" becomes "700", but "000" becomes "0" and not an empty text.
  return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

// Whether a stored instrument answers to the symbol text a caller asked for.
bool matches_symbol_text(const Ticker& stored, std::string_view asked) {
  // Only the stored side is trimmed here; the caller has already trimmed the asked text.
  if (const std::string* text = stored.plain_text()) return same_ignoring_case(trim_ascii(*text), asked);
  if (const IbContract* contract = stored.if_ib_contract()) {
    return same_ignoring_case(trim_ascii(contract->symbol), asked);
  }
  const FutuSecurity& security = *stored.if_futu_security();
  const std::string_view code = trim_ascii(security.code);
  if (same_ignoring_case(code, asked)) return true;
  // Lets "700" find a security stored as "00700". The digits are compared as text, so a long code
  // cannot overflow a number.
  if (all_digits(code) && all_digits(asked) && without_leading_zeros(code) == without_leading_zeros(asked)) {
    return true;
  }
  const std::string market(futu_market_name(security.market));
  // The market name may stand before or after the code. In these forms the code must match in
  // full, leading zeros included.
  const std::string market_first = market + "." + std::string(code);
  const std::string market_last = std::string(code) + "." + market;
  return same_ignoring_case(market_first, asked) || same_ignoring_case(market_last, asked);
}

// Takes the ends of the column rather than searching for the minimum and maximum, so the result is
// the true range only when the dates are in ascending order.
std::pair<UtcDateTime, UtcDateTime> first_and_last(const TickerData& data, const char* empty_message) {
  const std::vector<UtcDateTime> dates = tensor_to_utc_dates(data.dates);
  if (dates.empty()) throw InterpreterError::runtime(empty_message);
  return {dates.front(), dates.back()};
}

}  // namespace

// Splits the bars into one column per field, with row i of each column taken from bars[i].
SharedTickerData bars_to_ticker_data(const std::vector<Bar>& bars, BarSize bar_size, AdjustType adjust_type) {
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  std::vector<UtcDateTime> times;
  for (std::vector<double>* column : {&open, &high, &low, &close}) column->reserve(bars.size());
  volume.reserve(bars.size());
  times.reserve(bars.size());
  for (const Bar& bar : bars) {
    open.push_back(bar.o);
    high.push_back(bar.h);
    low.push_back(bar.l);
    close.push_back(bar.c);
    volume.push_back(bar.v);
    times.push_back(bar.t);
  }
  return TickerData::from_lists(std::move(open), std::move(high), std::move(low), std::move(close),
                                std::move(volume), times, bar_size, adjust_type);
}

std::vector<Bar> ticker_data_to_bars(const TickerData& data) {
  std::span<const std::int64_t> seconds, volume;
  std::span<const double> open, high, low, close;
  try {
    seconds = data.dates.values<std::int64_t>();
    open = data.open.values<double>();
    high = data.high.values<double>();
    low = data.low.values<double>();
    close = data.close.values<double>();
    volume = data.volume.values<std::int64_t>();
  } catch (ArrayError& error) {
    // Callers of the market-data interfaces expect InterpreterError, so the array error is wrapped
    // instead of passing through.
    throw InterpreterError(std::move(error));
  }
  const std::size_t n = seconds.size();
  // The date column sets the number of rows. A shorter column would be read past its end in the
  // loop below; a longer one passes, and its extra values are not read.
  if (open.size() < n || high.size() < n || low.size() < n || close.size() < n || volume.size() < n) {
    throw InterpreterError::runtime("Bar columns differ in length");
  }
  std::vector<Bar> bars;
  bars.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<UtcDateTime> time = utc_from_unix_seconds(seconds[i]);
    if (!time) throw InterpreterError::runtime("Invalid timestamp: " + std::to_string(seconds[i]));
    bars.push_back(Bar{open[i], high[i], low[i], close[i], volume[i], *time});
  }
  return bars;
}

void append_or_replace_bar(std::vector<Bar>& bars, const Bar& bar) {
  // The binary search needs bars sorted by time, and the function keeps them so. With stored times
  // 10, 20 and 30, a bar at 20 replaces the second, one at 25 goes in before 30, and one at 40 is
  // appended.
  const auto at = std::lower_bound(bars.begin(), bars.end(), bar.t,
                                   [](const Bar& stored, UtcDateTime time) { return stored.t < time; });
  if (at != bars.end() && at->t == bar.t) {
    *at = bar;
  } else {
    bars.insert(at, bar);
  }
}

SharedTickerData MultiTickerInMemoryProvider::ticker_data(const Ticker& ticker) const {
  // An exact key wins at once, even if other stored tickers would match by symbol text.
  if (const auto found = series_.find(ticker); found != series_.end()) return found->second;
  const std::string* text = ticker.plain_text();
  // Only plain text is matched loosely; a contract or security that is not a key itself has no
  // series here.
  if (text == nullptr) return nullptr;
  const std::string_view asked = trim_ascii(*text);
  if (asked.empty()) return nullptr;
  SharedTickerData match;
  for (const auto& [stored, data] : series_) {
    if (!matches_symbol_text(stored, asked)) continue;
    // The map has no defined order, so taking the first match could give a different instrument
    // from one run to another.
    if (match) return nullptr;  // ambiguous
    match = data;
  }
  return match;
}

SharedTickerData MultiTickerInMemoryProvider::get_ticker_data(const DataRequest& request) const {
  SharedTickerData data = ticker_data(request.ticker);
  if (!data) throw InterpreterError::runtime("No in-memory live data for " + request.ticker.to_string());
  return data;
}

std::vector<Ticker> MultiTickerInMemoryProvider::get_index_tickers(const MarketIndex& index) const {
  throw InterpreterError::runtime("In-memory live provider has no index " + index.diagnostic());
}

std::vector<Ticker> MultiTickerInMemoryProvider::get_watchlist_tickers(const std::string& name) const {
  throw InterpreterError::runtime("In-memory live provider has no watchlist " + name);
}

std::pair<UtcDateTime, UtcDateTime> MultiTickerInMemoryProvider::get_ticker_date_range(const Ticker& ticker) const {
  const SharedTickerData data = ticker_data(ticker);
  if (!data) throw InterpreterError::runtime("No in-memory live data for " + ticker.to_string());
  return first_and_last(*data, "In-memory live data is empty");
}

bool MultiTickerInMemoryProvider::has_ticker_data(const Ticker& ticker, BarSize /*bar_size*/) const {
  // True for a series of any bar size, in line with get_ticker_data, which also ignores the size
  // asked for.
  return ticker_data(ticker) != nullptr;
}

std::shared_ptr<DataProvider> in_memory_provider_from_bars(
    const std::unordered_map<Ticker, std::vector<Bar>>& bars, BarSize bar_size, AdjustType adjust_type) {
  std::unordered_map<Ticker, SharedTickerData> series;
  for (const auto& [ticker, list] : bars) {
    // An empty list gets no entry, so it cannot make has_ticker_data true for a ticker without
    // bars.
    if (list.empty()) continue;
    series.emplace(ticker, bars_to_ticker_data(list, bar_size, adjust_type));
  }
  return std::make_shared<MultiTickerInMemoryProvider>(std::move(series));
}

bool LiveChartDataProvider::lists(const Ticker& ticker) const {
  // Compares whole tickers; the matching by symbol text used by the multi-ticker provider does not
  // apply here.
  return std::find(tickers_.begin(), tickers_.end(), ticker) != tickers_.end();
}

SharedTickerData LiveChartDataProvider::get_ticker_data(const DataRequest& request) const {
  if (!lists(request.ticker)) throw InterpreterError::runtime("No live chart data for " + request.ticker.to_string());
  // Each listed ticker shares this one series, so the list serves as a set of names for the same
  // chart.
  return series_;
}

std::vector<Ticker> LiveChartDataProvider::get_index_tickers(const MarketIndex& index) const {
  throw InterpreterError::runtime("Live chart provider has no index " + index.diagnostic());
}

std::vector<Ticker> LiveChartDataProvider::get_watchlist_tickers(const std::string& name) const {
  throw InterpreterError::runtime("Live chart provider has no watchlist " + name);
}

std::pair<UtcDateTime, UtcDateTime> LiveChartDataProvider::get_ticker_date_range(const Ticker& ticker) const {
  // Checked first so that an unlisted ticker is told apart from a listed one whose series has no
  // bars.
  if (!lists(ticker)) throw InterpreterError::runtime("No live chart data for " + ticker.to_string());
  return first_and_last(*series_, "Live chart data is empty");
}

bool LiveChartDataProvider::has_ticker_data(const Ticker& ticker, BarSize /*bar_size*/) const {
  // Looks at the list alone, so a listed ticker answers true even while the series is still empty.
  return lists(ticker);
}

}  // namespace zir
