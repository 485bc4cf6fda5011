#include "llm/providers/anthropic/client.h"

#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/providers/anthropic/conversion.h"

namespace llm::anthropic {

namespace {

// The body's own keys, in the order they are written; the optional ones
// only when set.
struct RequestBody {
  std::string model;
  std::vector<Message> messages;
  std::uint64_t max_tokens = 0;
  std::string system;
  std::optional<double> temperature;
  std::optional<std::vector<ToolDefinition>> tools;
  std::optional<ToolChoice> tool_choice;
  QUENLOR_RECORD(RequestBody, QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(messages, "messages"),
                 QUENLOR_FIELD(max_tokens, "max_tokens"), QUENLOR_FIELD(system, "system"),
                 QUENLOR_FIELD(temperature, "temperature"), QUENLOR_FIELD(tools, "tools"),
                 QUENLOR_FIELD(tool_choice, "tool_choice"))
};

Result<RequestBody, CompletionError> body_of(const std::string& model, std::optional<std::uint64_t> default_max_tokens,
                                            llm::CompletionRequest&& request) {
  RequestBody body;
  body.model = model;
  const std::optional<std::uint64_t> max_tokens = request.max_tokens ? request.max_tokens : default_max_tokens;
  if (!max_tokens) return CompletionError::request(TextError("`max_tokens` must be set for Anthropic"));
  body.max_tokens = *max_tokens;
  body.messages.reserve(request.chat_history.size() + 1);
  const auto append = [&body](llm::Message&& message) -> std::optional<CompletionError> {
    auto converted = to_message(std::move(message));
    if (!converted) return CompletionError::request(std::move(converted).error());
    body.messages.push_back(std::move(converted).value());
    return std::nullopt;
  };
  if (std::optional<llm::Message> documents = request.normalized_documents()) {
    if (auto failure = append(std::move(*documents))) return std::move(*failure);
  }
  for (llm::Message& message : request.chat_history) {
    if (auto failure = append(std::move(message))) return std::move(*failure);
  }
  body.system = request.preamble.value_or(std::string());
  body.temperature = request.temperature;
  if (!request.tools.empty()) {
    std::vector<ToolDefinition> tools;
    tools.reserve(request.tools.size());
    for (llm::ToolDefinition& tool : request.tools) {
      tools.push_back(ToolDefinition{std::move(tool.name), std::move(tool.description), std::move(tool.parameters)});
    }
    body.tools = std::move(tools);
    body.tool_choice = ToolChoice{ToolChoice::Auto{}};
  }
  return body;
}

}  // namespace

Result<Client, CompletionError> ClientBuilder::build() const {
  ProviderHttpOptions http;
  http.default_headers.push_back({"x-api-key", api_key_, true});
  http.default_headers.push_back({"anthropic-version", api_version_, false});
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
  return Client(base_url_ ? *base_url_ : quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl),
                std::move(made).value());
}

WireRequest Client::post(std::string_view path, std::string body) const {
  std::string_view base = base_url_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  url.push_back('/');
  url.append(path);
  return http_.json_post(std::move(url), std::move(body));
}

CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

std::optional<std::uint64_t> default_max_tokens(std::string_view model) {
  static constexpr std::pair<std::string_view, std::uint64_t> kLimits[] = {
      {"claude-3-5-sonnet", 8192}, {"claude-3-5-haiku", 8192}, {"claude-3-opus", 4096},
      {"claude-3-sonnet", 4096},   {"claude-3-haiku", 4096},
  };
  for (const auto& [prefix, limit] : kLimits) {
    if (model.starts_with(prefix)) return limit;
  }
  return std::nullopt;
}

Result<JsonData, CompletionError> CompletionModel::create_completion_request(llm::CompletionRequest request) const {
  std::optional<JsonData> extra = std::move(request.additional_params);
  auto body = body_of(model_, default_max_tokens_, std::move(request));
  if (!body) return std::move(body).error();
  return body_value(body.value(), std::move(extra));
}

Result<WireRequest, CompletionError> CompletionModel::wire_request(llm::CompletionRequest request) const {
  std::optional<JsonData> extra = std::move(request.additional_params);
  auto body = body_of(model_, default_max_tokens_, std::move(request));
  if (!body) return std::move(body).error();
  std::string text = body_text(body.value(), std::move(extra));
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Anthropic completion request: " + text, {{"target", "lorvic"}});
  }
  return client_.post("/v1/messages", std::move(text));
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  ApiResponse reply;
  try {
    reply = quenlor::codec::read_json_text<ApiResponse>(body);
  } catch (const quenlor::codec::CodecError& error) {
    return decoding_error(error.message());
  }
  if (auto* refused = std::get_if<ApiErrorResponse>(&reply.value)) {
    return CompletionError::provider(std::move(refused->message));
  }
  CompletionResponse& completion = std::get<CompletionResponse>(reply.value);
  if (quenlor::log::enabled(quenlor::log::Level::info)) {
    quenlor::log::info("Anthropic completion token usage: " + completion.usage.display(), {{"target", "lorvic"}});
  }
  return to_response(std::move(completion));
}

boost::asio::awaitable<Result<llm::CompletionResponse<CompletionResponse>, CompletionError>> CompletionModel::completion(
    llm::CompletionRequest request) const {
  return exchange_completion(*this, std::move(request));
}

}  // namespace llm::anthropic
