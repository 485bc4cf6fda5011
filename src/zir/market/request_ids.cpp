/*
 * Takes request ids from 64-bit atomic counters: fetch_add reserves the values first, and the old
 * value is then folded into the id range. The counters themselves are not reduced, so concurrent
 * calls need no lock or retry loop.
 */
#include "zir/market/request_ids.h"

#include <chrono>

namespace zir {
namespace {

constexpr std::int64_t kIdSpan = 1'000'000'000;
constexpr std::int64_t kIdBase = 900'000'000;

std::int64_t clock_seed(std::int64_t span) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 seeds the counter with 0.
  return millis < 0 ? 0 : millis % span;
}

std::int64_t non_negative_remainder(std::int64_t value, std::int64_t span) {
  // In C++ the remainder takes the sign of the dividend: -1 % 1,000,000,000 is -1, which becomes
  // 999,999,999.
  const std::int64_t remainder = value % span;
  return remainder < 0 ? remainder + span : remainder;
}

}  // namespace

std::int32_t next_hist_req_ids(std::atomic<std::int64_t>& counter, std::size_t count) {
  // A count of 0 still takes one id; otherwise the next caller would be given the same first id.
  const auto block = static_cast<std::int64_t>(count > 1 ? count : 1);
  const std::int64_t before = counter.fetch_add(block, std::memory_order_seq_cst);
  // The highest first id is 1,899,999,999; a block starting there runs on upward instead of
  // wrapping in the middle.
  return static_cast<std::int32_t>(kIdBase + non_negative_remainder(before, kIdSpan));
}

std::int32_t next_hist_req_ids(std::size_t count) {
  static std::atomic<std::int64_t> counter{clock_seed(kIdSpan)};
  return next_hist_req_ids(counter, count);
}

std::int32_t next_live_req_id(std::atomic<std::int64_t>& counter) {
  const std::int64_t before = counter.fetch_add(1, std::memory_order_seq_cst);
  return static_cast<std::int32_t>(kFirstLiveReqId + non_negative_remainder(before, kLiveReqIdSpan));
}

std::int32_t next_live_req_id() {
  static std::atomic<std::int64_t> counter{clock_seed(kLiveReqIdSpan)};
  return next_live_req_id(counter);
}

}  // namespace zir
