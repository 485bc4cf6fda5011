#include "ordano/rollout/writer_thread.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "common/process/thread_join.h"

namespace ordano::rollout_detail {

WriterThread::WriterThread(boost::asio::awaitable<void> body, std::function<void(std::exception_ptr)> on_end) {
  // The writer's waits are wake-ups from other threads, which the loop does
  // not count as work: the guard keeps it running until the writer ends.
  auto guard = std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      context_->get_executor());
  boost::asio::co_spawn(*context_, std::move(body),
                        [guard, on_end = std::move(on_end)](std::exception_ptr failure) mutable {
                          if (on_end) on_end(failure);
                          guard->reset();
                        });
  thread_ = std::thread([context = context_] { context->run(); });
}

WriterThread::~WriterThread() { quenlor::process::join_unless_self(thread_); }

}  // namespace ordano::rollout_detail
