#pragma once
// Reader: the thread that reads one connection of a Client. It cuts the
// stream into frames and queues them, raising the Signal; processMsgs, on
// the message-loop thread, hands every queued message to the client's
// dispatch, so that every callback runs there. The end of the stream (the
// peer closed it, a read failed, a frame above the limit, more than
// kMaxQueued messages waiting) queues the end: processMsgs then marks the
// client disconnected and calls connectionClosed, after every message that
// came before it.
//
// A Reader belongs to the connection the client had when it was made; its
// destructor shuts that connection down and joins the thread.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "twslink/api/client.h"
#include "twslink/api/signal.h"

namespace twslink::api {

class Reader {
 public:
  static constexpr std::size_t kMaxQueued = 65'536;

  Reader(Client& client, Signal& signal);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void start();
  void processMsgs();

 private:
  void run();
  // False once the queue is full (the connection is then treated as lost).
  bool queue(std::string payload);
  void queue_end();

  Client& client_;
  Signal& signal_;
  std::shared_ptr<Connection> connection_;
  std::mutex mutex_;
  std::deque<std::optional<std::string>> queued_;  // nullopt: the end of the stream
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace twslink::api
