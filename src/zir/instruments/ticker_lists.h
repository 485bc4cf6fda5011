#pragma once
// Doing the same thing for every ticker of a list, the same way everywhere:
// list order is kept, every request of a list carries the same run settings
// and asks for split-adjusted bars, fetches run together but their results
// come back in list order, and a collection of fallible results fails as a
// whole on its first failure.
//
// Errors: pair_declared_with_resolved throws InterpreterError (Runtime)
// "could not map every chart ticker to the selected execution provider"
// when the two lists differ in length. ordered_fetch rethrows, after every
// fetch has ended, the first exception a fetch let escape (fetches are
// expected to report failures in their results instead).
// run_indexed_concurrently (and so ordered_fetch) rethrows, after all work
// has ended, a failure other than std::system_error to start a helper
// thread (std::bad_alloc). The rest never fails.

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/data_request.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// The text form of each ticker, in list order.
std::vector<std::string> ticker_texts(std::span<const Ticker> tickers);

// The request of one ticker: its contract time zone (absent when its venue
// is not known) and split-adjusted prices, whatever the caller's run would
// otherwise adjust.
DataRequest split_adjusted_request(const Ticker& ticker, UtcDateTime start, UtcDateTime end, BarSize bar_size,
                                   bool use_rth);

// The settings every request of one list shares.
struct TickerListRequestSettings {
  UtcDateTime start{};
  UtcDateTime end{};
  BarSize bar_size;
  bool use_rth = false;
};

// One split-adjusted request per ticker, in list order (duplicates kept).
std::vector<DataRequest> per_ticker_requests(std::span<const Ticker> tickers,
                                             const TickerListRequestSettings& settings);

// Runs work(0) .. work(count - 1), at most `max_in_flight` at a time (0
// counts as 1) on the calling thread and as many plain threads as needed,
// all joined before it returns; `work` must not throw. Blocking fetches use
// plain threads rather than the data-parallel pool, whose workers the
// indicator kernels need. When a thread cannot be started, the threads
// already running (the caller's included) take the rest of the work; every
// item still runs once and every thread is joined. A start that failed for
// lack of resources (std::system_error) is then forgotten; any other start
// failure (std::bad_alloc) is rethrown once all work has ended.
void run_indexed_concurrently(std::size_t count, std::size_t max_in_flight,
                              const std::function<void(std::size_t)>& work);

// For tests: a hook called before each helper thread is started (with the
// helper's number, from 1), which may throw to stand for a failed start;
// nullptr removes it.
namespace ticker_lists_testing {
void set_helper_start_hook(void (*hook)(std::size_t helper));
}  // namespace ticker_lists_testing

// Fetches every element (at most `max_in_flight` at a time) and returns the
// results in input order, whatever order they finish in. A fetch sees only
// its own element; one element's failure does not stop the others.
template <class Element, class Fetch>
auto ordered_fetch(std::span<const Element> elements, Fetch&& fetch, std::size_t max_in_flight)
    -> std::vector<std::invoke_result_t<Fetch&, const Element&>> {
  using Result = std::invoke_result_t<Fetch&, const Element&>;
  std::vector<std::optional<Result>> slots(elements.size());
  std::exception_ptr first_escape;
  std::mutex escape_mutex;
  run_indexed_concurrently(elements.size(), max_in_flight, [&](std::size_t i) {
    try {
      slots[i].emplace(fetch(elements[i]));
    } catch (...) {
      const std::lock_guard lock(escape_mutex);
      if (!first_escape) first_escape = std::current_exception();
    }
  });
  if (first_escape) std::rethrow_exception(first_escape);
  std::vector<Result> results;
  results.reserve(slots.size());
  for (std::optional<Result>& slot : slots) results.push_back(std::move(*slot));
  return results;
}

// What a seam repair fetched for one ticker.
struct SeamBars {
  Ticker ticker;
  UtcDateTime at{};
  std::vector<Bar> bars;
};

// Per ticker: what it gave, or the text of its error.
template <class T>
using OutcomeOrError = std::variant<T, std::string>;

// All values in input order, or the first error text (everything else,
// before and after it, dropped).
template <class T>
OutcomeOrError<std::vector<T>> collect_all_or_nothing(std::vector<OutcomeOrError<T>> results) {
  std::vector<T> values;
  values.reserve(results.size());
  for (OutcomeOrError<T>& result : results) {
    if (std::string* error = std::get_if<1>(&result)) {
      return OutcomeOrError<std::vector<T>>(std::in_place_index<1>, std::move(*error));
    }
    values.push_back(std::move(std::get<0>(result)));
  }
  return OutcomeOrError<std::vector<T>>(std::in_place_index<0>, std::move(values));
}

// Declared entry i with resolved ticker i: (declared ticker, resolved
// ticker); the declared entry's text is not carried.
std::vector<std::pair<Ticker, Ticker>> pair_declared_with_resolved(
    std::span<const std::pair<Ticker, std::string>> declared, std::vector<Ticker> resolved);

}  // namespace zir
