#include "zir/runs/shared_reads_provider.h"

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include "common/borrowed.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/ticker_data.h"

namespace zir {
namespace {

// A copy of `owner` whose arrays borrow `owner`'s buffers.
TickerData lent_series(const TickerData& owner) {
  TickerData lent = owner;
  const auto lend = [](Array& array) { array = array.borrowed(); };
  const auto lend_if_held = [&](std::optional<Array>& array) {
    if (array) lend(*array);
  };
  for (Array* array : {&lent.open, &lent.high, &lent.low, &lent.close, &lent.volume, &lent.dates}) lend(*array);
  for (std::optional<Array>* array :
       {&lent.open_int, &lent.average, &lent.buy, &lent.sell, &lent.short_, &lent.cover, &lent.buy_price,
        &lent.sell_price, &lent.short_price, &lent.cover_price, &lent.filter, &lent.exclude, &lent.position_score,
        &lent.mask}) {
    lend_if_held(*array);
  }
  if (lent.position_size) {
    lend(lent.position_size->first);
    lend(lent.position_size->second);
  }
  return lent;
}

// The failure kept for the callers waiting on a read: a copy of what the
// inner provider threw, never the thrown object itself (the reader throws
// that on, and its handler may change or move it). Failures outside the
// provider's contract become the runtime error a fetch reports for them.
std::exception_ptr failure_for_waiters(const DataRequest& request) {
  try {
    throw;
  } catch (const InterpreterError& error) {
    return std::make_exception_ptr(InterpreterError(error));
  } catch (const std::bad_alloc&) {
    return std::make_exception_ptr(std::bad_alloc());
  } catch (const std::exception& error) {
    return std::make_exception_ptr(InterpreterError::runtime(error.what()));
  } catch (...) {
    return std::make_exception_ptr(InterpreterError::runtime("Data provider failed for " + request.ticker.to_string()));
  }
}

// The read's series, or its failure thrown as an object of this thread's
// own: the shared future hands the same stored object to every waiter, and
// a waiter's handler that moved the error out of it (with_context) would
// race the others still reading it.
SharedTickerData wait_for_read(const std::shared_future<SharedTickerData>& read) {
  try {
    return read.get();
  } catch (const InterpreterError& error) {
    throw InterpreterError(error);
  } catch (const std::bad_alloc&) {
    throw std::bad_alloc();
  }
}

}  // namespace

SharedTickerData SharedReadsProvider::find_ready(const DataRequest& request) const {
  const Ready* ready =
      ready_[request.hash() % kReadyBuckets].find([&](const Ready& entry) { return entry.request == request; });
  return ready != nullptr ? ready->data : nullptr;
}

void SharedReadsProvider::publish_ready(const DataRequest& request, SharedTickerData data) const {
  ready_[request.hash() % kReadyBuckets].add(Ready{request, std::move(data)});
}

SharedTickerData SharedReadsProvider::hand_out(const DataRequest& request, SharedTickerData data) const {
  if (!lending_ || !data) return data;
  SharedTickerData lent = std::make_shared<const TickerData>(lent_series(*data));
  SharedTickerData handle = quenlor::borrowed(lent);
  const std::lock_guard<std::mutex> lock(mutex_);
  lent_owners_.push_back(std::move(data));
  lent_owners_.push_back(std::move(lent));
  // The first answer stays (a seed may have come meanwhile).
  if (!find_ready(request)) publish_ready(request, handle);
  return handle;
}

SharedTickerData SharedReadsProvider::get_ticker_data(const DataRequest& request) const {
  if (SharedTickerData ready = find_ready(request)) return ready;
  // The promise (and its shared state) only for the caller that reads.
  std::optional<std::promise<SharedTickerData>> reading;
  std::shared_future<SharedTickerData> read;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (SharedTickerData ready = find_ready(request)) return ready;
    auto [entry, inserted] = reads_.try_emplace(request);
    if (inserted) {
      reading.emplace();
      entry->second = reading->get_future().share();
    }
    read = entry->second;
  }
  if (!reading) return wait_for_read(read);
  std::promise<SharedTickerData>& promise = *reading;
  try {
    SharedTickerData data = hand_out(request, inner_->get_ticker_data(request));
    promise.set_value(data);
    return data;
  } catch (...) {
    promise.set_exception(failure_for_waiters(request));
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.erase(request);
    throw;
  }
}

void SharedReadsProvider::seed(const DataRequest& request, SharedTickerData data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The newest entry answers: a later seed replaces an earlier one.
  publish_ready(request, std::move(data));
}

}  // namespace zir
