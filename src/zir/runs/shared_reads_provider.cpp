#include "zir/runs/shared_reads_provider.h"

#include <exception>
#include <optional>

namespace zir {

SharedTickerData SharedReadsProvider::get_ticker_data(const DataRequest& request) const {
  // The promise (and its shared state) only for the caller that reads.
  std::optional<std::promise<SharedTickerData>> reading;
  std::shared_future<SharedTickerData> read;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto seeded = seeded_.find(request); seeded != seeded_.end()) return seeded->second;
    auto [entry, inserted] = reads_.try_emplace(request);
    if (inserted) {
      reading.emplace();
      entry->second = reading->get_future().share();
    }
    read = entry->second;
  }
  if (!reading) return read.get();
  std::promise<SharedTickerData>& promise = *reading;
  try {
    SharedTickerData data = inner_->get_ticker_data(request);
    promise.set_value(data);
    return data;
  } catch (...) {
    promise.set_exception(std::current_exception());
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.erase(request);
    throw;
  }
}

void SharedReadsProvider::seed(const DataRequest& request, SharedTickerData data) {
  std::lock_guard<std::mutex> lock(mutex_);
  seeded_.insert_or_assign(request, std::move(data));
}

}  // namespace zir
