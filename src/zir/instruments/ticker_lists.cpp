#include "zir/instruments/ticker_lists.h"

#include <algorithm>
#include <atomic>
#include <exception>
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

namespace {
// Read once per helper start, which costs far more than the load.
std::atomic<void (*)(std::size_t)> helper_start_hook{nullptr};
}  // namespace

namespace ticker_lists_testing {
void set_helper_start_hook(void (*hook)(std::size_t helper)) { helper_start_hook.store(hook); }
}  // namespace ticker_lists_testing

void run_indexed_concurrently(std::size_t count, std::size_t max_in_flight,
                              const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  const std::size_t workers = std::min(std::max<std::size_t>(max_in_flight, 1), count);
  // However a start fails, the threads already running (the caller
  // included) take the rest: unwinding past a joinable helper would end the
  // process while it still works on this frame's state.
  std::exception_ptr start_failure;
  std::vector<std::thread> helpers;
  std::size_t to_start = workers;
  try {
    if (workers > 1) helpers.reserve(workers - 1);
  } catch (...) {
    start_failure = std::current_exception();
    to_start = 1;
  }
  for (std::size_t i = 1; i < to_start; ++i) {
    try {
      if (auto* hook = helper_start_hook.load(std::memory_order_relaxed)) hook(i);
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer threads do the same work
    } catch (...) {
      start_failure = std::current_exception();  // out of memory: reported once the work is done
      break;
    }
  }
  drain();
  for (std::thread& helper : helpers) helper.join();
  if (start_failure) std::rethrow_exception(start_failure);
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
