#include "llm/providers/vertexai/client.h"

#include <algorithm>
#include <cctype>

#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/core/json_utils.h"
#include "llm/providers/gemini/conversion.h"

namespace llm::vertexai {

namespace {

// One DNS label: it becomes part of the host name.
bool is_dns_label(std::string_view value) {
  return !value.empty() && value.size() <= 63 && std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
  });
}

std::string with_region(std::string_view base_template, std::string_view region) {
  std::string out(base_template);
  for (std::size_t at = out.find("{region}"); at != std::string::npos; at = out.find("{region}", at + region.size())) {
    out.replace(at, 8, region);
  }
  return out;
}

}  // namespace

Result<Client, CompletionError> Client::create(std::string_view region, std::string_view project_id,
                                               std::string_view token, Options options) {
  return from_template(quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl), region, project_id, token,
                       options);
}

Result<Client, CompletionError> Client::from_template(std::string_view base_template, std::string_view region,
                                                      std::string_view project_id, std::string_view token,
                                                      Options options) {
  auto made = http_with({bearer_header(token)}, options);
  if (!made) return std::move(made).error();
  // A location that is no label is refused when a request is made, so
  // that nothing is sent; the base keeps it only as text until then.
  return Client(with_region(base_template, region), std::string(region), std::string(project_id),
                std::move(made).value());
}

std::string Client::model_endpoint(std::string_view model, std::string_view method) const {
  return "/v1/projects/" + project_id_ + "/locations/" + location_ + "/publishers/google/models/" + std::string(model) +
         ":" + std::string(method);
}

WireRequest Client::post(std::string_view path, std::string body) const {
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("POST " + base_url_ + "/" + std::string(path), {{"target", "lorvic"}});
  }
  return http_.json_post(ProviderHttp::join_at_one_slash(base_url_, path), std::move(body));
}

CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

Result<WireRequest, CompletionError> CompletionModel::wire_request(CompletionRequest request) const {
  if (!is_dns_label(client().location())) return gemini::url_refusal(client().location());
  if (auto refused = gemini::check_url_name(client().project_id())) return std::move(*refused);
  if (auto refused = gemini::check_url_name(model())) return std::move(*refused);
  auto body = gemini::request_text(std::move(request), "Sending completion request to Vertex AI API");
  if (!body) return std::move(body).error();
  return client().post(client().model_endpoint(model(), "generateContent"), std::move(body).value());
}

Result<llm::CompletionResponse<gemini::GenerateContentResponse>, CompletionError> CompletionModel::read_reply(
    int status, std::string body) const {
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Raw Vertex AI response body: " + body, {{"target", "lorvic"}});
  }
  gemini::GenerateContentResponse reply;
  try {
    reply = quenlor::codec::read_json_text<gemini::GenerateContentResponse>(body);
  } catch (const quenlor::codec::CodecError& error) {
    return CompletionError::response("Failed to parse JSON response: " + error.message());
  }
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Successfully parsed Vertex AI response", {{"target", "lorvic"}});
  }
  return gemini::to_response(std::move(reply));
}

}  // namespace llm::vertexai
