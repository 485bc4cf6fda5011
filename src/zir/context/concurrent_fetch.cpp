/*
 * Calls a data provider for one or many requests and turns its failures into outcomes, so one bad
 * ticker does not stop the others. Running out of memory is the exception: fetch_one lets it
 * through, and fetch_concurrently keeps the first one caught and rethrows it after the run, in
 * place of returning outcomes.
 */
#include "zir/context/concurrent_fetch.h"

#include "common/parallel/parallel.h"
#include "zir/context/data_log.h"

#include <exception>
#include <mutex>
#include <new>

#include "zir/instruments/ticker_lists.h"

namespace zir {

FetchOutcome fetch_one(const DataProvider& provider, const DataRequest& request) {
  FetchOutcome outcome;
  data_log::OptionalSpan span;
  data_log::open_provider_span(span, request.ticker);
  try {
    outcome.data = provider.get_ticker_data(request);
    // A provider may return null without throwing; this makes it an error, so an outcome without
    // an error has data.
    if (!outcome.data) {
      outcome.error = InterpreterError::runtime("Data provider returned no data for " + request.ticker.to_string());
    }
  } catch (const InterpreterError& error) {
    outcome.error = error;
  } catch (const std::bad_alloc&) {
    // Not a failure of this ticker's data: the tool ends with its
    // out-of-memory status and message.
    throw;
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
  std::exception_ptr out_of_memory;
  std::mutex mutex;
  if (quenlor::parallel::serial_on_this_thread()) max_in_flight = 1;
  run_indexed_concurrently(requests.size(), max_in_flight, [&](std::size_t i) {
    try {
      // The vector is sized beforehand and each index writes its own slot, so only the shared
      // out_of_memory needs the mutex.
      outcomes[i] = fetch_one(provider, requests[i]);
    } catch (const std::bad_alloc&) {
      const std::lock_guard lock(mutex);
      if (!out_of_memory) out_of_memory = std::current_exception();
    }
  });
  if (out_of_memory) std::rethrow_exception(out_of_memory);
  return outcomes;
}

}  // namespace zir
