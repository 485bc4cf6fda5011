/*
 * Runs a blocking receive loop on its own thread and passes whole frames through a mutex-guarded
 * queue to whichever thread calls processMsgs(). The signal is raised outside the lock, after the
 * entries it announces are queued.
 */
#include "twslink/api/reader.h"

#include <sys/socket.h>

#include <cerrno>

namespace twslink::api {

Reader::Reader(Client& client, Signal& signal) : client_(client), signal_(signal), connection_(client.connection()) {}

Reader::~Reader() {
  // The shutdown must precede the join: recv has no time-out here, and the shutdown is what wakes
  // a thread blocked in it.
  if (connection_) connection_->shut_down();
  if (thread_.joinable()) thread_.join();
}

void Reader::start() {
  if (thread_.joinable()) return;
  // Without a connection no thread starts, but the end is still queued, so processMsgs() reports
  // connectionClosed.
  if (!connection_) {
    queue_end();
    return;
  }
  thread_ = std::thread([this] { run(); });
}

bool Reader::queue(std::string payload) {
  std::lock_guard held(mutex_);
  if (queued_.size() >= kMaxQueued) return false;
  queued_.emplace_back(std::move(payload));
  return true;
}

void Reader::queue_end() {
  {
    std::lock_guard held(mutex_);
    if (ended_) return;
    ended_ = true;
    // The end marker skips the kMaxQueued check, so a full queue still takes it, as entry 65,537.
    queued_.emplace_back(std::nullopt);
  }
  signal_.issueSignal();
}

void Reader::run() {
  FrameBuffer frames;
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::recv(connection_->fd(), chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    frames.append(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    bool lost = false;
    bool any = false;
    try {
      while (std::optional<std::string> payload = frames.next()) {
        if (!queue(std::move(*payload))) {
          lost = true;
          break;
        }
        any = true;
      }
    } catch (const WireError&) {
      lost = true;
    }
    if (any) signal_.issueSignal();
    if (lost) break;
  }
  connection_->shut_down();
  queue_end();
}

void Reader::processMsgs() {
  std::deque<std::optional<std::string>> batch;
  {
    std::lock_guard held(mutex_);
    // Swapping the queue out lets the callbacks run without the lock, while the reader goes on
    // queueing.
    batch.swap(queued_);
  }
  for (auto& message : batch) {
    if (!message) {
      client_.stream_ended(connection_.get());
      client_.callbacks().connectionClosed();
      return;
    }
    client_.dispatch(*message);
  }
}

}  // namespace twslink::api
