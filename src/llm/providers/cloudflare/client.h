#pragma once
// The Cloudflare Workers AI client: model runs of one account.
//
//   auto client = cloudflare::Client::create("ACCOUNT", key);   // base: QUENLOR_LLM_CLOUDFLARE_BASE_URL, else
//                                                               // "https://api.cloudflare.com/client/v4/accounts"
//   cloudflare::CompletionModel model = client.value().completion_model("@cf/meta/llama-3.1-8b-instruct");
//
// A client holds its base URL, the account id and one HTTP layer whose
// default headers are "Content-Type: application/json" and "Authorization:
// Bearer <key>"; copies and model handles share it.
//
// The body is conversion.h's request_body. completion(): logged at debug
// (target=lorvic::providers::cloudflare::completion, "Sending completion
// request to Cloudflare Workers AI " + the body as indented JSON), posted to
// base + "/" + account + "/ai/run/" + model (logged at debug,
// target=lorvic::providers::cloudflare::client: "POST URL with Bearer token
// ****"). Account and model ids never enter the URL unchecked: an account id
// is letters and digits, a model segments of letters, digits and "@._:-"
// joined by single "/", no "." or ".." segment; anything else is
// RequestError "`VALUE` cannot be placed in a request URL", nothing sent.
// A transport failure is HttpError; a status outside 2xx ProviderError
// holding the body. A 2xx body is logged at debug ("Raw response: " + body)
// and read as ApiResponse: a failure is ResponseError "Failed to parse
// response: " + the reader's message + ", Response: " + body; "success"
// false ProviderError "Cloudflare API error: " + the errors (["a", "b"]);
// otherwise the result is converted (conversion.h). No retry.
//
// Errors: create/from_url fail with HttpError for a key that cannot be a
// header value.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/providers/cloudflare/records.h"
#include "llm/providers/vendor_client.h"

namespace llm::cloudflare {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_CLOUDFLARE_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://api.cloudflare.com/client/v4/accounts";

class CompletionModel;

class Client {
 public:
  static Result<Client, CompletionError> create(std::string account_id, std::string_view api_key,
                                                ClientOptions options = {});
  static Result<Client, CompletionError> from_url(std::string account_id, std::string_view api_key,
                                                  std::string base_url, ClientOptions options = {});

  const std::string& base_url() const noexcept { return base_url_; }
  const std::string& account_id() const noexcept { return account_id_; }
  const ProviderHttp& http() const noexcept { return http_; }
  // A JSON POST of `body` to base + "/" + account + path (path begins with
  // "/"); RequestError when the account id cannot be placed in a URL.
  Result<WireRequest, CompletionError> post(std::string_view path, std::string body) const;
  CompletionModel completion_model(std::string_view model) const;

 private:
  Client(std::string base_url, std::string account_id, ProviderHttp http)
      : base_url_(std::move(base_url)), account_id_(std::move(account_id)), http_(std::move(http)) {}
  std::string base_url_;
  std::string account_id_;
  ProviderHttp http_;
};

class CompletionModel : public ModelHandle<CompletionModel, Client, CompletionResponse> {
 public:
  using ModelHandle::ModelHandle;

  Result<WireRequest, CompletionError> wire_request(llm::CompletionRequest request) const;
  Result<llm::CompletionResponse<CompletionResponse>, CompletionError> read_reply(int status, std::string body) const;
};

// Whether an account id (letters and digits) or a model id (segments of
// letters, digits and "@._:-", joined by single "/", none "." or "..") may
// be placed in a request URL as it stands.
bool is_url_account_id(std::string_view id) noexcept;
bool is_url_model_id(std::string_view id) noexcept;

}  // namespace llm::cloudflare
