#pragma once
// The Vertex AI generateContent client: Gemini's body and reply
// (gemini/conversion.h) on a project's regional endpoint.
//
//   auto client = vertexai::Client::create("us-central1", "my-project", token);
//   auto answer = co_await client.value().completion_model("gemini-2.0-flash").completion(std::move(request));
//
// The base is a template whose every "{region}" is replaced by the location:
// the caller's, else QUENLOR_LLM_VERTEXAI_BASE_URL, else Google's regional
// host. The token goes as "Authorization: Bearer <token>" (https or loopback
// only). A location that is not one DNS label (letters, digits, "-"), or a
// project or model outside letters, digits and "._:-", fails unsent with
// RequestError "`VALUE` cannot be placed in a request URL".
//
// completion(): the body posted to base + "/v1/projects/P/locations/L/
// publishers/google/models/M:generateContent". A transport failure is
// HttpError; a status outside 2xx ProviderError holding the body; a 2xx body
// logged at debug and read: a failure is ResponseError "Failed to parse JSON
// response: ..."; the reply converted. No usage line, no retry.

#include <string>
#include <string_view>

#include "llm/providers/gemini/client.h"

namespace llm::vertexai {

inline constexpr const char* kBaseUrlVariable = "QUENLOR_LLM_VERTEXAI_BASE_URL";
inline constexpr const char* kDefaultBaseUrl = "https://{region}-aiplatform.googleapis.com";

class CompletionModel;

class Client {
 public:
  using Options = ClientOptions;
  // The base template from the environment or the default.
  static Result<Client, CompletionError> create(std::string_view region, std::string_view project_id,
                                                std::string_view token, Options options = {});
  static Result<Client, CompletionError> from_template(std::string_view base_template, std::string_view region,
                                                       std::string_view project_id, std::string_view token,
                                                       Options options = {});

  const std::string& base_url() const noexcept { return base_url_; }
  const std::string& location() const noexcept { return location_; }
  const std::string& project_id() const noexcept { return project_id_; }
  const ProviderHttp& http() const noexcept { return http_; }
  std::string model_endpoint(std::string_view model, std::string_view method) const;
  WireRequest post(std::string_view path, std::string body) const;
  CompletionModel completion_model(std::string_view model) const;

 private:
  Client(std::string base_url, std::string location, std::string project_id, ProviderHttp http)
      : base_url_(std::move(base_url)), location_(std::move(location)), project_id_(std::move(project_id)),
        http_(std::move(http)) {}
  std::string base_url_;
  std::string location_;
  std::string project_id_;
  ProviderHttp http_;
};

class CompletionModel : public ClientModel<CompletionModel, Client, gemini::GenerateContentResponse> {
 public:
  using ClientModel::ClientModel;

  Result<WireRequest, CompletionError> wire_request(CompletionRequest request) const;
  Result<llm::CompletionResponse<Response>, CompletionError> read_reply(int status, std::string body) const;
};

}  // namespace llm::vertexai
