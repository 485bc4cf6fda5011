#pragma once
// The HTTP layer every vendor client shares: one HttpClient per client
// (copies of a client share it), default headers sent with every request,
// the request URL under a base, and one JSON POST read whole.
//
// Bounds of every provider request: connect 10 s, the whole request 120 s
// (QUENLOR_LLM_TIMEOUT_MS, read when the client is made, or the client's
// own setting), a reply of at most 32 MiB. Credentials (an Authorization
// header, a key header) go only to https or loopback addresses: anything
// else fails before connecting with the HTTP client's "Refusing to send
// credentials to HOST over plain http; ...". A sensitive query pair (a key
// in the query) is held to the same rule. A time-out is the client's
// "HTTP request to HOST timed out after N s".
//
// Errors: create() fails (CompletionError HttpError) for a default header
// whose value is not header text (a control character other than a tab, or
// DEL); send() fails with HttpError when no complete response arrived. Any
// status is a reply; what it means is the vendor's to say.
//
// This header brings in Boost.Asio's awaitable.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "llm/core/dyn_model.h"
#include "llm/core/request.h"

namespace quenlor::async {
class BlockingPool;
}
namespace quenlor::http {
class HttpClient;
}

namespace llm {

inline constexpr std::chrono::milliseconds kProviderConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kProviderRequestTimeout{120'000};
inline constexpr std::size_t kProviderMaxReplyBytes = std::size_t{32} << 20;
inline constexpr const char* kProviderTimeoutVariable = "QUENLOR_LLM_TIMEOUT_MS";

struct ProviderHttpOptions {
  std::vector<WireHeader> default_headers;
  // The whole request; else QUENLOR_LLM_TIMEOUT_MS, else 120 s.
  std::optional<std::chrono::milliseconds> request_timeout;
  // Where the blocking transfers run; null: the process's pool of provider
  // requests.
  std::shared_ptr<quenlor::async::BlockingPool> pool;
};

struct WireReply {
  int status = 0;
  std::string body;
};

class ProviderHttp {
 public:
  static Result<ProviderHttp, CompletionError> create(ProviderHttpOptions options);

  // base + "/" + path, then in the part after "://" every "//" replaced by
  // "/" in one left-to-right pass ("a///b" keeps one doubled slash).
  static std::string join_url(std::string_view base, std::string_view path);
  // base and path joined by exactly one slash: the base's trailing slashes
  // and the path's leading ones are not doubled; the scheme's "//" stays.
  static std::string join_at_one_slash(std::string_view base, std::string_view path);

  // A JSON POST to `url` with the default headers and Content-Type
  // application/json (unless a default header already says it).
  WireRequest json_post(std::string url, std::string body) const;
  // Sends it; any status is a reply.
  boost::asio::awaitable<Result<WireReply, CompletionError>> send(WireRequest request) const;

  std::chrono::milliseconds request_timeout() const;

 private:
  struct State;
  explicit ProviderHttp(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// The request timeout QUENLOR_LLM_TIMEOUT_MS names (a positive count of
// milliseconds), or 120 s.
std::chrono::milliseconds provider_timeout_from_environment();

// A reply body that is not the record it should be, for the vendors that
// report it as a transport failure: HttpError "error decoding response
// body: " + the reader's message.
CompletionError decoding_error(std::string_view reader_message);

}  // namespace llm
