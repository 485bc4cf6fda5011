/*
 * Decides whether a request may reach the handler: check() tests Host, then Origin, then the
 * bearer token, and returns the refusal or nothing. The host list is built once from the bound
 * address and serves both of the first two tests.
 */
#include "common/jsonrpc/http/request_guard.h"

#include <algorithm>

#include <sodium.h>

namespace quenlor::jsonrpc::http {

RequestGuard::RequestGuard(const SocketAddress& bound, std::string token) : token_(std::move(token)) {
  // Has to be the port really bound, not 0, since clients send it in Host.
  const std::string port = std::to_string(bound.port);
  hosts_ = {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port};
  const std::string own = bound.text();
  if (std::find(hosts_.begin(), hosts_.end(), own) == hosts_.end()) hosts_.push_back(own);
}

std::optional<HttpResponse> RequestGuard::check(const HttpRequest& request) const {
  const std::string* host = request.header("Host");
  if (host == nullptr || std::find(hosts_.begin(), hosts_.end(), *host) == hosts_.end()) {
    return HttpResponse::text(403, "forbidden host");
  }
  // Browsers send Origin and other clients often do not, so a missing one passes; one that is
  // present must be http with a listed host and port.
  if (const std::string* origin = request.header("Origin")) {
    const bool allowed = std::any_of(hosts_.begin(), hosts_.end(),
                                     [&](const std::string& h) { return *origin == "http://" + h; });
    if (!allowed) return HttpResponse::text(403, "forbidden origin");
  }
  const std::string* authorization = request.header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  const bool valid = authorization != nullptr && authorization->size() > kBearer.size() &&
                     std::string_view(*authorization).substr(0, kBearer.size()) == kBearer &&
                     constant_time_equal(std::string_view(*authorization).substr(kBearer.size()), token_);
  if (!valid) {
    HttpResponse refused = HttpResponse::text(401, "unauthorized");
    refused.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refused;
  }
  return std::nullopt;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Returning early reveals the length only, not where the contents differ.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string new_bearer_token() {
  // Negative means failure; 1 means already initialised, so repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // 32 bytes make 64 hex digits, plus the terminator that sodium_bin2hex writes.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, 64);
}

}  // namespace quenlor::jsonrpc::http
