#pragma once
// RequestGuard: who may talk to a local MCP transport. Every request is
// checked, in this order:
//   1. Host: "127.0.0.1:P", "localhost:P" or "[::1]:P" (P the port bound;
//      a server bound to another address also takes that address), else
//      403 "forbidden host" (a web page reaching the port through a name
//      that resolves to 127.0.0.1, DNS rebinding, sends its own name);
//   2. Origin: absent, or "http://" followed by one of those hosts, else
//      403 "forbidden origin";
//   3. Authorization: "Bearer <token>", the token compared in constant
//      time, else 401 "unauthorized" with "WWW-Authenticate: Bearer".
// The token is never logged nor put in a URL.

#include <optional>
#include <string>
#include <vector>

#include "common/jsonrpc/http/http_server.h"

namespace quenlor::jsonrpc::http {

class RequestGuard {
 public:
  // `bound`: the address the transport listens on (its real port).
  RequestGuard(const SocketAddress& bound, std::string token);

  // The refusal to answer, or nothing when the request may pass.
  std::optional<HttpResponse> check(const HttpRequest& request) const;

  const std::vector<std::string>& allowed_hosts() const { return hosts_; }

 private:
  std::vector<std::string> hosts_;
  std::string token_;
};

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string new_bearer_token();

// Whether two texts are equal, in time that depends on their lengths only.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quenlor::jsonrpc::http
