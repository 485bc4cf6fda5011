#include "common/jsonrpc/stdio_server.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quenlor::jsonrpc {
namespace stdio_server_detail {

namespace asio = boost::asio;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Item {
  enum class Kind { message, reply, end };
  Kind kind = Kind::message;
  Json value;
};

// What the reader thread and the serving coroutine share.
struct Inbox {
  std::mutex mutex;
  std::condition_variable room;  // the reader waits here while the queue is full
  std::deque<Item> items;
  std::size_t capacity = 1;
  bool closed = false;           // the serving loop has ended
  WakeChannel* wake = nullptr;   // lives in the serving coroutine; null once it ended
  bool reader_done = false;

  // False once the serving loop has ended. `always` ignores the bound (the
  // end marker must get through).
  bool push(Item item, bool always = false) {
    std::unique_lock lock(mutex);
    if (!always) room.wait(lock, [&] { return closed || items.size() < capacity; });
    if (closed) return false;
    items.push_back(std::move(item));
    if (wake != nullptr) wake->try_send(boost::system::error_code{});
    return true;
  }

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }
};

bool blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

void read_input(const std::shared_ptr<Inbox>& inbox, int fd, const StdioSettings& settings,
                const StdioHooks& hooks) {
  LineReader reader(fd, settings.max_line_bytes);
  std::string line;
  for (;;) {
    const LineReader::Status status = reader.next(line);
    if (status == LineReader::Status::end || inbox->is_closed()) return;
    if (status == LineReader::Status::failed) {
      if (hooks.on_read_error) hooks.on_read_error(reader.error());
      return;
    }
    if (status == LineReader::Status::oversized) {
      if (hooks.on_oversized_line) hooks.on_oversized_line(reader.dropped_length());
      if (settings.reply_to_parse_errors) {
        const std::string text = "Invalid Request: line of " + std::to_string(reader.dropped_length()) +
                                 " bytes exceeds the limit of " + std::to_string(settings.max_line_bytes) + " bytes";
        if (!inbox->push({Item::Kind::reply, error_reply(nullptr, kInvalidRequest, text)})) return;
      }
      continue;
    }
    if (blank(line)) continue;
    if (hooks.on_line) hooks.on_line(line);
    Json message;
    try {
      message = parse_message(line);
    } catch (const MessageParseError& error) {
      if (hooks.on_parse_error) hooks.on_parse_error(line, error.what());
      if (settings.reply_to_parse_errors) {
        const std::string text = std::string("Parse error: ") + error.what();
        if (!inbox->push({Item::Kind::reply, error_reply(nullptr, kParseError, text)})) return;
      }
      continue;
    }
    if (hooks.intercept && hooks.intercept(message)) continue;
    if (!inbox->push({Item::Kind::message, std::move(message)})) return;
  }
}

// The reader thread's body.
void run_reader(std::shared_ptr<Inbox> inbox, StdioSettings settings, StdioHooks hooks) {
  try {
    read_input(inbox, settings.input_fd, settings, hooks);
  } catch (...) {
    // A hook that failed (out of memory) ends the input like its end would.
  }
  {
    std::lock_guard lock(inbox->mutex);
    inbox->reader_done = true;
  }
  inbox->push({Item::Kind::end, nullptr}, true);
}

// Ends the reader's side when the serving coroutine leaves, however it
// leaves: the reader is told to stop, and its thread is joined when it has
// finished (end of input) or left to end on its own when it still waits for
// input that may never come.
struct ServingScope {
  std::shared_ptr<Inbox> inbox;
  std::thread reader;

  ~ServingScope() {
    bool done = false;
    {
      std::lock_guard lock(inbox->mutex);
      inbox->closed = true;
      inbox->wake = nullptr;
      done = inbox->reader_done;
    }
    inbox->room.notify_all();
    if (!reader.joinable()) return;
    if (done) {
      reader.join();
    } else {
      reader.detach();
    }
  }
};

}  // namespace stdio_server_detail

boost::asio::awaitable<void> serve_stdio(MessageHandler handler, LineWriter& output, StdioSettings settings,
                                         StdioHooks hooks) {
  namespace asio = boost::asio;
  using namespace stdio_server_detail;
  auto executor = co_await asio::this_coro::executor;
  WakeChannel wake(executor, 1);
  auto inbox = std::make_shared<Inbox>();
  inbox->capacity = settings.queue_capacity == 0 ? 1 : settings.queue_capacity;
  inbox->wake = &wake;
  ServingScope scope{inbox, {}};

  scope.reader = std::thread(run_reader, inbox, settings, hooks);
  const std::string name = settings.reader_thread_name.substr(0, 15);
  pthread_setname_np(scope.reader.native_handle(), name.c_str());

  for (;;) {
    std::optional<Item> item;
    {
      std::lock_guard lock(inbox->mutex);
      if (!inbox->items.empty()) {
        item.emplace(std::move(inbox->items.front()));
        inbox->items.pop_front();
      }
    }
    if (!item) {
      co_await wake.async_receive(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    inbox->room.notify_one();
    if (item->kind == Item::Kind::end) break;
    if (item->kind == Item::Kind::reply) {
      if (hooks.on_answer) hooks.on_answer(&item->value);
      output.write_line(to_line(item->value));
      continue;
    }
    std::optional<Json> reply = co_await handler(std::move(item->value));
    if (hooks.on_answer) hooks.on_answer(reply ? &*reply : nullptr);
    if (reply) output.write_line(to_line(*reply));
  }
}

}  // namespace quenlor::jsonrpc
