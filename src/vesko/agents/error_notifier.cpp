#include "vesko/agents/error_notifier.h"

namespace vesko {

boost::asio::awaitable<void> ErrorNotifier::add_handler(ErrorHandler handler) {
  auto handlers = co_await handlers_->lock();
  handlers->push_back(std::move(handler));
}

boost::asio::awaitable<void> ErrorNotifier::notify(const AgentError& error, ErrorContext context) {
  ErrorRecord record{error.display(), std::chrono::system_clock::now(), std::move(context)};
  {
    auto records = co_await records_->lock();
    records->push_back(record);
    while (records->size() > max_records_) records->pop_front();
  }
  // A copy, so that a handler may register another without waiting on us.
  std::vector<ErrorHandler> handlers;
  {
    auto held = co_await handlers_->lock();
    handlers = *held;
  }
  for (const auto& handler : handlers) handler(record);
}

boost::asio::awaitable<std::vector<ErrorRecord>> ErrorNotifier::records() {
  auto records = co_await records_->lock();
  co_return std::vector<ErrorRecord>(records->begin(), records->end());
}

}  // namespace vesko
