#pragma once
// The endpoint layer over the transport: one JSON body posted to one path
// of a provider, with the provider's retries, request telemetry and the
// request's credentials, its reply handed to a parser.
//
//   StreamingClient  POST {base}/{path}, "accept: text/event-stream", the
//                    provider's headers under the extra headers, then the
//                    credentials; every attempt built afresh and reported to
//                    the request telemetry; the 2xx reply to the spawner
//   ResponsesClient  a Prompt's Responses body to "responses" (or to
//                    "chat/completions" on a Chat provider: the path follows
//                    the provider)
//   CompactClient    {"model","input","instructions"} to
//                    "responses/compact", read whole, its "output" items
//
// Errors: ApiError, thrown (Transport with the final TransportError after
// the retries; Stream "compact endpoint requires responses wire api" and
// the reader's texts).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ordano/auth/request_auth.h"
#include "ordano/model/api_transport.h"
#include "ordano/model/responses_request.h"
#include "ordano/model/responses_sse.h"

namespace ordano::api {

using Spawner =
    std::function<ResponseStream(StreamResponse, std::chrono::milliseconds, std::shared_ptr<SseTelemetry>)>;

class StreamingClient {
 public:
  StreamingClient(std::shared_ptr<const HttpTransport> transport, ApiProvider provider,
                  std::shared_ptr<const AuthProvider> auth)
      : transport_(std::move(transport)), provider_(std::move(provider)), auth_(std::move(auth)) {}

  StreamingClient& with_telemetry(std::shared_ptr<RequestTelemetry> request, std::shared_ptr<SseTelemetry> sse) {
    request_telemetry_ = std::move(request);
    sse_telemetry_ = std::move(sse);
    return *this;
  }
  // Waits between attempts (tests pass one that does not sleep).
  StreamingClient& with_sleeper(Sleeper sleeper) {
    sleeper_ = std::move(sleeper);
    return *this;
  }
  // Whether logged bodies may show the user's text (Request::log_user_prompt).
  StreamingClient& with_user_prompt_logging(bool on) {
    log_user_prompt_ = on;
    return *this;
  }

  // The request one attempt sends (accept: text/event-stream when `streaming`).
  Request make_request(std::string_view path, const std::string& body, const HeaderList& extra, bool streaming) const;

  ResponseStream stream(std::string_view path, const ToolJson& body, const HeaderList& extra, const Spawner& spawner) const;
  // The whole reply of a non-streamed POST.
  Response execute(std::string_view path, const ToolJson& body, const HeaderList& extra) const;

  const ApiProvider& provider() const noexcept { return provider_; }

 private:
  std::shared_ptr<const HttpTransport> transport_;
  ApiProvider provider_;
  std::shared_ptr<const AuthProvider> auth_;
  std::shared_ptr<RequestTelemetry> request_telemetry_;
  std::shared_ptr<SseTelemetry> sse_telemetry_;
  Sleeper sleeper_;
  bool log_user_prompt_ = false;
};

// "chat/completions" on a Chat provider, else "responses".
std::string_view endpoint_path(const ApiProvider& provider) noexcept;

struct ResponsesOptions {
  std::optional<Reasoning> reasoning;
  std::vector<std::string> include;
  std::optional<std::string> prompt_cache_key;
  std::optional<TextControls> text;
  std::optional<bool> store_override;
  std::optional<std::string> conversation_id;
  std::optional<SessionSource> session_source;
  HeaderList extra_headers;
};

// The body and headers ResponsesClient would send.
BuiltRequest build_responses_request(const ApiProvider& provider, const std::string& model, const ApiPrompt& prompt,
                                     ResponsesOptions options);

class ResponsesClient {
 public:
  explicit ResponsesClient(StreamingClient client) : client_(std::move(client)) {}
  ResponseStream stream_prompt(const std::string& model, const ApiPrompt& prompt, ResponsesOptions options) const;
  ResponseStream stream_request(const BuiltRequest& request) const;

 private:
  StreamingClient client_;
};

struct CompactionInput {
  std::string model;
  std::vector<ResponseItem> input;
  std::string instructions;
};

ToolJson compaction_body(const CompactionInput& input);

class CompactClient {
 public:
  explicit CompactClient(StreamingClient client) : client_(std::move(client)) {}
  std::string_view path() const;  // throws ApiError on a Chat provider
  std::vector<ResponseItem> compact_input(const CompactionInput& input, const HeaderList& extra) const;
  std::vector<ResponseItem> compact(const ToolJson& body, const HeaderList& extra) const;

 private:
  StreamingClient client_;
};

}  // namespace ordano::api
