#include "ordano/rollout/writer_thread.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

namespace ordano::rollout_detail {

WriterThread::WriterThread(boost::asio::awaitable<void> body, std::function<void(std::exception_ptr)> on_end) {
  // The writer's waits are wake-ups from other threads, which the loop does
  // not count as work: the guard keeps it running until the writer ends.
  auto guard = std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      context_.get_executor());
  boost::asio::co_spawn(context_, std::move(body),
                        [guard, on_end = std::move(on_end)](std::exception_ptr failure) mutable {
                          if (on_end) on_end(failure);
                          guard->reset();
                        });
  thread_ = std::thread([this] { context_.run(); });
}

WriterThread::~WriterThread() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace ordano::rollout_detail
