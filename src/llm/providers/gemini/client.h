#pragma once
// The Gemini generateContent client.
//
//   auto client = gemini::Client::create(key);   // base: QUENLOR_LLM_GEMINI_BASE_URL, else Google's
//   gemini::CompletionModel model = client.value().completion_model("gemini-2.0-flash-lite");
//   auto answer = co_await model.completion(std::move(request));
//
// The key travels as the query parameter "key" (percent-encoded), never in a
// log line or an error text; like any credential it goes only to https or
// loopback addresses ("Refusing to send credentials to HOST over plain
// http; ..." before connecting).
//
// completion(): the body of create_request_body (conversion.h) posted to
// base + "/v1beta/models/MODEL:generateContent" (one slash at the join),
// logged at debug as "POST BASE/PATH?key=[REDACTED]". A model name outside
// letters, digits and "._:-" fails unsent with RequestError "`NAME` cannot be
// placed in a request URL". A transport failure is HttpError; a status
// outside 2xx ProviderError holding the body; a 2xx body that does not read
// HttpError "error decoding response body: ..."; then the usage line
// "Gemini completion token usage: ..." at info (target=lorvic) and the
// reply converted (its ResponseError unchanged). No retry.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/providers/gemini/records.h"
#include "llm/providers/vendor_client.h"

namespace llm::gemini {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_GEMINI_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://generativelanguage.googleapis.com";

// RequestError "`VALUE` cannot be placed in a request URL" unless `value` is
// letters, digits and "._:-" (and not empty).
std::optional<CompletionError> check_url_name(std::string_view value);
// RequestError "`VALUE` cannot be placed in a request URL".
CompletionError url_refusal(std::string_view value);

class CompletionModel;

class Client {
 public:
  using Options = ClientOptions;
  static Result<Client, CompletionError> create(std::string_view api_key, Options options = {});
  // The base kept as given.
  static Result<Client, CompletionError> from_url(std::string_view api_key, std::string base_url, Options options = {});

  const std::string& base_url() const noexcept { return base_url_; }
  const ProviderHttp& http() const noexcept { return http_; }
  // A JSON POST of `body` to base + "/" + path (one slash), the key in the query.
  WireRequest post(std::string_view path, std::string body) const;
  CompletionModel completion_model(std::string_view model) const;

 private:
  Client(std::string base_url, std::string api_key, ProviderHttp http)
      : base_url_(std::move(base_url)), api_key_(std::move(api_key)), http_(std::move(http)) {}
  std::string base_url_;
  std::string api_key_;
  ProviderHttp http_;
};

class CompletionModel : public ClientModel<CompletionModel, Client, GenerateContentResponse> {
 public:
  using ClientModel::ClientModel;

  Result<GenerateContentRequest, CompletionError> create_completion_request(CompletionRequest request) const;
  Result<WireRequest, CompletionError> wire_request(CompletionRequest request) const;
  Result<llm::CompletionResponse<Response>, CompletionError> read_reply(int status, std::string body) const;
};

// The body as compact JSON text, logged at debug as `what` + the pretty form.
Result<std::string, CompletionError> request_text(CompletionRequest request, std::string_view what);

}  // namespace llm::gemini
