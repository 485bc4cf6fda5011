#include "zir/instruments/ticker_lists.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/currency_timezone.h"

namespace zir {

std::vector<std::string> ticker_texts(std::span<const Ticker> tickers) {
  std::vector<std::string> texts;
  texts.reserve(tickers.size());
  for (const Ticker& ticker : tickers) texts.push_back(ticker.to_string());
  return texts;
}

DataRequest split_adjusted_request(const Ticker& ticker, UtcDateTime start, UtcDateTime end, BarSize bar_size,
                                   bool use_rth) {
  return DataRequest{ticker, start, end, bar_size, AdjustType::Split, use_rth, get_contract_timezone(ticker)};
}

std::vector<DataRequest> per_ticker_requests(std::span<const Ticker> tickers,
                                             const TickerListRequestSettings& settings) {
  std::vector<DataRequest> requests;
  requests.reserve(tickers.size());
  for (const Ticker& ticker : tickers) {
    requests.push_back(
        split_adjusted_request(ticker, settings.start, settings.end, settings.bar_size, settings.use_rth));
  }
  return requests;
}

void run_indexed_concurrently(std::size_t count, std::size_t max_in_flight,
                              const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  const std::size_t workers = std::min(std::max<std::size_t>(max_in_flight, 1), count);
  std::vector<std::thread> helpers;
  if (workers > 1) helpers.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // the threads already running, the caller included, take the rest
    }
  }
  drain();
  for (std::thread& helper : helpers) helper.join();
}

std::vector<std::pair<Ticker, Ticker>> pair_declared_with_resolved(
    std::span<const std::pair<Ticker, std::string>> declared, std::vector<Ticker> resolved) {
  if (resolved.size() != declared.size()) {
    throw InterpreterError::runtime("could not map every chart ticker to the selected execution provider");
  }
  std::vector<std::pair<Ticker, Ticker>> pairs;
  pairs.reserve(declared.size());
  for (std::size_t i = 0; i < declared.size(); ++i) pairs.emplace_back(declared[i].first, std::move(resolved[i]));
  return pairs;
}

}  // namespace zir
