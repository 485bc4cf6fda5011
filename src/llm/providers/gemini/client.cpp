/*
 * Sends completion requests to Gemini and reads the replies. A request has its model name checked,
 * its body turned into JSON text by request_text, and is then wrapped by Client::post, which adds
 * the key as a query parameter. read_reply takes the status and body text back through parsing and
 * logging to to_response.
 */
#include "llm/providers/gemini/client.h"

#include <algorithm>
#include <cctype>

#include "common/codec/json_value_codec.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/core/json_utils.h"
#include "llm/providers/gemini/conversion.h"

namespace llm::gemini {

CompletionError url_refusal(std::string_view value) {
  return CompletionError::request(TextError("`" + std::string(value) + "` cannot be placed in a request URL"));
}

std::optional<CompletionError> check_url_name(std::string_view value) {
  // The cast matters: std::isalnum is undefined for a negative char, which bytes of non-ASCII text
  // can be. "gemini-2.0-flash" passes, "a/b" and an empty name do not.
  const bool fits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '.' || c == '_' || c == ':' || c == '-';
  });
  if (fits) return std::nullopt;
  return url_refusal(value);
}

Result<std::string, CompletionError> request_text(CompletionRequest request, std::string_view what) {
  auto body = create_request_body(std::move(request));
  if (!body) return std::move(body).error();
  // The level is tested first so that the second, indented rendering of the body is built only
  // when it will be logged; the text returned is the compact one.
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug(std::string(what) + " " + quenlor::codec::to_json_value(body.value()).dump(2),
                        {{"target", "lorvic"}});
  }
  return quenlor::codec::to_json_text(body.value());
}

Result<Client, CompletionError> Client::create(std::string_view api_key, Options options) {
  return from_url(api_key, quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl), options);
}

Result<Client, CompletionError> Client::from_url(std::string_view api_key, std::string base_url, Options options) {
  // No default headers are given, since the key is kept in the client and added to each request's
  // query by post.
  auto made = http_with({}, options);
  if (!made) return std::move(made).error();
  return Client(std::move(base_url), std::string(api_key), std::move(made).value());
}

WireRequest Client::post(std::string_view path, std::string body) const {
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    // The line is put together by hand with a fixed placeholder, not taken from the finished
    // request, whose query holds the key.
    quenlor::log::debug("POST " + base_url_ + "/" + std::string(path) + "?key=[REDACTED]", {{"target", "lorvic"}});
  }
  WireRequest request = http_.json_post(ProviderHttp::join_at_one_slash(base_url_, path), std::move(body));
  request.query.push_back({"key", api_key_, true});
  return request;
}

CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

Result<GenerateContentRequest, CompletionError> CompletionModel::create_completion_request(CompletionRequest request) const {
  return create_request_body(std::move(request));
}

Result<WireRequest, CompletionError> CompletionModel::wire_request(CompletionRequest request) const {
  // Must come before the name is spliced into the path below, where a "/" or "?" in it would
  // change which address is called. It also spares converting a body that cannot be sent.
  if (auto refused = check_url_name(model())) return std::move(*refused);
  auto body = request_text(std::move(request), "Sending completion request to Gemini API");
  if (!body) return std::move(body).error();
  return client().post("/v1beta/models/" + model() + ":generateContent", std::move(body).value());
}

Result<llm::CompletionResponse<GenerateContentResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                     std::string body) const {
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  GenerateContentResponse reply;
  try {
    reply = quenlor::codec::read_json_text<GenerateContentResponse>(body);
  } catch (const quenlor::codec::CodecError& error) {
    return decoding_error(error.message());
  }
  // Logged before conversion, so the token usage is recorded even when to_response then refuses
  // the reply.
  if (token_usage_logged()) {
    quenlor::log::info("Gemini completion token usage: " +
                           (reply.usage_metadata ? reply.usage_metadata->display() : std::string("n/a")),
                       {{"target", "lorvic"}});
  }
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Received response", {{"target", "lorvic::providers::gemini::completion"}});
  }
  return to_response(std::move(reply));
}

}  // namespace llm::gemini
