#pragma once
// A scripted tool server for the MCP client's tests: the same script drives
// the stdio program (build/tests/fake-mcp-server --script FILE) and the
// streamable HTTP fake on FakeHttpServer (FakeMcpHttpServer).
//
// Script (JSON):
//   "server_info"      {"name","version"} of the initialize answer
//   "capabilities"     the initialize answer's capabilities ({"tools":{}} by default)
//   "initialize"       {"delay_ms": N, "hang": true, "error": {"code","message"}}
//   "tools"            the tools/list answer's tools; "tools_list": {"delay_ms", "hang"}
//   "resources", "resource_templates"
//                      pages [{"cursor": C (absent: the first page), "items": [..],
//                      "nextCursor": C2, "delay_ms", "hang", "error"}, ...]
//   "read"             {"URI": [contents...]}
//   "calls"            {"TOOL": {"result": {...}, "error": {"code","message"},
//                      "progress": [{"progress","total","message"}, ...] (sent with
//                      the call's progress token), "elicit": "question" (asks the
//                      client, the answer's JSON text is the result's text),
//                      "environment": true (structuredContent: the process's
//                      environment), "delay_ms", "hang", "exit": true}}
//   "requests"         {"METHOD": {"result", "error", "delay_ms", "hang"}} for other methods
//   "stderr"           lines written to standard error at start
//   "ignore_sigterm"   the stdio program ignores SIGTERM
//   "stay_after_eof"   the stdio program keeps running after its input ends
//   "pid_file", "child_pid_file"
//                      the stdio program writes its pid, and starts a child in
//                      its process group and writes the child's pid
//   "log"              every message received is appended as it came, one a line
//   "sse"              (HTTP) answers as server-sent events instead of JSON; a
//                      call that hangs sends its progress events, then stalls
//   "session_id"       (HTTP) the Mcp-Session-Id given on initialize

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

namespace quenlor::testing {

class FakeMcpScript {
 public:
  explicit FakeMcpScript(nlohmann::json script) : script_(std::move(script)) {}
  static FakeMcpScript from_file(const std::string& path);

  const nlohmann::json& script() const { return script_; }

  // What the server does with one message: the messages to send back (in
  // order), or nothing for a hang. `ask` sends a request to the client and
  // returns its answer (null when there is no way to ask).
  struct Outcome {
    std::vector<nlohmann::json> messages;
    bool hang = false;
    bool exit = false;
  };
  Outcome handle(const nlohmann::json& message, const std::function<nlohmann::json(nlohmann::json)>& ask) const;

 private:
  nlohmann::json script_;
};

// The HTTP fake: POST /mcp runs the script; every request is recorded by
// the FakeHttpServer.
class FakeMcpHttpServer {
 public:
  explicit FakeMcpHttpServer(nlohmann::json script);
  std::string url() const { return http.url("/mcp"); }

 private:
  // Before the server, so that it outlives the server's threads.
  FakeMcpScript script_;

 public:
  FakeHttpServer http;
};

}  // namespace quenlor::testing
