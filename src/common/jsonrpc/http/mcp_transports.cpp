/*
 * Routes HTTP requests to MCP connections through two transports, each keeping its sessions by id
 * in a map under one mutex. handle() picks by path and method; a POST body is parsed and served by
 * the session's McpConnection, and the answer leaves on the session's event stream (SSE) or in the
 * POST's own reply (streamable HTTP). Sessions are removed through end(), which takes the session
 * out of the map under the mutex and closes it afterwards. The mutex is not recursive, so end()
 * and find(), which lock it themselves, must be called without it.
 */
#include "common/jsonrpc/http/mcp_transports.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/uuid.h"

namespace quenlor::jsonrpc::http {

namespace asio = boost::asio;

namespace mcp_transports_detail {

// The reply carries a null id, since these refusals concern the HTTP request or its session and
// not one JSON-RPC call.
HttpResponse json_error(int status, std::int64_t code, std::string_view message) {
  return HttpResponse::json(status, to_line(error_reply(nullptr, code, message)));
}

HttpResponse accepted() { return HttpResponse::text(202, "Accepted"); }

HttpReply whole(HttpResponse response) { return HttpReply{std::move(response), nullptr}; }

// Takes the session `id` out of `sessions`, or nothing when it is gone.
template <class Session>
std::shared_ptr<Session> take_session(std::mutex& mutex, std::map<std::string, std::shared_ptr<Session>>& sessions,
                                      const std::string& id) {
  std::lock_guard held(mutex);
  // Finding and removing are one step under the lock, so when several callers end the same id just
  // one receives the session and the others get null.
  auto node = sessions.extract(id);
  return node.empty() ? nullptr : std::move(node.mapped());
}

// Refuses new sessions from now on; the ids of those open.
template <class Session>
std::vector<std::string> close_and_list(std::mutex& mutex, bool& closed,
                                        const std::map<std::string, std::shared_ptr<Session>>& sessions) {
  std::lock_guard held(mutex);
  // Set under the same lock in which new sessions check it, so none can be added after the list is
  // taken. The ids are copied because end() erases from the map and locks the mutex itself.
  closed = true;
  std::vector<std::string> ids;
  for (const auto& [id, session] : sessions) ids.push_back(id);
  return ids;
}

// One posted message of an SSE connection; its answer goes on the stream.
asio::awaitable<void> serve_posted(std::shared_ptr<McpConnection> connection, std::shared_ptr<EventOutbox> outbox,
                                   Incoming message) {
  std::optional<std::string> line = co_await connection->serve(std::move(message));
  // A message that calls for no answer gives no line. An answer the outbox does not take would be
  // lost, so the connection is closed rather than left with a request that never completes.
  if (line && !outbox->push(sse_event("message", *line))) connection->close();
}

// Counts a POST as being served while it lives.
struct Exchange {
  std::mutex& mutex;
  std::size_t& exchanges;
  std::chrono::steady_clock::time_point& last_active;
  // Only lowers the count: the creator must have raised it first. It also runs when serving
  // throws, and it locks, so it must not run while the mutex is held.
  ~Exchange() {
    std::lock_guard held(mutex);
    --exchanges;
    last_active = std::chrono::steady_clock::now();
  }
};

// Holds the transport weakly across the wait, so the sweep does not keep it alive: `self` lasts
// for one pass and is released before the next wait. The loop ends when `stop` fires or the
// transport is found gone.
asio::awaitable<void> sweep_idle(std::weak_ptr<StreamableHttpTransport> weak, async::CancellationToken stop,
                                 std::chrono::milliseconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(every);
    try {
      co_await async::or_cancel(timer.async_wait(asio::use_awaitable), stop);
    } catch (const async::CancelErr&) {
      co_return;
    }
    auto self = weak.lock();
    if (!self) co_return;
    self->end_idle_sessions();
  }
}

HttpResponse event_stream_head() {
  HttpResponse head;
  head.status = 200;
  head.content_type = "text/event-stream";
  head.headers.emplace_back("Cache-Control", "no-cache");
  return head;
}

}  // namespace mcp_transports_detail

using namespace mcp_transports_detail;

// ---- HTTP+SSE

struct SseTransport::Session {
  std::string id;
  // The connection's requests run here: their waits race their
  // cancellation, whose two sides must not complete on two threads at once.
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<McpConnection> connection;
  std::shared_ptr<EventOutbox> outbox;
};

SseTransport::SseTransport(asio::any_io_executor executor, McpHandlerFactory factory, SseTransportSettings settings)
    : executor_(std::move(executor)), factory_(std::move(factory)), settings_(std::move(settings)) {}

asio::awaitable<HttpReply> SseTransport::handle(HttpRequest& request) {
  if (request.path == settings_.sse_path) {
    if (request.method != "GET") {
      HttpResponse refused = HttpResponse::text(405, "method not allowed");
      // HTTP requires a 405 to name the methods the resource does take.
      refused.headers.emplace_back("Allow", "GET");
      co_return whole(std::move(refused));
    }
    co_return open_stream();
  }
  if (request.path == settings_.post_path) {
    if (request.method != "POST") {
      HttpResponse refused = HttpResponse::text(405, "method not allowed");
      refused.headers.emplace_back("Allow", "POST");
      co_return whole(std::move(refused));
    }
    co_return co_await post(request);
  }
  co_return whole(HttpResponse::text(404, "not found"));
}

HttpReply SseTransport::open_stream() {
  auto session = std::make_shared<Session>(Session{new_uuid_v4(), asio::make_strand(executor_), nullptr, nullptr});
  session->outbox = std::make_shared<EventOutbox>(settings_.bounds.max_queued_bytes);
  {
    std::lock_guard held(mutex_);
    // Here a session and its stream are one, so the smaller bound holds for both: with 64 sessions
    // and 10 streams allowed, the eleventh GET gets 503. Check and insertion share one lock, so
    // two GETs cannot both take the last place.
    const std::size_t limit = std::min(settings_.bounds.max_sessions, settings_.bounds.max_streams);
    if (closed_) return whole(HttpResponse::text(503, "the server is stopping"));
    if (sessions_.size() >= limit) return whole(HttpResponse::text(503, "too many event streams"));
    // Made before the insertion, so a factory that throws leaves no session in the map. The
    // factory runs with mutex_ held and must not call back into this transport.
    session->connection = std::make_shared<McpConnection>(factory_());
    sessions_.emplace(session->id, session);
  }
  HttpReply reply;
  reply.head = event_stream_head();
  // Tells the client where to post; post() reads the same sessionId parameter back. It travels
  // with the head, ahead of the messages from the outbox.
  reply.head.body = sse_event("endpoint", settings_.post_path + "?sessionId=" + session->id);
  // Weak, so that an open stream does not keep the transport alive; the callback copies the id for
  // the same reason and looks the session up when it runs.
  std::weak_ptr<SseTransport> weak = weak_from_this();
  reply.stream = std::make_shared<OutboxStream>(session->outbox, std::nullopt, [weak, id = session->id] {
    if (auto self = weak.lock()) self->end(id);
  });
  return reply;
}

asio::awaitable<HttpReply> SseTransport::post(HttpRequest& request) {
  const std::optional<std::string> id = request.query_value("sessionId");
  if (!id) co_return whole(HttpResponse::text(400, "Missing sessionId parameter"));
  std::shared_ptr<Session> session;
  {
    std::lock_guard held(mutex_);
    // The copied pointer keeps the session alive once the lock is dropped, even if end() removes
    // it meanwhile.
    if (auto found = sessions_.find(*id); found != sessions_.end()) session = found->second;
  }
  if (!session) co_return whole(HttpResponse::text(404, "Session not found"));
  McpConnection::Parsed parsed = McpConnection::parse(request.body);
  if (!parsed.message) co_return whole(HttpResponse::json(400, to_line(*parsed.refusal)));
  // Served apart from this exchange: its answer goes on the stream, and
  // only the stream's end cancels it.
  asio::co_spawn(session->strand, serve_posted(session->connection, session->outbox, std::move(*parsed.message)),
                 asio::detached);
  // Says that the message was taken, not that it was handled: serve_posted may not have begun yet.
  co_return whole(accepted());
}

void SseTransport::end(const std::string& id) {
  const std::shared_ptr<Session> session = take_session(mutex_, sessions_, id);
  // The stream's callback and close_all() can both arrive here for one id; the later one finds
  // nothing to do.
  if (!session) return;
  session->outbox->close();
  session->connection->close();
}

std::size_t SseTransport::session_count() const {
  std::lock_guard held(mutex_);
  return sessions_.size();
}

void SseTransport::close_all() {
  for (const auto& id : close_and_list(mutex_, closed_, sessions_)) end(id);
}

// ---- streamable HTTP

struct StreamableHttpTransport::Session {
  std::string id;
  std::shared_ptr<McpConnection> connection;
  std::shared_ptr<EventOutbox> outbox;  // the open GET stream's, if any
  // Renewed by find(), when a POST finishes and when the stream ends; end_idle_sessions() measures
  // from it.
  std::chrono::steady_clock::time_point last_active;
  std::size_t exchanges = 0;  // POSTs being served
};

StreamableHttpTransport::StreamableHttpTransport(asio::any_io_executor executor, McpHandlerFactory factory,
                                                 StreamableHttpSettings settings)
    : executor_(std::move(executor)), factory_(std::move(factory)), settings_(std::move(settings)) {}

asio::awaitable<HttpReply> StreamableHttpTransport::handle(HttpRequest& request) {
  if (request.path != settings_.path) co_return whole(HttpResponse::text(404, "not found"));
  if (request.method == "POST") co_return co_await post(request);
  if (request.method == "GET") co_return get(request);
  if (request.method == "DELETE") co_return remove(request);
  HttpResponse refused = HttpResponse::text(405, "method not allowed");
  refused.headers.emplace_back("Allow", "GET, POST, DELETE");
  co_return whole(std::move(refused));
}

// Fills `refusal` whenever it returns null, so callers may dereference it then. A hit counts as
// use and renews last_active, which keeps a nearly idle session from being swept just as a request
// arrives.
std::shared_ptr<StreamableHttpTransport::Session> StreamableHttpTransport::find(const HttpRequest& request,
                                                                                std::optional<HttpReply>& refusal) {
  const std::string* id = request.header("Mcp-Session-Id");
  if (id == nullptr) {
    refusal = whole(json_error(400, -32000, "Bad Request: Mcp-Session-Id header is required"));
    return nullptr;
  }
  std::lock_guard held(mutex_);
  auto found = sessions_.find(*id);
  if (found == sessions_.end()) {
    refusal = whole(json_error(404, -32001, "Session not found"));
    return nullptr;
  }
  found->second->last_active = std::chrono::steady_clock::now();
  return found->second;
}

asio::awaitable<HttpReply> StreamableHttpTransport::post(HttpRequest& request) {
  McpConnection::Parsed parsed = McpConnection::parse(request.body);
  std::shared_ptr<Session> session;
  bool opened = false;
  if (request.header("Mcp-Session-Id") == nullptr) {
    if (!parsed.message) co_return whole(HttpResponse::json(400, to_line(*parsed.refusal)));
    // An initialize sent as a notification is refused too: only a request can open a session.
    if (method_of(parsed.message->value) != "initialize" || is_notification(parsed.message->value)) {
      co_return whole(json_error(400, -32000, "Bad Request: No valid session ID provided"));
    }
    session = std::make_shared<Session>();
    session->id = new_uuid_v4();
    session->last_active = std::chrono::steady_clock::now();
    // Held to the end of this branch, so the closed_ check, the limit and the insertion are one
    // step, and released before the count below locks again.
    std::lock_guard held(mutex_);
    if (closed_) co_return whole(HttpResponse::text(503, "the server is stopping"));
    if (sessions_.size() >= settings_.bounds.max_sessions) {
      co_return whole(json_error(503, -32000, "Service Unavailable: too many sessions"));
    }
    session->connection = std::make_shared<McpConnection>(factory_());
    sessions_.emplace(session->id, session);
    opened = true;
  } else {
    std::optional<HttpReply> refusal;
    session = find(request, refusal);
    if (!session) co_return std::move(*refusal);
    // Comes after the session lookup, so a bad body sent to an unknown session is answered 404,
    // not 400.
    if (!parsed.message) co_return whole(HttpResponse::json(400, to_line(*parsed.refusal)));
  }
  {
    std::lock_guard held(mutex_);
    // While the count is above zero the sweep leaves the session alone, so a call that runs 40
    // minutes outlives a 30-minute session_idle.
    ++session->exchanges;
  }
  // Declared after `session` and so destroyed before it, while the references into the session
  // still hold.
  Exchange counted{mutex_, session->exchanges, session->last_active};
  // The answer belongs to this exchange, unlike in SSE, so request.gone goes along to let the wait
  // be given up when the client disconnects.
  std::optional<std::string> line = co_await session->connection->serve(std::move(*parsed.message), request.gone);
  HttpResponse response = line ? HttpResponse::json(200, std::move(*line)) : accepted();
  if (opened) response.headers.emplace_back("Mcp-Session-Id", session->id);
  co_return whole(std::move(response));
}

HttpReply StreamableHttpTransport::get(HttpRequest& request) {
  std::optional<HttpReply> refusal;
  std::shared_ptr<Session> session = find(request, refusal);
  if (!session) return std::move(*refusal);
  std::shared_ptr<EventOutbox> outbox;
  {
    std::lock_guard held(mutex_);
    // A closed outbox no longer counts as the session's stream, so a client may reconnect before
    // the old stream's callback has run; until then streams_ still includes the old one.
    if (session->outbox && !session->outbox->is_closed()) {
      return whole(json_error(409, -32000, "Conflict: Only one SSE stream is allowed per session"));
    }
    if (streams_ >= settings_.bounds.max_streams) return whole(HttpResponse::text(503, "too many event streams"));
    // Given back by the callback below, which therefore has to run once for each stream opened
    // here.
    ++streams_;
    outbox = std::make_shared<EventOutbox>(settings_.bounds.max_queued_bytes);
    session->outbox = outbox;
  }
  HttpReply reply;
  reply.head = event_stream_head();
  reply.head.headers.emplace_back("Mcp-Session-Id", session->id);
  std::weak_ptr<StreamableHttpTransport> weak = weak_from_this();
  std::weak_ptr<Session> weak_session = session;
  // The outbox is held strongly because its overflow state is read after the stream ends, when the
  // session may be gone; the transport and the session are held weakly.
  reply.stream = std::make_shared<OutboxStream>(outbox, settings_.keep_alive, [weak, weak_session, outbox] {
    auto self = weak.lock();
    if (!self) return;
    bool overflowed = outbox->overflowed();
    std::string id;
    {
      std::lock_guard held(self->mutex_);
      // The place is given back even when the session has already ended; in that case `id` stays
      // empty and there is nothing left to end.
      --self->streams_;
      if (auto s = weak_session.lock()) {
        s->last_active = std::chrono::steady_clock::now();
        id = s->id;
      }
    }
    // A client that fell too far behind loses its session with its stream.
    if (overflowed && !id.empty()) self->end(id);
  });
  return reply;
}

HttpReply StreamableHttpTransport::remove(HttpRequest& request) {
  std::optional<HttpReply> refusal;
  std::shared_ptr<Session> session = find(request, refusal);
  if (!session) return std::move(*refusal);
  end(session->id);
  return whole(HttpResponse::text(200, ""));
}

void StreamableHttpTransport::end(const std::string& id) {
  const std::shared_ptr<Session> session = take_session(mutex_, sessions_, id);
  if (!session) return;
  if (session->outbox) session->outbox->close();
  session->connection->close();
}

std::size_t StreamableHttpTransport::session_count() const {
  std::lock_guard held(mutex_);
  return sessions_.size();
}

std::size_t StreamableHttpTransport::end_idle_sessions() {
  // Taken before the lock: a request that renews last_active in between makes the difference
  // negative, and its session stays.
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> idle;
  {
    std::lock_guard held(mutex_);
    for (const auto& [id, session] : sessions_) {
      // An open stream keeps its session however long it is silent.
      const bool streaming = session->outbox && !session->outbox->is_closed();
      if (!streaming && session->exchanges == 0 && now - session->last_active > settings_.session_idle) {
        idle.push_back(id);
      }
    }
  }
  for (const auto& id : idle) end(id);
  return idle.size();
}

void StreamableHttpTransport::close_all() {
  const std::vector<std::string> ids = close_and_list(mutex_, closed_, sessions_);
  // Wakes the idle sweep out of its wait so that it returns.
  stop_.cancel();
  for (const auto& id : ids) end(id);
}

void StreamableHttpTransport::start_idle_sweep() {
  // A quarter of the limit, kept between 10 ms and a minute. The default 30 minutes gives 450,000
  // ms, cut to 60,000, so an unused session ends about a minute past its limit at the latest; 20
  // ms gives 5, raised to 10.
  const auto every = std::clamp(settings_.session_idle / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(60'000));
  // The strand keeps the timer's wait and its cancellation from completing on two threads at once.
  // The transport must be owned by a shared_ptr, or the weak pointer is empty and the sweep ends
  // at its first pass.
  asio::co_spawn(asio::make_strand(executor_), sweep_idle(weak_from_this(), stop_, every), asio::detached);
}

}  // namespace quenlor::jsonrpc::http
