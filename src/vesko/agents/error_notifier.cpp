#include "vesko/agents/error_notifier.h"

namespace vesko {
namespace {

// At most `limit` bytes, never ending inside a UTF-8 sequence.
std::string cut_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

boost::asio::awaitable<void> ErrorNotifier::add_handler(ErrorHandler handler) {
  auto handlers = co_await handlers_->lock();
  handlers->push_back(std::move(handler));
}

boost::asio::awaitable<void> ErrorNotifier::notify(const AgentError& error, ErrorContext context) {
  if (!context.request_id) context.request_id = error.request_id();
  if (!context.http_status) context.http_status = error.http_status();
  if (context.user_message.empty()) context.user_message = error.to_user_message();
  if (!context.recovery_hint) context.recovery_hint = error.recovery_hint();
  ErrorRecord record{error.display(), std::chrono::system_clock::now(), std::move(context), std::nullopt,
                     std::make_shared<const AgentError>(error)};
  if (auto detail = error.detail()) record.detail = cut_text(std::move(*detail), kErrorDetailBytes);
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
