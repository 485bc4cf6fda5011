#pragma once
// MessageQueueManager: the user messages that arrive while a turn still
// runs, taken one at a time when a turn ends. The agent shares it with the
// chat bridge behind an async mutex (VeskoAgent::queue).
//
// Order: by priority, first in first out within one. High goes before the
// first message that is not High, Normal before the first Low, Low to the
// back. promote_first_matching moves one message to the very front as
// High (a queued message that steers the running turn): it runs next,
// ahead of High messages queued before it.
//
// A full queue refuses the message: "Task execution error: Message queue
// is full (max: 10)".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "vesko/agents/error.h"

namespace vesko {

enum class MessagePriority : std::uint8_t { High, Normal, Low };

inline constexpr std::size_t kDefaultMaxQueuedMessages = 10;

struct QueuedMessage {
  std::string content;  // the turn's user input as the chat bridge queued it
  std::chrono::system_clock::time_point queued_at;
  MessagePriority priority = MessagePriority::Normal;
};

class MessageQueueManager {
 public:
  explicit MessageQueueManager(std::size_t max_size = kDefaultMaxQueuedMessages) : max_size_(max_size) {}

  // Nothing when queued; the full queue's error (the message is dropped).
  std::optional<AgentError> enqueue(std::string content, MessagePriority priority);
  // The front message's content, or none when empty.
  std::optional<std::string> dequeue();
  // Moves the first message for which `matches` holds to the front as High;
  // false (nothing moved) when none does.
  bool promote_first_matching(const std::function<bool(const QueuedMessage&)>& matches);

  const std::deque<QueuedMessage>& messages() const noexcept { return queue_; }
  std::size_t size() const noexcept { return queue_.size(); }
  std::size_t max_size() const noexcept { return max_size_; }

 private:
  std::deque<QueuedMessage> queue_;
  std::size_t max_size_;
};

}  // namespace vesko
