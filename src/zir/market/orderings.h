#pragma once
// The repeatable orders of ticker and bar collections. Every sort is stable:
// elements with equal keys keep their input order.
//   ticker text key  the text form, compared byte by byte as unsigned bytes
//                    (a prefix first, "Z" before "a", digits before letters)
//   ticker JSON key  the compact JSON text of the ticker, compared likewise
//   bar time key     the bar's time, earliest first

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zir/market/bar.h"
#include "zir/market/ticker.h"

namespace zir {

// Byte order of the two text forms.
bool ticker_text_less(const Ticker& a, const Ticker& b);

void sort_tickers_by_text(std::vector<Ticker>& tickers);

// Sorts items by the text key of the ticker that `ticker_of` gives for each.
template <class T, class TickerOf>
void sort_by_ticker_text(std::span<T> items, TickerOf ticker_of) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return ticker_text_less(ticker_of(a), ticker_of(b)); });
}

// Sorts tickers by their JSON key (rebuilt for each comparison).
void sort_tickers_by_json_key(std::vector<Ticker>& tickers);

// Sorts items by the JSON key of their ticker, computing each key once.
template <class T, class TickerOf>
void sort_by_ticker_json_key_once(std::vector<T>& items, TickerOf ticker_of);

void sort_bars_by_time(std::vector<Bar>& bars);

// --- Out-of-line template definitions ----------------------------------------

std::string ticker_json_key(const Ticker& ticker);  // market_codecs.h

template <class T, class TickerOf>
void sort_by_ticker_json_key_once(std::vector<T>& items, TickerOf ticker_of) {
  if (items.size() < 2) return;
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(ticker_json_key(ticker_of(items[i])), i);
  std::sort(keys.begin(), keys.end());  // key, then input position: a stable order
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

}  // namespace zir
