/*
 * Builds a client with fixed headers, turns a neutral request into a JSON POST and reads the reply
 * back into the neutral response. The builder settles headers, timeout and base URL once; after
 * that a model handle supplies only path and body for a call. Failures come back as
 * CompletionError values at each stage, so a request that cannot be built never becomes a
 * WireRequest.
 */
#include "llm/providers/anthropic/client.h"

#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/providers/anthropic/conversion.h"

namespace llm::anthropic {


Result<Client, CompletionError> ClientBuilder::build() const {
  ProviderHttpOptions http;
  http.default_headers.push_back({"x-api-key", api_key_, true});
  http.default_headers.push_back({"anthropic-version", api_version_, false});
  // Tests whether a list was given, not whether it has names: an empty list still adds the header,
  // with an empty value. Names "a" and "b" give "a,b".
  if (betas_) {
    std::string joined;
    for (const std::string& name : *betas_) {
      if (!joined.empty()) joined.push_back(',');
      joined.append(name);
    }
    http.default_headers.push_back({"anthropic-beta", std::move(joined), false});
  }
  http.request_timeout = options_.request_timeout;
  auto made = ProviderHttp::create(std::move(http));
  if (!made) return std::move(made).error();
  // A base URL set on the builder wins, and the setting is then not consulted.
  return Client(base_url_ ? *base_url_ : quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl),
                std::move(made).value());
}

WireRequest Client::post(std::string_view path, std::string body) const {
  return http_.json_post(ProviderHttp::join_at_one_slash(base_url_, path), std::move(body));
}

// The handle gets its own copy of the client, so it may outlive this object.
CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

std::optional<std::uint64_t> default_max_tokens(std::string_view model) {
  // The first matching prefix wins, so an entry that extends another must stand before it.
  // "claude-3-5-sonnet-20241022" matches the first entry and gives 8192.
  static constexpr std::pair<std::string_view, std::uint64_t> kLimits[] = {
      {"claude-3-5-sonnet", 8192}, {"claude-3-5-haiku", 8192}, {"claude-3-opus", 4096},
      {"claude-3-sonnet", 4096},   {"claude-3-haiku", 4096},
  };
  for (const auto& [prefix, limit] : kLimits) {
    if (model.starts_with(prefix)) return limit;
  }
  return std::nullopt;
}

Result<RequestBody, CompletionError> CompletionModel::body(llm::CompletionRequest&& request) const {
  RequestBody body;
  body.model = model();
  // A limit in the request wins even when it is 0, because only its presence is tested; 100 stays
  // 100 on a model whose default is 4096.
  const std::optional<std::uint64_t> max_tokens = request.max_tokens ? request.max_tokens : default_max_tokens_;
  if (!max_tokens) return CompletionError::request(TextError("`max_tokens` must be set for Anthropic"));
  body.max_tokens = *max_tokens;
  // One extra place for the message that carries the documents.
  body.messages.reserve(request.chat_history.size() + 1);
  auto appended = append_converted(body.messages, request, &to_message);
  if (!appended) return std::move(appended).error();
  body.system = request.preamble.value_or(std::string());
  body.temperature = request.temperature;
  if (!request.tools.empty()) {
    std::vector<ToolDefinition> tools;
    tools.reserve(request.tools.size());
    // The tools are moved out of the request, which is used up by this call. Only the schema's key
    // differs on the wire.
    for (llm::ToolDefinition& tool : request.tools) {
      tools.push_back(ToolDefinition{std::move(tool.name), std::move(tool.description), std::move(tool.parameters)});
    }
    body.tools = std::move(tools);
    body.tool_choice = ToolChoice{ToolChoice::Auto{}};
  }
  return body;
}

Result<WireRequest, CompletionError> CompletionModel::wire_request(llm::CompletionRequest request) const {
  auto body = completion_request_text(std::move(request));
  if (!body) return std::move(body).error();
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    // Logged before the body is moved into the POST below. The line holds the whole body,
    // conversation included, but not the headers.
    quenlor::log::debug("Anthropic completion request: " + body.value(), {{"target", "lorvic"}});
  }
  return client().post(kPath, std::move(body).value());
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  // The status is checked first, so a failed reply's body is passed on as it came, without being
  // parsed.
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  auto completion = read_api_reply<ApiResponse>(body, &decoding_error);
  if (!completion) return std::move(completion).error();
  if (quenlor::log::enabled(quenlor::log::Level::info)) {
    // Usage is logged before the conversion consumes the reply, so it is recorded even if the
    // conversion then fails.
    quenlor::log::info("Anthropic completion token usage: " + completion.value().usage.display(), {{"target", "lorvic"}});
  }
  return to_response(std::move(completion).value());
}

}  // namespace llm::anthropic
