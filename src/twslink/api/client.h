#pragma once
// Client: our connection to TWS or IB Gateway (wire.h). eConnect is
// synchronous: the TCP connect, the version exchange and startApi happen in
// the call, each wait bounded by the connect time-out (10 s), and it
// returns whether the session stands. Requests are written on the calling
// thread (the message loop); a request while disconnected is dropped, and a
// write that fails or stalls past the time-out ends the connection (the
// reader then reports it as closed). What TWS sends is read by a Reader
// (reader.h) and handed back to dispatch(), which calls the Callbacks.
//
// Errors: none thrown. A failed connect leaves the reason in
// last_connect_error(): "cannot resolve HOST: E", "connect to HOST:PORT
// failed: E", "connect to HOST:PORT timed out", "no answer to the version
// exchange within 10000 ms", "server version N is outside 1..1", "connection
// closed during the version exchange". A message that cannot be decoded is
// logged ("Malformed message from TWS: NAME: E") and skipped, one of an
// unknown name too ("Unknown message from TWS: NAME").

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "twslink/api/callbacks.h"
#include "twslink/api/messages.h"
#include "twslink/api/records.h"
#include "twslink/api/signal.h"
#include "twslink/api/wire.h"

namespace twslink::api {

// One TCP connection. Shared by the client and its reader: shutting it down
// wakes the reader, and the descriptor is closed only when neither holds
// it, so a descriptor number is never reused under a reader still reading.
class Connection {
 public:
  explicit Connection(int fd) noexcept : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const noexcept { return fd_; }
  // Ends both directions (thread-safe, idempotent).
  void shut_down() noexcept;
  bool is_shut_down() const noexcept { return shut_.load(); }

 private:
  int fd_;
  std::atomic<bool> shut_{false};
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::ostream* log = nullptr;  // std::cout when null
};

class Client {
 public:
  Client(Callbacks& callbacks, Signal& signal, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void setConnectOptions(std::string options) { connect_options_ = std::move(options); }
  // An empty host is 127.0.0.1.
  bool eConnect(std::string_view host, int port, int clientId, bool extraAuth = false);
  bool asyncEConnect() const noexcept { return false; }
  void eDisconnect(bool resetState = true);
  bool isConnected() const noexcept { return connected_.load(); }

  const std::string& host() const noexcept { return host_; }
  int port() const noexcept { return port_; }
  int clientId() const noexcept { return client_id_; }
  int serverVersion() const noexcept { return server_version_; }
  const std::string& connectionTime() const noexcept { return connection_time_; }
  const std::string& last_connect_error() const noexcept { return last_error_; }

  // Requests.
  void startApi();
  void reqCurrentTime();
  void reqManagedAccts();
  void reqAccountSummary(int reqId, const std::string& group, const std::string& tags);
  void cancelAccountSummary(int reqId);
  void reqPositions();
  void cancelPositions();
  void reqPnL(int reqId, const std::string& account, const std::string& modelCode);
  void cancelPnL(int reqId);
  void reqAccountUpdates(bool subscribe, const std::string& account);
  void reqContractDetails(int reqId, const Contract& contract);
  void reqMatchingSymbols(int reqId, const std::string& pattern);
  void reqHistoricalData(TickerId id, const Contract& contract, const std::string& endDateTime,
                         const std::string& durationStr, const std::string& barSizeSetting,
                         const std::string& whatToShow, int useRTH, int formatDate, bool keepUpToDate,
                         const TagValueList& chartOptions);
  void reqRealTimeBars(TickerId id, const Contract& contract, int barSize, const std::string& whatToShow,
                       bool useRTH, const TagValueList& options);
  void cancelRealTimeBars(TickerId id);
  void reqTickByTickData(int reqId, const Contract& contract, const std::string& tickType, int numberOfTicks,
                         bool ignoreSize);
  void cancelTickByTickData(int reqId);
  void reqHistoricalTicks(int reqId, const Contract& contract, const std::string& startDateTime,
                          const std::string& endDateTime, int numberOfTicks, const std::string& whatToShow,
                          int useRth, bool ignoreSize, const TagValueList& miscOptions);
  void placeOrder(OrderId id, const Contract& contract, const Order& order);
  // The one way a margin preview reaches TWS: sends only an order that
  // cannot trade if TWS honours it, a what-if market order for one
  // contract carrying `orderRef`, and answers whether it was sent. Anything
  // else is refused and nothing goes out, so a preview whose order was
  // built wrong never becomes a live order here.
  bool placeWhatIfOrder(OrderId id, const Contract& contract, const Order& order, std::string_view orderRef);
  void cancelOrder(OrderId id, const std::string& manualOrderCancelTime);
  void reqOpenOrders();
  void reqAllOpenOrders();
  void reqCompletedOrders(bool apiOnly);
  void reqExecutions(int reqId, const ExecutionFilter& filter);

  // ---- for the Reader
  std::shared_ptr<Connection> connection() const { return connection_; }
  // Decodes one payload and calls its callback (message-loop thread).
  void dispatch(std::string_view payload);
  // The reader of `connection` met the end of its stream: the client is
  // disconnected when that is still its connection.
  void stream_ended(const Connection* connection);
  Callbacks& callbacks() noexcept { return callbacks_; }
  std::ostream& log() const noexcept;

 private:
  template <class R, class... A>
  void send(const A&... args);
  void write_frame(const std::string& frame);
  bool exchange_versions(int fd);

  Callbacks& callbacks_;
  Signal& signal_;
  ClientOptions options_;
  std::string connect_options_;
  std::shared_ptr<Connection> connection_;
  std::atomic<bool> connected_{false};
  std::string host_;
  int port_ = 0;
  int client_id_ = 0;
  int server_version_ = 0;
  std::string connection_time_;
  std::string last_error_;
};

}  // namespace twslink::api
