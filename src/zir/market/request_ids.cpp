#include "zir/market/request_ids.h"

#include <chrono>

namespace zir {
namespace {

constexpr std::int64_t kIdSpan = 1'000'000'000;
constexpr std::int64_t kIdBase = 900'000'000;

std::int64_t clock_seed() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : millis % kIdSpan;
}

}  // namespace

std::int32_t next_hist_req_ids(std::atomic<std::int64_t>& counter, std::size_t count) {
  const auto block = static_cast<std::int64_t>(count > 1 ? count : 1);
  const std::int64_t before = counter.fetch_add(block, std::memory_order_seq_cst);
  std::int64_t remainder = before % kIdSpan;
  if (remainder < 0) remainder += kIdSpan;
  return static_cast<std::int32_t>(kIdBase + remainder);
}

std::int32_t next_hist_req_ids(std::size_t count) {
  static std::atomic<std::int64_t> counter{clock_seed()};
  return next_hist_req_ids(counter, count);
}

}  // namespace zir
