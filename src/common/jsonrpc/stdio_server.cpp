#include "common/jsonrpc/stdio_server.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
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
  // A message, or (Kind::reply) a reply of the reader's own in `value`.
  Incoming message;
  // What the item counts against the queue's byte bound.
  std::size_t bytes = 0;
};

// What the reader thread and the serving coroutine share.
struct Inbox {
  std::mutex mutex;
  std::condition_variable room;  // the reader waits here while the queue is full
  std::deque<Item> items;
  std::size_t capacity = 1;
  std::size_t max_bytes = 0;
  std::size_t queued_bytes = 0;
  bool closed = false;           // the serving loop has ended
  WakeChannel* wake = nullptr;   // lives in the serving coroutine; null once it ended
  bool reader_done = false;
  bool serving = false;          // the loop is handling a message
  // A reply the reader could not write: the client has gone.
  std::exception_ptr write_failure;

  // False once the serving loop has ended. `always` ignores the bounds (the
  // end marker must get through); an empty queue takes any one item.
  bool push(Item item, bool always = false) {
    std::unique_lock lock(mutex);
    if (!always) {
      room.wait(lock, [&] {
        return closed || items.empty() || (items.size() < capacity && queued_bytes + item.bytes <= max_bytes);
      });
    }
    if (closed) return false;
    queued_bytes += item.bytes;
    items.push_back(std::move(item));
    if (wake != nullptr) wake->try_send(boost::system::error_code{});
    return true;
  }

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  bool is_serving() {
    std::lock_guard lock(mutex);
    return serving;
  }
};

bool blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

Item reply_item(Json reply) {
  Item item;
  item.kind = Item::Kind::reply;
  item.message.value = std::move(reply);
  return item;
}

// Writes the reply answer_at_once gives for `message` while the loop serves
// a request. False when the message is to be queued instead; throws
// std::system_error when the reply cannot be written.
bool answered_at_once(Inbox& inbox, const Incoming& message, LineWriter& output, const StdioHooks& hooks) {
  if (!hooks.answer_at_once || !inbox.is_serving()) return false;
  const std::optional<Json> reply = hooks.answer_at_once(message);
  if (!reply) return false;
  const std::string line = to_line(*reply, message.id_text);
  if (hooks.on_answer) hooks.on_answer(&*reply, line);
  // Under the inbox's lock: once the loop has ended, the writer may be gone.
  std::lock_guard lock(inbox.mutex);
  if (!inbox.closed) output.write_line(line);
  return true;
}

// Reads the next line and deals with it; false when reading is to stop.
bool take_line(Inbox& inbox, LineReader& reader, std::string& line, LineWriter& output, const StdioSettings& settings,
               const StdioHooks& hooks) {
  const LineReader::Status status = reader.next(line);
  if (status == LineReader::Status::end || inbox.is_closed()) return false;
  if (status == LineReader::Status::failed) {
    if (hooks.on_read_error) hooks.on_read_error(reader.error());
    return false;
  }
  if (status == LineReader::Status::oversized) {
    if (hooks.on_oversized_line) hooks.on_oversized_line(reader.dropped_length());
    if (settings.reply_to_oversized_lines) {
      const std::string text = "Invalid Request: line of " + std::to_string(reader.dropped_length()) +
                               " bytes exceeds the limit of " + std::to_string(settings.max_line_bytes) + " bytes";
      return inbox.push(reply_item(error_reply(nullptr, kInvalidRequest, text)));
    }
    return true;
  }
  if (blank(line)) return true;
  if (hooks.on_line) hooks.on_line(line);
  Item item;
  item.bytes = line.size();
  try {
    item.message = parse_incoming(line);
  } catch (const MessageParseError& error) {
    if (hooks.on_parse_error) hooks.on_parse_error(line, error.what());
    if (settings.reply_to_parse_errors) {
      const std::string text = std::string("Parse error: ") + error.what();
      return inbox.push(reply_item(error_reply(nullptr, kParseError, text)));
    }
    return true;
  }
  if (hooks.intercept && hooks.intercept(item.message)) return true;
  if (answered_at_once(inbox, item.message, output, hooks)) return true;
  return inbox.push(std::move(item));
}

void read_input(const std::shared_ptr<Inbox>& inbox, LineWriter& output, const StdioSettings& settings,
                const StdioHooks& hooks) {
  LineReader reader(settings.input_fd, settings.max_line_bytes);
  std::string line;
  for (;;) {
    // Memory running out over one line (its text, its parse, a hook) costs
    // that line alone: it is answered as failed, id null since its id may
    // not be known, and reading goes on, so the requests after it are still
    // served.
    try {
      if (!take_line(*inbox, reader, line, output, settings, hooks)) return;
    } catch (const std::bad_alloc&) {
      line.clear();
      line.shrink_to_fit();
      if (!inbox->push(reply_item(error_reply(nullptr, kInternalError, "Internal error: out of memory")))) return;
    }
  }
}

// The reader thread's body.
void run_reader(std::shared_ptr<Inbox> inbox, LineWriter* output, StdioSettings settings, StdioHooks hooks) {
  try {
    read_input(inbox, *output, settings, hooks);
  } catch (const std::system_error&) {
    // A reply of the reader's own could not be written: the client has gone,
    // which the loop reports once it has ended.
    std::lock_guard lock(inbox->mutex);
    inbox->write_failure = std::current_exception();
  } catch (...) {
    // A hook that failed otherwise ends the input like its end would.
  }
  {
    std::lock_guard lock(inbox->mutex);
    inbox->reader_done = true;
  }
  inbox->push({Item::Kind::end, {}, 0}, true);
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

// Marks the loop as serving one message while it lives.
struct ServingMark {
  Inbox& inbox;
  explicit ServingMark(Inbox& box) : inbox(box) {}
  ~ServingMark() {
    std::lock_guard lock(inbox.mutex);
    inbox.serving = false;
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
  inbox->max_bytes = settings.queue_bytes;
  inbox->wake = &wake;
  ServingScope scope{inbox, {}};

  scope.reader = std::thread(run_reader, inbox, &output, settings, hooks);
  const std::string name = settings.reader_thread_name.substr(0, 15);
  pthread_setname_np(scope.reader.native_handle(), name.c_str());

  for (;;) {
    std::optional<Item> item;
    {
      std::lock_guard lock(inbox->mutex);
      if (!inbox->items.empty()) {
        item.emplace(std::move(inbox->items.front()));
        inbox->items.pop_front();
        inbox->queued_bytes -= item->bytes;
        inbox->serving = item->kind == Item::Kind::message;
      }
    }
    if (!item) {
      co_await wake.async_receive(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    inbox->room.notify_one();
    if (item->kind == Item::Kind::end) {
      std::exception_ptr failure;
      {
        std::lock_guard lock(inbox->mutex);
        failure = inbox->write_failure;
      }
      if (failure) std::rethrow_exception(failure);
      break;
    }
    if (item->kind == Item::Kind::reply) {
      const std::string line = to_line(item->message.value);
      if (hooks.on_answer) hooks.on_answer(&item->message.value, line);
      output.write_line(line);
      continue;
    }
    ServingMark mark(*inbox);
    std::optional<std::string> id_text = item->message.id_text;
    // Kept aside: a handler that fails (out of memory, say) still owes the
    // request its reply, and the loop goes on with the next message.
    const bool wants_reply = !is_notification(item->message.value);
    Json id = id_of(item->message.value);
    std::optional<Json> reply;
    std::string line;
    std::optional<std::string> failure;
    try {
      reply = co_await handler(std::move(item->message));
      if (reply) line = to_line(*reply, id_text);
    } catch (const std::bad_alloc&) {
      failure = "Internal error: out of memory";
    } catch (const std::exception& error) {
      failure = std::string("Internal error: ") + error.what();
    } catch (...) {
      failure = "Internal error";
    }
    if (failure) {
      reply.reset();
      line.clear();
      line.shrink_to_fit();
      if (wants_reply) {
        reply = error_reply(std::move(id), kInternalError, *failure);
        line = to_line(*reply, id_text);
      }
    }
    if (!reply) {
      if (hooks.on_answer) hooks.on_answer(nullptr, {});
      continue;
    }
    if (hooks.on_answer) hooks.on_answer(&*reply, line);
    output.write_line(line);
  }
}

}  // namespace quenlor::jsonrpc
