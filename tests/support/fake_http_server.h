#pragma once
// FakeHttpServer: a scriptable HTTP server on 127.0.0.1 for tests of clients
// of outside services. It binds an ephemeral port when constructed, serves on
// its own threads and stops when destroyed (or by stop()).
//
//   quenlor::testing::FakeHttpServer server;
//   server.route("GET", "/api/v1/markets/trading-hours", {.status = 200, .body = R"({"success": true})"});
//   client.send(HttpRequest::get(server.url("/api/v1/markets/trading-hours")));
//   EXPECT_EQ(server.request_count("/api/v1/markets/trading-hours"), 1u);
//
// A route answers with a fixed FakeReply or with a function of the request
// (for sequences such as 503, 503, 200). Unrouted paths answer 404 with the
// body "no route". Every request is recorded, routed or not.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenlor::testing {

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "text/plain";
  // Wait before answering (ends early when the server stops).
  std::chrono::milliseconds delay{0};
  // Send the body without a Content-Length, in chunks of this size (0: at once).
  std::size_t chunk_size = 0;
  // With chunk_size: announce the body's length (Content-Length) all the same.
  bool announce_length = false;
  // With chunk_size: wait this long before each chunk after the first.
  std::chrono::milliseconds chunk_gap{0};
  // With chunk_size: after this many bytes of the body, send nothing more
  // and keep the connection open until the server stops.
  std::optional<std::size_t> stall_after_bytes;
  // Server-sent events: each text is sent as it stands, in its own chunk,
  // `event_gap` apart; the content type becomes text/event-stream.
  std::vector<std::string> events;
  std::chrono::milliseconds event_gap{0};
  // After the events, keep the stream open without sending until the server stops.
  bool stall_after_events = false;
  // Send the head and part of the body (or of the events), then close the
  // connection before the response is complete.
  bool drop_connection = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // percent-decoded, without the query
  std::string target;  // the request target as sent: encoded, with the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, any case; empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // base_url() + path
  std::string url(const std::string& path) const;

  // `method` is "GET", "POST", "PUT", "PATCH" or "DELETE"; `path` is matched exactly against the
  // decoded path, without the query.
  void route(const std::string& method, const std::string& path, FakeReply reply);
  void route(const std::string& method, const std::string& path,
             std::function<FakeReply(const RecordedRequest&)> handler);
  // Answers every request no route takes (any method), in place of the 404.
  void fallback(std::function<FakeReply(const RecordedRequest&)> handler);

  std::size_t request_count() const;
  std::size_t request_count(const std::string& path) const;
  std::vector<RecordedRequest> requests() const;

  // Stops serving and wakes delayed or stalled replies; idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenlor::testing
