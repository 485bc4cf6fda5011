#include "zir/context/concurrent_fetch.h"
#include "zir/context/data_log.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace zir {

FetchOutcome fetch_one(const DataProvider& provider, const DataRequest& request) {
  FetchOutcome outcome;
  data_log::OptionalSpan span;
  data_log::open_provider_span(span, request.ticker);
  try {
    outcome.data = provider.get_ticker_data(request);
    if (!outcome.data) {
      outcome.error = InterpreterError::runtime("Data provider returned no data for " + request.ticker.to_string());
    }
  } catch (const InterpreterError& error) {
    outcome.error = error;
  } catch (const std::exception& error) {
    outcome.error = InterpreterError::runtime(error.what());
  } catch (...) {
    outcome.error = InterpreterError::runtime("Data provider failed for " + request.ticker.to_string());
  }
  return outcome;
}

std::vector<FetchOutcome> fetch_concurrently(const DataProvider& provider, std::span<const DataRequest> requests,
                                             std::size_t max_in_flight) {
  std::vector<FetchOutcome> outcomes(requests.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < requests.size(); i = next.fetch_add(1)) {
      outcomes[i] = fetch_one(provider, requests[i]);
    }
  };

  const std::size_t workers = std::min(std::max<std::size_t>(max_in_flight, 1), requests.size());
  std::vector<std::thread> helpers;
  if (workers > 1) helpers.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already running, the caller included, take the rest
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return outcomes;
}

}  // namespace zir
