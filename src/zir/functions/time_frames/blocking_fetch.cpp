#include "zir/functions/time_frames/blocking_fetch.h"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "zir/context/concurrent_fetch.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace blocking_fetch_detail {

// What the waiting call and the fetching thread share; whichever leaves last
// frees it.
struct Handoff {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<FetchOutcome> outcome;
  // Out of memory in the fetch: rethrown to the waiting call.
  std::exception_ptr failure;
};

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

SharedTickerData take(FetchOutcome outcome) {
  if (outcome.error) throw std::move(*outcome.error);
  return std::move(outcome.data);
}

}  // namespace blocking_fetch_detail

SharedTickerData fetch_within(const char* function, std::shared_ptr<DataProvider> provider, const DataRequest& request,
                              std::chrono::milliseconds limit) {
  using blocking_fetch_detail::Handoff;
  if (!provider) throw InterpreterError::runtime("No data provider");
  auto handoff = std::make_shared<Handoff>();
  try {
    std::thread([handoff, provider, request] {
      pthread_setname_np(pthread_self(), "zir-timeframe");
      FetchOutcome outcome;
      std::exception_ptr failure;
      try {
        outcome = fetch_one(*provider, request);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(handoff->mutex);
      handoff->failure = std::move(failure);  // none kept here to drop after the caller read it
      handoff->outcome = std::move(outcome);
      handoff->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: fetch here, without the limit, rather than fail.
    return blocking_fetch_detail::take(fetch_one(*provider, request));
  }
  std::unique_lock lock(handoff->mutex);
  if (!handoff->done.wait_for(lock, limit, [&] { return handoff->outcome.has_value(); })) {
    throw InterpreterError::runtime(std::string(function) + ": no bars of " + request.ticker.to_string() + " (" +
                                    request.bar_size.to_string() + ") arrived within " +
                                    blocking_fetch_detail::limit_text(limit) +
                                    " (the evaluation limit max_blocking_wait)");
  }
  if (handoff->failure) std::rethrow_exception(handoff->failure);
  return blocking_fetch_detail::take(std::move(*handoff->outcome));
}

}  // namespace zir
