#pragma once
// One OpenD connection made and handshaken: the TCP connection (the address
// looked up, each of its socket addresses tried in turn, at most 10 s each),
// the client with its reader (futu_opend/client.h), the InitConnect
// handshake, and the keep-alive task of the new connection. A handshake that
// fails closes its connection (FutuClient::close) and drops its pushes.
//
// Used by the start-up sequence (connect_with_retries, a bounded number of
// attempts a second apart) and by the push supervisor after a lost
// connection (supervisor.h).
//
// Start-up log lines: error "connect failed: {system text}", error
// "InitConnect failed: {client error}", info "connected to opend:
// conn_id={id}"; the error "failed to connect after {n} attempts" ends
// start-up.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "futu_opend/client.h"

namespace futulink {

inline constexpr std::chrono::seconds kConnectTimeoutPerAddress{10};

struct OpendAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 11111;

  // host, a colon, the port in decimal; the host is used unchanged.
  std::string text() const { return host + ":" + std::to_string(port); }
};

struct Connection {
  futu_opend::FutuClient client;
  futu_opend::PushReceiver pushes;
  std::uint64_t conn_id = 0;
};

struct ConnectFailure {
  enum class Stage : unsigned char { Connect, Handshake } stage = Stage::Connect;
  // Connect: the system's text of the last address's error ("Connection
  // refused", "could not resolve to any address"); Handshake: the client
  // error's display text.
  std::string text;
};

// One attempt; the keep-alive task of a new connection runs on the
// caller's executor.
boost::asio::awaitable<quenlor::Result<Connection, ConnectFailure>> open_connection(
    OpendAddress address, futu_opend::ClientOptions options,
    std::chrono::milliseconds per_address = kConnectTimeoutPerAddress);

// Up to `max_attempts` attempts (at least one), 1 s apart.
boost::asio::awaitable<quenlor::Result<Connection, std::string>> connect_with_retries(OpendAddress address,
                                                                    std::uint32_t max_attempts,
                                                                    futu_opend::ClientOptions options);

}  // namespace futulink
