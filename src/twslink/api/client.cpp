/*
 * Runs the client side of a TWS connection: it connects, agrees on a server version, turns
 * requests into frames and hands received messages to the callbacks. eConnect() makes connection_
 * current only after the version exchange, and startApi() then goes out as the first request.
 * Requests pass through send(), which writes the name and arguments, and write_frame(), which
 * drops them when there is no connection. In the other direction, dispatch() finds a message's
 * decoder by name, and the decoder calls the Callbacks member. A failed write only shuts the
 * socket down and raises the signal; stream_ended() or eDisconnect() lets the connection go.
 */
#include "twslink/api/client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <unordered_map>

namespace twslink::api {

// The descriptor is closed only here, when the last shared owner lets go, so its number can't be
// reused by another socket while someone still reads from it.
Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::shut_down() noexcept {
  // The exchange lets just the first caller shut the socket down. A thread blocked in a read on it
  // wakes up, while the descriptor stays valid.
  if (!shut_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline gives 0, which makes poll() check once without waiting. The upper limit of
  // 1073741824 ms, about 12 days, keeps the cast within an int.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd item{fd, events, 0};
    // The time left is worked out anew on each round, so signals that interrupt the wait can't
    // stretch it past the deadline.
    const int ready = ::poll(&item, 1, remaining_ms(deadline));
    // An error or a hang-up also counts as ready; the next call on the socket reports it.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A connected socket within the deadline, or -1 with `error` set.
int connect_with_deadline(const std::string& host, int port, Clock::time_point deadline, std::string& error) {
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are accepted and tried in the order the resolver returns them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error = "cannot resolve " + host + ": " + ::gai_strerror(status);
    return -1;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  // The message for the case that no socket could be created for an address; a later failure
  // replaces it with a more exact one.
  error = "connect to " + host + ":" + service + " failed";
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    // Non-blocking, so that connect() returns at once and the wait below can keep to the deadline.
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) continue;
    int status = ::connect(fd, at->ai_addr, at->ai_addrlen);
    if (status != 0 && errno == EINPROGRESS) {
      // The deadline is shared by all addresses, so running out of time on one ends the whole
      // attempt.
      if (!wait_ready(fd, POLLOUT, deadline)) {
        ::close(fd);
        error = "connect to " + host + ":" + service + " timed out";
        return -1;
      }
      // A socket becomes writable when the connect fails as well as when it succeeds; SO_ERROR
      // tells which. The value is put into errno because the failure message below reads it there.
      int failure = 0;
      socklen_t length = sizeof failure;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
      status = failure == 0 ? 0 : -1;
      errno = failure;
    }
    // Back to blocking mode, which write_all() needs: on a non-blocking socket a full send buffer
    // would look like a failed write.
    if (status == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // Turns off Nagle's algorithm, so a small request is sent at once and does not wait for
      // earlier data to be acknowledged.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    // Each failed address overwrites the text, so the caller sees the reason of the last one.
    error = "connect to " + host + ":" + service + " failed: " + std::strerror(errno);
    ::close(fd);
  }
  return -1;
}

// After false, part of the bytes may already be on their way. The peer could then no longer find
// the start of the next frame, so the connection must not be used again.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a closed peer gives an error here and no SIGPIPE, which would end the
    // process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A send may take only a part: if 60 of 100 bytes went out, the loop goes on with the other
    // 40.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Exactly `count` bytes before the deadline; false on time-out or end.
bool read_exact(int fd, char* out, std::size_t count, Clock::time_point deadline, bool& timed_out) {
  timed_out = false;
  while (count > 0) {
    // The deadline covers all the bytes together, so a peer that sends one byte at a time can't
    // prolong it.
    if (!wait_ready(fd, POLLIN, deadline)) {
      timed_out = true;
      return false;
    }
    const ssize_t got = ::recv(fd, out, count, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means that the peer closed the connection. timed_out stays false here, which lets the
    // caller word the two cases differently.
    if (got <= 0) return false;
    out += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

using Handler = std::function<void(Callbacks&, FieldReader&)>;

// Every travelling callback's decoder, built once.
const std::unordered_map<std::string_view, Handler>& handlers() {
  // The keys are views, so the names that for_each_callback() passes must live as long as the
  // table, which is until the program ends.
  static const std::unordered_map<std::string_view, Handler> table = [] {
    std::unordered_map<std::string_view, Handler> out;
    for_each_callback([&](std::string_view name, auto member) {
      out.emplace(name, [member](Callbacks& callbacks, FieldReader& reader) {
        using Args = typename CallbackArgs<decltype(member)>::Args;
        // One default-constructed value per parameter of the member, to be filled from the
        // message.
        Args args;
        // The fold reads from left to right, so the fields are taken in parameter order: for pnl()
        // an int and then three doubles.
        std::apply([&](auto&... each) { (read_value(reader, each), ...); }, args);
        // Called only after every value has been read. A message that breaks off throws before
        // this, and the callback never sees half of it.
        std::apply([&](auto&... each) { (callbacks.*member)(each...); }, args);
      });
    });
    return out;
  }();
  return table;
}

}  // namespace

// Opens no connection. Callbacks and signal are held by reference and must outlive the client.
Client::Client(Callbacks& callbacks, Signal& signal, ClientOptions options)
    : callbacks_(callbacks), signal_(signal), options_(options) {}

Client::~Client() { eDisconnect(); }

std::ostream& Client::log() const noexcept { return options_.log != nullptr ? *options_.log : std::cout; }

// Sends the prefix and the hello, then reads a 4-byte length and the answer of that size. It works
// on the bare descriptor, as connection_ is not set yet, and leaves the reason for a failure in
// last_error_.
bool Client::exchange_versions(int fd) {
  // A fresh time-out, separate from the one for connecting, so the two stages together may take
  // twice connect_timeout.
  const Clock::time_point deadline = Clock::now() + options_.connect_timeout;
  FieldWriter hello;
  hello.add(handshake_text(connect_options_));
  // The prefix goes out bare, ahead of the first length-framed message and in the same write.
  std::string opening(kApiPrefix);
  opening += hello.frame();
  // Milliseconds split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. The
  // setting stays on the socket and so limits later requests too.
  const timeval send_timeout{static_cast<time_t>(options_.connect_timeout.count() / 1000),
                             static_cast<suseconds_t>(options_.connect_timeout.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  if (!write_all(fd, opening)) {
    last_error_ = std::string("the version exchange could not be sent: ") + std::strerror(errno);
    return false;
  }
  unsigned char header[4];
  bool timed_out = false;
  if (!read_exact(fd, reinterpret_cast<char*>(header), 4, deadline, timed_out)) {
    last_error_ = timed_out ? "no answer to the version exchange within " +
                                  std::to_string(options_.connect_timeout.count()) + " ms"
                            : "connection closed during the version exchange";
    return false;
  }
  const std::uint32_t length = read_frame_length(header);
  // Checked before the buffer is allocated, so a peer that speaks another protocol can't make the
  // client reserve up to 4 GB. 4096 is still accepted.
  if (length > 4096) {
    last_error_ = "the version exchange's answer is " + std::to_string(length) + " bytes long";
    return false;
  }
  std::string payload(length, '\0');
  if (!read_exact(fd, payload.data(), length, deadline, timed_out)) {
    last_error_ = timed_out ? "no answer to the version exchange within " +
                                  std::to_string(options_.connect_timeout.count()) + " ms"
                            : "connection closed during the version exchange";
    return false;
  }
  try {
    FieldReader reader(payload);
    // The version comes first and the connection time second; the reads must keep that order.
    server_version_ = reader.next_int();
    connection_time_ = reader.next_string();
  } catch (const WireError& error) {
    last_error_ = std::string("the version exchange's answer is malformed: ") + error.what();
    return false;
  }
  // Both limits are included in the accepted range.
  if (server_version_ < kMinServerVersion || server_version_ > kMaxServerVersion) {
    last_error_ = "server version " + std::to_string(server_version_) + " is outside " +
                  std::to_string(kMinServerVersion) + ".." + std::to_string(kMaxServerVersion);
    return false;
  }
  return true;
}

bool Client::eConnect(std::string_view host, int port, int clientId, bool) {
  // Any earlier connection is ended first, so a failed attempt leaves the client disconnected and
  // not on the old link.
  eDisconnect();
  host_ = host.empty() ? std::string("127.0.0.1") : std::string(host);
  port_ = port;
  client_id_ = clientId;
  server_version_ = 0;
  connection_time_.clear();
  last_error_.clear();
  const Clock::time_point deadline = Clock::now() + options_.connect_timeout;
  const int fd = connect_with_deadline(host_, port_, deadline, last_error_);
  if (fd < 0) return false;
  // Owned from here on: if the exchange fails, leaving the function closes the descriptor.
  auto connection = std::make_shared<Connection>(fd);
  if (!exchange_versions(fd)) return false;
  // Both the connection and the flag must be set before startApi(), because send() drops requests
  // while either is missing.
  connection_ = std::move(connection);
  connected_.store(true);
  startApi();
  return connected_.load();
}

// May be called repeatedly or without a connection. Resetting gives up only this owner's share; a
// reader that still holds the connection keeps its descriptor open.
void Client::eDisconnect(bool) {
  connected_.store(false);
  if (connection_) {
    connection_->shut_down();
    connection_.reset();
  }
}

void Client::stream_ended(const Connection* connection) {
  // The comparison ignores the late end of an older connection, which would otherwise cut off the
  // one that replaced it.
  if (connection_ && connection_.get() == connection) eDisconnect();
}

void Client::write_frame(const std::string& frame) {
  if (!connection_ || !connected_.load()) return;
  // A peer that stops reading blocks the write at most the send time-out
  // set during the version exchange; a failed write ends the connection.
  if (!write_all(connection_->fd(), frame)) {
    // The connection stays in place here, shut down but not released. The signal wakes the waiting
    // side, so that it can notice the end.
    connection_->shut_down();
    signal_.issueSignal();
  }
}

// R describes a request: its name on the wire and, in Args, the types of its arguments. A wrong
// number of arguments fails to compile.
template <class R, class... A>
void Client::send(const A&... args) {
  static_assert(sizeof...(A) == std::tuple_size_v<typename R::Args>, "wrong number of request arguments");
  if (!connection_ || !connected_.load()) return;
  FieldWriter writer(R::name);
  // Each argument is converted to the type the request declares before it is written, so the wire
  // format follows the declaration and not the type the caller happened to pass. The fold keeps
  // the declared order.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (write_value(writer, static_cast<const std::tuple_element_t<I, typename R::Args>&>(args)), ...);
  }(std::index_sequence_for<A...>());
  write_frame(writer.frame());
}

void Client::dispatch(std::string_view payload) {
  FieldReader reader(payload);
  // Declared outside the try block so that the log line below can name the message; it is empty
  // when the name itself could not be read.
  std::string name;
  try {
    name = reader.next_string();
    const auto& table = handlers();
    const auto found = table.find(name);
    // An unknown name is logged and skipped, and the connection goes on. Frames are separated by
    // length, so the next one can still be read.
    if (found == table.end()) {
      log() << "Unknown message from TWS: " << name << std::endl;
      return;
    }
    found->second(callbacks_, reader);
  } catch (const WireError& error) {
    log() << "Malformed message from TWS: " << name << ": " << error.what() << std::endl;
  }
}

// Carries the client id from eConnect() and an empty list of optional capabilities.
void Client::startApi() { send<request::StartApi>(client_id_, std::string()); }
void Client::reqCurrentTime() { send<request::ReqCurrentTime>(); }
void Client::reqManagedAccts() { send<request::ReqManagedAccts>(); }
void Client::reqAccountSummary(int reqId, const std::string& group, const std::string& tags) {
  send<request::ReqAccountSummary>(reqId, group, tags);
}
void Client::cancelAccountSummary(int reqId) { send<request::CancelAccountSummary>(reqId); }
void Client::reqPositions() { send<request::ReqPositions>(); }
void Client::cancelPositions() { send<request::CancelPositions>(); }
void Client::reqPnL(int reqId, const std::string& account, const std::string& modelCode) {
  send<request::ReqPnL>(reqId, account, modelCode);
}
void Client::cancelPnL(int reqId) { send<request::CancelPnL>(reqId); }
// One message serves both directions: true starts the updates for the account and false ends them.
void Client::reqAccountUpdates(bool subscribe, const std::string& account) {
  send<request::ReqAccountUpdates>(subscribe, account);
}
void Client::reqContractDetails(int reqId, const Contract& contract) {
  send<request::ReqContractDetails>(reqId, contract);
}
void Client::reqMatchingSymbols(int reqId, const std::string& pattern) {
  send<request::ReqMatchingSymbols>(reqId, pattern);
}
void Client::reqHistoricalData(TickerId id, const Contract& contract, const std::string& endDateTime,
                               const std::string& durationStr, const std::string& barSizeSetting,
                               const std::string& whatToShow, int useRTH, int formatDate, bool keepUpToDate,
                               const TagValueList& chartOptions) {
  send<request::ReqHistoricalData>(id, contract, endDateTime, durationStr, barSizeSetting, whatToShow, useRTH,
                                   formatDate, keepUpToDate, chartOptions);
}
void Client::reqRealTimeBars(TickerId id, const Contract& contract, int barSize, const std::string& whatToShow,
                             bool useRTH, const TagValueList& options) {
  send<request::ReqRealTimeBars>(id, contract, barSize, whatToShow, useRTH, options);
}
// Takes the id that the bars were requested with.
void Client::cancelRealTimeBars(TickerId id) { send<request::CancelRealTimeBars>(id); }
void Client::reqTickByTickData(int reqId, const Contract& contract, const std::string& tickType, int numberOfTicks,
                               bool ignoreSize) {
  send<request::ReqTickByTickData>(reqId, contract, tickType, numberOfTicks, ignoreSize);
}
void Client::cancelTickByTickData(int reqId) { send<request::CancelTickByTickData>(reqId); }
void Client::reqHistoricalTicks(int reqId, const Contract& contract, const std::string& startDateTime,
                                const std::string& endDateTime, int numberOfTicks, const std::string& whatToShow,
                                int useRth, bool ignoreSize, const TagValueList& miscOptions) {
  send<request::ReqHistoricalTicks>(reqId, contract, startDateTime, endDateTime, numberOfTicks, whatToShow, useRth,
                                    ignoreSize, miscOptions);
}
void Client::placeOrder(OrderId id, const Contract& contract, const Order& order) {
  send<request::PlaceOrder>(id, contract, order);
}
// Sends an order only if it is marked what-if, is a market order for exactly one contract and
// carries the expected non-empty reference. Otherwise it returns false and sends nothing. True
// means that the checks passed and the order went to send(), not that TWS has received it.
bool Client::placeWhatIfOrder(OrderId id, const Contract& contract, const Order& order, std::string_view orderRef) {
  // is_set() is tested first, so an unset quantity is refused whatever its value field holds.
  const bool oneContract = order.totalQuantity.is_set() && order.totalQuantity.value == 1.0;
  if (!order.whatIf || order.orderType != "MKT" || !oneContract || orderRef.empty() || order.orderRef != orderRef) {
    return false;
  }
  send<request::PlaceOrder>(id, contract, order);
  return true;
}
void Client::cancelOrder(OrderId id, const std::string& manualOrderCancelTime) {
  send<request::CancelOrder>(id, manualOrderCancelTime);
}
void Client::reqOpenOrders() { send<request::ReqOpenOrders>(); }
// Covers the orders of all clients, while reqOpenOrders() asks for those of this client id.
void Client::reqAllOpenOrders() { send<request::ReqAllOpenOrders>(); }
void Client::reqCompletedOrders(bool apiOnly) { send<request::ReqCompletedOrders>(apiOnly); }
void Client::reqExecutions(int reqId, const ExecutionFilter& filter) { send<request::ReqExecutions>(reqId, filter); }

}  // namespace twslink::api
