#include "common/async/blocking_pool.h"

#include <stdexcept>

namespace quenlor::async {

namespace blocking_pool_detail {
std::size_t checked_thread_count(std::size_t threads) {
  if (threads == 0) throw std::invalid_argument("A blocking pool needs at least one thread");
  return threads;
}
}  // namespace blocking_pool_detail

BlockingPool::BlockingPool(std::size_t threads)
    : threads_(blocking_pool_detail::checked_thread_count(threads)), pool_(threads_) {}

BlockingPool::~BlockingPool() { pool_.join(); }

}  // namespace quenlor::async
