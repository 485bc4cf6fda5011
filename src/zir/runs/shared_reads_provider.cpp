#include "zir/runs/shared_reads_provider.h"

#include <exception>

namespace zir {

SharedTickerData SharedReadsProvider::get_ticker_data(const DataRequest& request) const {
  std::promise<SharedTickerData> promise;
  std::shared_future<SharedTickerData> read;
  bool reader = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [entry, inserted] = reads_.try_emplace(request);
    if (inserted) {
      entry->second = promise.get_future().share();
      reader = true;
    }
    read = entry->second;
  }
  if (!reader) return read.get();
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

}  // namespace zir
