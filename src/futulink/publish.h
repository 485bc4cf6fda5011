#pragma once
// How every part of futulink publishes: publish_json puts one [topic, JSON
// text] message on the publish queue, which the ZeroMQ thread (service.h)
// sends on the publish socket.
//
// publish_json writes the value with the enumeration names of
// enum_names.h (the caller's value is not changed), logs at info
// "publishing futu response" with the fields topic, req_id (the value's
// top-level "req_id" when it is an integer that fits 64 signed bits),
// response_type (a string "type"), ok (a boolean "ok"), error (a string
// "error") and bytes (the text's length), each only when present, and queues
// the message. It never waits.
//
// The queue holds at most `capacity` (65,536) messages of the droppable
// topics ("futu:quote:..."): beyond that a new one is dropped and counted,
// with at most one warning a second, "publish queue full; dropped {n}
// messages". Every other message (command replies, trade, bracket, timed and
// notice documents) is always queued: those are bounded where they come
// from (the command channel) or must not be lost. A message queued after the
// consumer has closed the queue is dropped without notice.
//
// The queue is closed for the consumer once every PublishSender is gone (or
// close() is called): it then drains what is queued and stops.
//
// Thread-safe: publish from any thread or task.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"

namespace futulink {

inline constexpr std::string_view kTopicSync = "futu:sync";
inline constexpr std::string_view kTopicQuoteBasic = "futu:quote:basic";
inline constexpr std::string_view kTopicQuoteKl = "futu:quote:kl";
inline constexpr std::string_view kTopicQuoteRt = "futu:quote:rt";
inline constexpr std::string_view kTopicQuoteTicker = "futu:quote:ticker";
inline constexpr std::string_view kTopicQuoteOrderBook = "futu:quote:orderbook";
inline constexpr std::string_view kTopicTradeOrder = "futu:trade:order";
inline constexpr std::string_view kTopicTradeFill = "futu:trade:fill";
inline constexpr std::string_view kTopicNotify = "futu:notify";
inline constexpr std::string_view kTopicPush = "futu:push";
inline constexpr std::string_view kTopicBracket = "futu:bracket";
inline constexpr std::string_view kTopicTimed = "futu:timed";
// The topics whose messages may be dropped when the queue is full.
inline constexpr std::string_view kDroppableTopicPrefix = "futu:quote:";

struct PubMsg {
  std::string topic;
  std::string payload;
};

class PublishQueue {
 public:
  static constexpr std::size_t kCapacity = 65536;

  explicit PublishQueue(std::size_t capacity = kCapacity,
                        std::string droppable_prefix = std::string(kDroppableTopicPrefix));
  ~PublishQueue();
  PublishQueue(const PublishQueue&) = delete;
  PublishQueue& operator=(const PublishQueue&) = delete;

  // Never waits; false when the message was dropped (full or closed).
  bool push(PubMsg message);
  // The next message, if one is queued.
  std::optional<PubMsg> try_pop();
  // Readable (an eventfd) whenever a message may be waiting or the queue
  // has closed; read_wake() clears it before the queue is drained.
  int wake_fd() const noexcept { return wake_fd_; }
  void read_wake() noexcept;
  // No sender is left (or close() was called) and nothing is queued.
  bool finished() const;
  void close() noexcept;
  std::uint64_t dropped() const;
  std::size_t size() const;

 private:
  friend class PublishSender;
  void attach();
  void detach();
  void wake() noexcept;

  mutable std::mutex mutex_;
  std::deque<PubMsg> queue_;
  std::size_t capacity_;
  std::string droppable_prefix_;
  std::size_t droppable_ = 0;  // of the queued messages
  std::size_t senders_ = 0;
  bool closed_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_unreported_ = 0;
  std::chrono::steady_clock::time_point last_warning_{};
  int wake_fd_ = -1;
};

// A sending end of the queue; copies are further senders.
class PublishSender {
 public:
  PublishSender() = default;
  explicit PublishSender(std::shared_ptr<PublishQueue> queue);
  PublishSender(const PublishSender& other);
  PublishSender(PublishSender&& other) noexcept = default;
  PublishSender& operator=(PublishSender other) noexcept;
  ~PublishSender();

  // Queues [topic, payload]; false when it was dropped.
  bool send(std::string topic, std::string payload) const;
  explicit operator bool() const noexcept { return queue_ != nullptr; }

 private:
  std::shared_ptr<PublishQueue> queue_;
};

// The text publish_json queues for `value`.
std::string published_text(const quenlor::codec::JsonValue& value);

void publish_json(const PublishSender& publisher, std::string_view topic, const quenlor::codec::JsonValue& value);

}  // namespace futulink
