/*
 * Orders tickers and bars by handing one key comparison each to std::stable_sort, directly or
 * through the header's template.
 */
#include "zir/market/orderings.h"

#include "zir/market/market_codecs.h"

namespace zir {

bool ticker_text_less(const Ticker& a, const Ticker& b) {
  // std::string compares its chars as unsigned bytes (char_traits<char>::lt).
  return a.to_string() < b.to_string();
}

void sort_tickers_by_text(std::vector<Ticker>& tickers) {
  // The spelled-out return type matters: without it the lambda would return by value and copy a
  // Ticker twice per comparison.
  sort_by_ticker_text(std::span<Ticker>(tickers), [](const Ticker& t) -> const Ticker& { return t; });
}

void sort_tickers_by_json_key(std::vector<Ticker>& tickers) {
  std::stable_sort(tickers.begin(), tickers.end(),
                   [](const Ticker& a, const Ticker& b) { return ticker_json_key(a) < ticker_json_key(b); });
}

void sort_bars_by_time(std::vector<Bar>& bars) {
  std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.t < b.t; });
}

}  // namespace zir
