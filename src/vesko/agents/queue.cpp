#include "vesko/agents/queue.h"

#include <algorithm>
#include <utility>

namespace vesko {

std::optional<AgentError> MessageQueueManager::enqueue(std::string content, MessagePriority priority) {
  if (queue_.size() >= max_size_) {
    return AgentError::task_execution("Message queue is full (max: " + std::to_string(max_size_) + ")");
  }
  QueuedMessage message{std::move(content), std::chrono::system_clock::now(), priority};
  // Before the first message of a lower priority (a larger value).
  const auto at = std::find_if(queue_.begin(), queue_.end(),
                               [priority](const QueuedMessage& queued) { return queued.priority > priority; });
  queue_.insert(at, std::move(message));
  return std::nullopt;
}

std::optional<std::string> MessageQueueManager::dequeue() {
  if (queue_.empty()) return std::nullopt;
  std::string content = std::move(queue_.front().content);
  queue_.pop_front();
  return content;
}

bool MessageQueueManager::promote_first_matching(const std::function<bool(const QueuedMessage&)>& matches) {
  const auto found = std::find_if(queue_.begin(), queue_.end(), matches);
  if (found == queue_.end()) return false;
  QueuedMessage message = std::move(*found);
  queue_.erase(found);
  message.priority = MessagePriority::High;
  queue_.push_front(std::move(message));
  return true;
}

}  // namespace vesko
