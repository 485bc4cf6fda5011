/*
 * Serves the messages of one connection and keeps a table of the requests still being answered,
 * keyed by the text of their ids. serve() enters a request with its cancellation token, awaits the
 * handler, and turns the result or the exception into a reply line. A cancellation notification or
 * close() finds tokens in that table and fires them, and a request whose token has fired ends
 * without a reply. The mutex guards the table and the closed flag, and is not held while the
 * handler runs.
 */
#include "common/jsonrpc/mcp_session.h"

#include <new>
#include <utility>

namespace quenlor::jsonrpc {
namespace mcp_session_detail {

// How a request id is matched by a cancellation: its compact text, the
// text of a number as it was sent.
std::string id_key(const Json& id, const std::optional<std::string>& id_text) {
  // The number 7 gives the key 7 and the string "7" keeps its quotes, so cancelling one does not
  // touch the other.
  if (id.is_number() && id_text) return *id_text;
  return to_line(id);
}

// Takes a request out of the in-flight table when its serving ends.
struct Leave {
  std::mutex& mutex;
  std::multimap<std::string, async::CancellationToken>& table;
  std::multimap<std::string, async::CancellationToken>::iterator entry;
  ~Leave() {
    std::lock_guard held(mutex);
    table.erase(entry);
  }
};

}  // namespace mcp_session_detail

using mcp_session_detail::id_key;

McpConnection::McpConnection(std::shared_ptr<McpHandler> handler) : handler_(std::move(handler)) {}

McpConnection::Parsed McpConnection::parse(std::string_view text) {
  Parsed out;
  try {
    Incoming message = parse_incoming(text);
    if (message.value.is_array()) {
      out.refusal = error_reply(nullptr, kInvalidRequest, "Invalid Request: batches are not supported");
    } else {
      out.message = std::move(message);
    }
  } catch (const MessageParseError& error) {
    out.refusal = error_reply(nullptr, kParseError, std::string("Parse error: ") + error.what());
  }
  return out;
}

void McpConnection::cancel_request(const std::string& key) {
  std::vector<async::CancellationToken> fired;
  {
    std::lock_guard held(mutex_);
    auto [begin, end] = in_flight_.equal_range(key);
    // Tokens are copied out and fired after the lock is released, so nothing cancel() sets off
    // runs under the mutex, which Leave needs to lock too.
    for (auto it = begin; it != end; ++it) fired.push_back(it->second);
  }
  for (const auto& token : fired) token.cancel();
}

boost::asio::awaitable<std::optional<std::string>> McpConnection::serve(Incoming message,
                                                                        async::CancellationToken token) {
  if (is_notification(message.value)) {
    if (method_of(message.value) == "notifications/cancelled") {
      const auto params = message.value.find("params");
      if (params != message.value.end() && params->is_object()) {
        if (const auto id = params->find("requestId"); id != params->end()) cancel_request(to_line(*id));
      }
    }
    try {
      McpRequestContext context{nullptr, token};
      co_await handler_->handle(std::move(message), std::move(context));
    } catch (...) {
      // A notification has nobody to tell.
    }
    co_return std::nullopt;
  }

  // Taken before the message is moved into the handler, as the reply needs both.
  const Json id = id_of(message.value);
  const std::optional<std::string> id_text = message.id_text;
  const std::string key = id_key(id, id_text);
  std::multimap<std::string, async::CancellationToken>::iterator entry;
  {
    std::lock_guard held(mutex_);
    // Tested under the same lock as the insertion: a request is either turned away here or already
    // in the table when close() collects the tokens.
    if (closed_) co_return std::nullopt;
    // Two running requests may share an id, hence a multimap: a cancellation fires both, while
    // each removes only its own entry, whose iterator stays valid as others come and go.
    entry = in_flight_.emplace(key, token);
  }
  mcp_session_detail::Leave leave{mutex_, in_flight_, entry};

  std::optional<Json> reply;
  std::optional<std::string> failure;
  try {
    McpRequestContext context{id, token};
    reply = co_await handler_->handle(std::move(message), std::move(context));
  } catch (const async::CancelErr&) {
    co_return std::nullopt;
  } catch (const std::bad_alloc&) {
    failure = "Internal error: out of memory";
  } catch (const std::exception& error) {
    failure = std::string("Internal error: ") + error.what();
  }
  // Looked at before the failure, so a handler that failed because it was cancelled sends no
  // error.
  if (token.is_cancelled()) co_return std::nullopt;
  if (failure) reply = error_reply(id, kInternalError, *failure);
  if (!reply) co_return std::nullopt;
  co_return to_line(*reply, id_text);
}

void McpConnection::close() {
  std::vector<async::CancellationToken> fired;
  {
    std::lock_guard held(mutex_);
    closed_ = true;
    for (auto& [key, token] : in_flight_) fired.push_back(token);
  }
  for (const auto& token : fired) token.cancel();
}

bool McpConnection::is_closed() const {
  std::lock_guard held(mutex_);
  return closed_;
}

std::size_t McpConnection::in_flight() const {
  std::lock_guard held(mutex_);
  return in_flight_.size();
}

}  // namespace quenlor::jsonrpc
