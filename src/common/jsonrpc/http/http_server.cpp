/*
 * Serves HTTP/1.1 over TCP with coroutines. start() binds the listener and launches accept_loop(),
 * which gives each accepted socket a strand and a serve_connection() of its own, up to a limit.
 * That coroutine reads a request, runs the handler while watch_peer() keeps reading the socket to
 * notice a client that leaves, then writes either a fixed body or a chunked stream. Cancellation
 * runs downwards through child tokens, from the server to the connection to the single exchange.
 * The connection and its watcher share one socket and one buffer, so the watcher must have
 * finished before the buffer is read again or the connection ends.
 */
#include "common/jsonrpc/http/http_server.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/async/notify.h"
#include "common/http/web_url.h"

namespace quenlor::jsonrpc::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// ---- addresses

std::string SocketAddress::text() const {
  return v6 ? "[" + host + "]:" + std::to_string(port) : host + ":" + std::to_string(port);
}

// Takes numeric addresses only and looks nothing up, so a host name such as "localhost" gives
// false.
bool SocketAddress::is_loopback() const {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// Splits host from port, then lets Asio judge the host. In "[::1]:8080" the bracket closes at
// index 4, so the host is the 3 characters from index 1 and the port starts at index 6. Every kind
// of bad input throws the same std::invalid_argument.
SocketAddress parse_socket_address(std::string_view text) {
  const std::invalid_argument bad("invalid socket address syntax");
  SocketAddress out;
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') throw bad;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    // The last colon is used, so an unbracketed "::1:80" splits into "::1" and "80"; it is refused
    // further down because an IPv6 address then meets v6 == false.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) throw bad;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
  // Leading zeros pass ("00080" is 80), and so does port 0.
  if (port.empty() || port.size() > 5) throw bad;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') throw bad;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) throw bad;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  // Only dotted IPv4 outside brackets and IPv6 inside them; no zone ids.
  if (ec || address.is_v6() != out.v6 || host.find('%') != std::string_view::npos) throw bad;
  // Stores the address as Asio writes it, so "[0:0:0:0:0:0:0:1]:80" leaves "::1" as the host.
  out.host = address.to_string();
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

// ---- requests and responses

namespace http_server_detail {

// Compares header names without regard to case. The casts matter because std::tolower is undefined
// for negative values other than EOF, which a plain char may hold.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Header values are ours or echo what was validated; a line break in one
// would split the head, so any is dropped.
std::string header_safe(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// Builds the status line and headers up to and including the blank line; the caller appends the
// body. A chunked reply carries no Content-Length, since its size is not known yet, while a fixed
// one takes it from response.body. The Connection header tells the client what the caller is about
// to do, so keep_alive must match whether the socket is really kept.
std::string head_text(const HttpResponse& response, bool chunked, bool keep_alive) {
  const auto status = beast::http::int_to_status(static_cast<unsigned>(response.status));
  std::string reason(beast::http::obsolete_reason(status));
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
  if (!response.content_type.empty()) out += "Content-Type: " + header_safe(response.content_type) + "\r\n";
  for (const auto& [name, value] : response.headers) out += header_safe(name) + ": " + header_safe(value) + "\r\n";
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// Frames one piece for a chunked body, with its size in hexadecimal: 26 bytes start with "1a\r\n".
// An empty piece would come out as "0\r\n\r\n", which ends the whole body, so callers must leave
// empty pieces out.
std::string chunk(std::string_view piece) {
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  std::string out(size, static_cast<std::size_t>(n));
  out.append(piece);
  out.append("\r\n");
  return out;
}

// The request as the handler sees it.
HttpRequest request_of(beast::http::request<beast::http::string_body>&& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  // The first "?" divides the target: "/a?b=1?c" has the path "/a" and the query "b=1?c". Without
  // one, the whole target is the path and the query stays empty.
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  // Repeated headers stay as separate entries in the order they arrived.
  for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  return request;
}

}  // namespace http_server_detail

using namespace http_server_detail;

// Parses a request already held in memory under the same size limits as a live connection.
// Malformed, oversized or incomplete input gives nothing; bytes after a complete message are
// ignored.
std::optional<HttpRequest> parse_http_request(std::string_view bytes, const HttpServerSettings& settings) {
  beast::http::request_parser<beast::http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(settings.max_header_bytes));
  parser.body_limit(settings.max_body_bytes);
  // Lets one put() go on past the header into the body.
  parser.eager(true);
  boost::system::error_code ec;
  std::size_t used = 0;
  while (!ec && !parser.is_done() && used < bytes.size()) {
    const std::size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (n == 0 && !ec) break;
    used += n;
  }
  if (!ec && !parser.is_done()) {
    // Tells the parser that no more input will come, which turns a body shorter than its
    // Content-Length into an error.
    parser.put_eof(ec);
  }
  if (ec || !parser.is_done()) return std::nullopt;
  return request_of(parser.release());
}

// Gives the first match, or null when there is none. The pointer leads into `headers`, so it holds
// only while that list lives unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

// Parses the query anew on each call and gives the first pair with this name, so "a=1&a=2" yields
// "1" for "a". Unlike header names, the case counts.
std::optional<std::string> HttpRequest::query_value(std::string_view name) const {
  for (auto& [key, value] : quenlor::http::parse_form_pairs(query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string body) {
  return HttpResponse{status, "text/plain; charset=utf-8", {}, std::move(body)};
}

HttpResponse HttpResponse::json(int status, std::string body) {
  return HttpResponse{status, "application/json", {}, std::move(body)};
}

// ---- the server

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor ex, HttpHandler h, HttpServerSettings s, async::CancellationToken t)
      : executor(std::move(ex)), acceptor(asio::make_strand(executor)), handler(std::move(h)), settings(s), stop_token(std::move(t)) {}

  asio::any_io_executor executor;
  // Lives on a strand of its own; closing it is posted there so that it cannot run alongside
  // accept_loop().
  tcp::acceptor acceptor;
  HttpHandler handler;
  HttpServerSettings settings;
  async::CancellationToken stop_token;
  // Filled in after the bind, so it holds the port really in use.
  SocketAddress bound;
  // Atomic because accept_loop() raises it on the acceptor's strand while connections lower it on
  // theirs.
  std::atomic<std::size_t> connections{0};
  std::once_flag stopped;

  // May be called more than once and from any thread; the first call does the work. The token is
  // cancelled before the listener closes, and the posted lambda holds a shared pointer so that
  // Impl outlives the close.
  void stop() {
    std::call_once(stopped, [this] {
      stop_token.cancel();
      asio::post(acceptor.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
      });
    });
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve_connection(tcp::socket socket);
};

namespace http_server_detail {

// Gives back one place in the count however the connection ends, an exception included. It does
// not take the place itself: accept_loop() has already done so.
struct ConnectionCount {
  std::atomic<std::size_t>& count;
  ~ConnectionCount() { --count; }
};

// Writes all of `bytes`; false when it failed or took longer than `limit`.
asio::awaitable<bool> write_all(tcp::socket& socket, std::string bytes, std::chrono::milliseconds limit) {
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(limit);
  // Whichever finishes first cancels the other. `bytes` is a by-value parameter, so it lives in
  // this coroutine's frame for as long as the write needs it. After a timeout part of it may
  // already be sent, so the socket cannot carry another response.
  auto result = co_await (asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (result.index() == 1) co_return false;
  auto [ec, n] = std::get<0>(result);
  co_return !ec;
}

// Reads what the client sends while its request is served (so that its
// going away is seen): the bytes join the buffer of the next request. Ends
// when the client closes, the socket fails, or the read is cancelled.
asio::awaitable<void> watch_peer(tcp::socket& socket, beast::flat_buffer& buffer, std::size_t limit,
                                 async::CancellationToken gone, std::shared_ptr<async::Latch> done) {
  for (;;) {
    if (buffer.size() >= limit) break;  // enough is waiting; the client is there
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
    // Committed before the error is looked at, so bytes that did arrive are kept for the next
    // request.
    buffer.commit(n);
    // The server cancelled the read itself because the reply is ready; this says nothing about the
    // client, so `gone` stays untouched.
    if (ec == asio::error::operation_aborted) break;
    if (ec) {
      gone.cancel();
      break;
    }
  }
  // Must come last: once it is set, serve_connection() may use the buffer again or destroy it with
  // the socket.
  done->set();
}

// Answers without reading the request. The socket is owned by this coroutine and closes when it
// ends.
asio::awaitable<void> refuse_busy(tcp::socket socket, std::chrono::milliseconds limit) {
  HttpResponse busy = HttpResponse::text(503, "too many connections");
  std::string bytes = head_text(busy, false, false) + busy.body;
  co_await write_all(socket, std::move(bytes), limit);
}

// Returns the error as a value instead of throwing it. Bytes already in `buffer` are parsed first,
// and any beyond this request stay there for the next one.
asio::awaitable<boost::system::error_code> read_request(
    beast::tcp_stream& stream, beast::flat_buffer& buffer,
    beast::http::request_parser<beast::http::string_body>& parser) {
  auto [ec, n] = co_await beast::http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

}  // namespace http_server_detail

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  // The coroutine runs detached, so it has to keep Impl alive itself.
  auto self = shared_from_this();
  for (;;) {
    // Each socket gets a new strand, which keeps its connection and its watcher from running at
    // the same time on a pool of threads.
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) continue;  // the client gave up before it was taken (ECONNABORTED), files ran out, ...
    // fetch_add returns the count before the increase: with a limit of 2, a third connection sees
    // 2, is refused and takes its increment back.
    if (connections.fetch_add(1) >= settings.max_connections) {
      --connections;
      const auto socket_executor = socket.get_executor();
      // Sent from a coroutine of its own so that a slow client does not hold up accepting others.
      asio::co_spawn(socket_executor, refuse_busy(std::move(socket), settings.write_timeout), asio::detached);
      continue;
    }
    // Fetched beforehand because the next statement moves the socket, and the order in which call
    // arguments are evaluated is not fixed.
    const auto executor_of_socket = socket.get_executor();
    asio::co_spawn(executor_of_socket, serve_connection(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpServer::Impl::serve_connection(tcp::socket socket) {
  auto self = shared_from_this();
  ConnectionCount counted{connections};
  beast::tcp_stream stream(std::move(socket));
  // Outlives the single request: it holds what the client has already sent of the following one.
  beast::flat_buffer buffer;
  const async::CancellationToken gone = stop_token.child_token();
  bool first = true;
  for (;;) {
    if (gone.is_cancelled()) break;
    // A parser handles one message, so each round needs a new one.
    beast::http::request_parser<beast::http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(settings.max_header_bytes));
    parser.body_limit(settings.max_body_bytes);
    // One deadline covers the whole read. On later requests it includes the quiet time before the
    // client sends anything.
    stream.expires_after(first ? settings.read_timeout : settings.idle_timeout);
    first = false;
    boost::system::error_code ec;
    try {
      ec = co_await async::or_cancel(read_request(stream, buffer, parser), gone);
    } catch (const async::CancelErr&) {
      break;
    }
    // The read deadline must not run on into the handler, which may take its time; each write
    // below gets its own limit through write_all().
    stream.expires_never();
    tcp::socket& raw = stream.socket();
    // The rest of the body is still unread and would be taken for a new request, so the connection
    // ends after the answer.
    if (ec == beast::http::error::body_limit) {
      HttpResponse too_large = HttpResponse::text(413, "request body too large");
      std::string bytes = head_text(too_large, false, false) + too_large.body;
      co_await write_all(raw, std::move(bytes), settings.write_timeout);
      break;
    }
    if (ec == beast::http::error::header_limit) {
      HttpResponse too_large = HttpResponse::text(431, "request header fields too large");
      std::string bytes = head_text(too_large, false, false) + too_large.body;
      co_await write_all(raw, std::move(bytes), settings.write_timeout);
      break;
    }
    if (ec) break;  // closed, timed out, or not HTTP

    auto message = parser.release();
    // Read before the message is moved away in the next statement.
    const bool keep_alive = message.keep_alive();
    HttpRequest request = request_of(std::move(message));
    // Belongs to this exchange alone. The watcher cancels it when the client leaves, and the
    // handler sees it as request.gone.
    const async::CancellationToken exchange_gone = gone.child_token();
    request.gone = exchange_gone;

    // The watcher borrows `raw` and `buffer` from this frame, so every path from here on has to
    // wait for this latch before it leaves or loops.
    auto watched = std::make_shared<async::Latch>();
    asio::co_spawn(raw.get_executor(), watch_peer(raw, buffer, settings.max_header_bytes, exchange_gone, watched),
                   asio::detached);
    HttpReply reply;
    bool failed = false;
    try {
      reply = co_await handler(request);
    } catch (...) {
      failed = true;
    }
    if (failed) reply.head = HttpResponse::text(500, "internal error");

    if (!reply.stream) {
      boost::system::error_code ignored;
      // Aborts the watcher's pending read; the wait then makes sure it has let go of the buffer
      // before the next round reads into it.
      raw.cancel(ignored);
      co_await watched->wait();
      if (exchange_gone.is_cancelled()) break;
      // The connection is reused only if the client allows it and the server is not stopping.
      const bool again = keep_alive && !gone.is_cancelled();
      std::string bytes = head_text(reply.head, false, again) + reply.head.body;
      if (!co_await write_all(raw, std::move(bytes), settings.write_timeout)) break;
      if (!again) break;
      continue;
    }

    // A stream: the head and its opening body, then each piece as it comes,
    // until it ends or the client goes. The connection closes after it.
    const std::shared_ptr<ResponseStream> body = reply.stream;
    // A client that has already left gets no head, but the stream still reaches ended() below.
    bool open = !exchange_gone.is_cancelled();
    if (open) {
      std::string head = head_text(reply.head, true, false);
      // Skipped when empty, since a chunk of length zero would end the body at once.
      if (!reply.head.body.empty()) head += chunk(reply.head.body);
      open = co_await write_all(raw, std::move(head), settings.write_timeout);
    }
    while (open) {
      std::optional<std::string> piece;
      try {
        // Racing against the token lets a quiet stream be given up as soon as the client leaves,
        // rather than at its next piece.
        piece = co_await async::or_cancel(body->next(), exchange_gone);
      } catch (const async::CancelErr&) {
        break;
      } catch (...) {
        break;
      }
      if (!piece) {
        // The zero-length chunk marks a complete body. It is not sent when the stream fails or is
        // cancelled, so the client can tell that the body was cut short.
        co_await write_all(raw, std::string("0\r\n\r\n"), settings.write_timeout);
        break;
      }
      if (piece->empty()) continue;
      std::string bytes = chunk(*piece);
      open = co_await write_all(raw, std::move(bytes), settings.write_timeout);
    }
    // Reached on every way out of the loop, so the stream can release what it holds even if
    // nothing was written.
    body->ended();
    // Tells whatever still works for this request that the exchange is over.
    exchange_gone.cancel();
    boost::system::error_code ignored;
    raw.cancel(ignored);
    co_await watched->wait();
    break;
  }
  // Errors are ignored because the client may have closed the connection first.
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

// Binds and listens before it returns, so a bad address or a port in use throws here, before any
// coroutine has been started.
std::shared_ptr<HttpServer> HttpServer::start(asio::any_io_executor executor, const SocketAddress& address,
                                              HttpHandler handler, HttpServerSettings settings,
                                              async::CancellationToken stop) {
  auto impl = std::make_shared<Impl>(executor, std::move(handler), settings, std::move(stop));
  const tcp::endpoint endpoint(asio::ip::make_address(address.host), address.port);
  boost::system::error_code ec;
  // Each step runs only if those before it succeeded, so `ec` keeps the first failure. The reuse
  // option has to be set before the bind to have an effect on it.
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::system_error(ec.value(), std::system_category(), ec.message());
  // Asked from the socket because port 0 lets the system choose one.
  const tcp::endpoint local = impl->acceptor.local_endpoint();
  impl->bound = SocketAddress{local.address().to_string(), local.port(), local.address().is_v6()};
  asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
  // The stop token may fire from outside (a manager's token): the listener
  // closes with it.
  asio::co_spawn(
      impl->executor,
      [weak = std::weak_ptr<Impl>(impl), token = impl->stop_token]() -> asio::awaitable<void> {
        // Holds only a weak pointer, so waiting for the token does not keep Impl alive. If stop()
        // itself cancelled the token, the second call does nothing.
        co_await token.cancelled();
        if (auto alive = weak.lock()) alive->stop();
      },
      asio::detached);
  return std::make_shared<HttpServer>(impl);
}

// The running coroutines hold Impl themselves, so dropping this object does not by itself close
// the listener; stop() or the token does.
HttpServer::~HttpServer() = default;

SocketAddress HttpServer::local_address() const { return impl_->bound; }

void HttpServer::stop() { impl_->stop(); }

// A snapshot that may already be out of date, and may briefly include a connection about to be
// refused.
std::size_t HttpServer::open_connections() const { return impl_->connections.load(); }

}  // namespace quenlor::jsonrpc::http
