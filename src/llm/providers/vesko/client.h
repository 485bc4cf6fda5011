#pragma once
// The client of the maker's Vesko AI service.
//
//   auto client = vesko::Client::create(email, token);   // base: see below
//   auto answer = co_await client.value().completion_model("@@quenlor-model:chat").completion(std::move(request));
//
// The base is the caller's, else QUENLOR_LLM_VESKO_BASE_URL, else
// QUENLOR_BASE_URL less a final "/v1", else the maker's API host. The token
// goes as "Authorization: Bearer <token>" (https or loopback only); the
// e-mail travels in the body.
//
// The body (create_request_body): "email", "model", "prompt" (""),
// "system_prompt" (the preamble), "temperature", "max_tokens" (RequestError
// "Max tokens value N exceeds the u32 limit for Vesko provider." above
// 4294967295), "messages" (each neutral message as one text or a list of
// parts), "prompt_args" (the additional parameters, an object of texts, else
// RequestError "Failed to deserialize additional_params into
// HashMap<String, String>: ..."), "tools"; documents are not sent.
//
// completion(): the body posted to base + "/v1/chat/completions" (one slash).
// A transport failure is HttpError; a status outside 2xx ProviderError
// holding the body; a 2xx body that is no JSON ResponseError "Failed to parse
// JSON response: ..."; else the first form it reads as, converted: the
// extended form's content as items (or one text), its usage logged at info
// ("Vesko completion usage: ...", target=lorvic); the Gemini and ZazeRO forms
// by their own conversions; anything else one text of its compact JSON.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/providers/vendor_client.h"
#include "llm/providers/vesko/records.h"

namespace llm::vesko {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_VESKO_BASE_URL";
inline constexpr const char* kApiBaseVariable = "QUENLOR_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://api.quenlor.com";

// The base from the settings above.
std::string base_url_from_environment();

Result<CompletionRequest, CompletionError> create_request_body(std::string_view email, std::string_view model,
                                                               llm::CompletionRequest request);
Message to_message(llm::Message message);
Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply);

class CompletionModel;

class Client {
 public:
  using Options = ClientOptions;
  static Result<Client, CompletionError> create(std::string_view email, std::string_view token, Options options = {});
  static Result<Client, CompletionError> from_url(std::string_view email, std::string_view token, std::string base_url,
                                                  Options options = {});

  const std::string& base_url() const noexcept { return base_url_; }
  const std::string& email() const noexcept { return email_; }
  const ProviderHttp& http() const noexcept { return http_; }
  WireRequest post(std::string_view path, std::string body) const;
  CompletionModel completion_model(std::string_view model) const;

 private:
  Client(std::string base_url, std::string email, ProviderHttp http)
      : base_url_(std::move(base_url)), email_(std::move(email)), http_(std::move(http)) {}
  std::string base_url_;
  std::string email_;
  ProviderHttp http_;
};

class CompletionModel : public ClientModel<CompletionModel, Client, CompletionResponse> {
 public:
  using ClientModel::ClientModel;

  Result<CompletionRequest, CompletionError> create_completion_request(llm::CompletionRequest request) const {
    return create_request_body(client().email(), model(), std::move(request));
  }
  Result<WireRequest, CompletionError> wire_request(llm::CompletionRequest request) const;
  Result<llm::CompletionResponse<Response>, CompletionError> read_reply(int status, std::string body) const;
};

}  // namespace llm::vesko
