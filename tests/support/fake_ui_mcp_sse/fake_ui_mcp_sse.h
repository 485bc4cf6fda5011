#pragma once
// FakeUiMcpSse: a scripted MCP server over HTTP with server-sent events on
// 127.0.0.1, standing in for the UI-control server in the bridge's tests.
// It binds an ephemeral port when constructed, serves on its own threads
// and stops when destroyed (or by stop()). build/tests/fake-ui-mcp-sse is
// the same server as a program (fake_ui_mcp_sse_main.cpp).
//
//   GET /sse       an event stream: first "event: endpoint" with the
//                  endpoint text ("/message?sessionId=N" unless set), then
//                  each message for the client as "event: message" with
//                  "id: K" (K counts the server's message events from 1)
//   POST anything  one client message: answered 202 "Accepted" (or the
//                  scripted status); a request whose method the script
//                  answers gets its reply on the stream, then the pushes
//                  the script keys to that method
// Other GET paths answer 404. With a token, a request without
// "Authorization: Bearer <token>" answers 401. Messages go to the newest
// open stream; while none is open they wait for the next one.
//
// Script (a JSON object, every key optional):
//   "replies":  {METHOD: {"result": R} | {"error": E}}: the reply to each
//               request of METHOD, with its id
//   "pushes":   {TRIGGER: [ITEM, ...]}: TRIGGER a method (after its POST)
//               or "@connect" (each stream, after the endpoint); ITEM a
//               message, {"repeat": N, "message": M}, or {"raw": TEXT}
//               (written to the stream as it stands)
//   "drop_after": N      the first stream breaks off after N message events
//   "post_status": S     every POST is answered S
//   "post_delay_ms": D   every POST is answered D ms late
//   "sse_status": S      GET /sse is answered S (no stream)
//   "content_type": T    the stream's content type (text/event-stream)
//   "end_before_endpoint": true   the stream ends before the endpoint
//
// Every request is recorded (and, with a log path, appended to it as one
// JSON line, flushed): {"method","target","headers":{NAME: VALUE},"body"},
// header names in lower case.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenlor::testing {

struct FakeUiMcpSseOptions {
  std::optional<std::string> token;
  std::optional<std::string> endpoint;
  nlohmann::ordered_json script = nlohmann::ordered_json::object();
  std::string log_path;
};

class FakeUiMcpSse {
 public:
  explicit FakeUiMcpSse(FakeUiMcpSseOptions options = {});
  ~FakeUiMcpSse();
  FakeUiMcpSse(const FakeUiMcpSse&) = delete;
  FakeUiMcpSse& operator=(const FakeUiMcpSse&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // base_url() + "/sse"
  std::string sse_url() const;

  // Sends a message (or, with `raw`, text as it stands) to the newest open
  // stream.
  void push(const nlohmann::ordered_json& message);
  void push_raw(std::string text);

  std::vector<nlohmann::ordered_json> requests() const;
  // Waits until at least `count` requests of `method` ("GET", "POST") have
  // come; false when `limit` passed first.
  bool wait_for(const std::string& method, std::size_t count, std::chrono::milliseconds limit) const;
  std::size_t count(const std::string& method) const;
  // Streams that are open now.
  std::size_t open_streams() const;

  // Stops serving and ends every stream; idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenlor::testing
