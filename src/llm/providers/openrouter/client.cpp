#include "llm/providers/openrouter/client.h"

#include <cstdlib>

#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/providers/openrouter/conversion.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::openrouter {

namespace {

struct UsageRequest {
  bool include = true;
  QUENLOR_RECORD(UsageRequest, QUENLOR_FIELD(include, "include"))
};

struct RequestBody {
  std::string model;
  std::vector<zazero::Message> messages;
  std::optional<double> temperature;
  std::optional<std::vector<zazero::ToolDefinition>> tools;
  bool parallel_tool_calls = true;
  UsageRequest usage;
  QUENLOR_RECORD(RequestBody, QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(messages, "messages"),
                 QUENLOR_FIELD(temperature, "temperature").null_when_absent(),
                 QUENLOR_FIELD(tools, "tools").null_when_absent(),
                 QUENLOR_FIELD(parallel_tool_calls, "parallel_tool_calls"), QUENLOR_FIELD(usage, "usage"))
};

Result<RequestBody, CompletionError> body_of(const std::string& model, llm::CompletionRequest&& request) {
  RequestBody body;
  body.model = model;
  auto messages = zazero::request_messages(request);
  if (!messages) return std::move(messages).error();
  body.messages = std::move(messages).value();
  body.temperature = request.temperature;
  if (!request.tools.empty()) body.tools = zazero::to_tool_definitions(std::move(request.tools));
  return body;
}

std::string setting(std::optional<std::string> given, const char* variable, const char* fallback) {
  if (given) return std::move(*given);
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

Result<Client, CompletionError> Client::create(std::string_view api_key, Options options) {
  return from_url(api_key, quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl), std::move(options));
}

Result<Client, CompletionError> Client::from_url(std::string_view api_key, std::string base_url, Options options) {
  auto made = http_with({bearer_header(api_key),
                         {"HTTP-Referer", setting(std::move(options.referer), kRefererVariable, kDefaultReferer), false},
                         {"X-Title", setting(std::move(options.title), kTitleVariable, kDefaultTitle), false}},
                        options);
  if (!made) return std::move(made).error();
  return Client(std::move(base_url), std::move(made).value());
}

CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

Result<JsonData, CompletionError> CompletionModel::create_completion_request(llm::CompletionRequest request) const {
  std::optional<JsonData> extra = std::move(request.additional_params);
  auto body = body_of(model_, std::move(request));
  if (!body) return std::move(body).error();
  return body_value(body.value(), std::move(extra));
}

Result<WireRequest, CompletionError> CompletionModel::wire_request(llm::CompletionRequest request) const {
  std::optional<JsonData> extra = std::move(request.additional_params);
  auto body = body_of(model_, std::move(request));
  if (!body) return std::move(body).error();
  return client_.post("/chat/completions", body_text(body.value(), std::move(extra)));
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
  if (auto* refused = std::get_if<zazero::ApiErrorResponse>(&reply.value)) {
    return CompletionError::provider(std::move(refused->message));
  }
  CompletionResponse& completion = std::get<CompletionResponse>(reply.value);
  if (quenlor::log::enabled(quenlor::log::Level::info)) {
    const std::string usage = completion.usage ? completion.usage->display() : std::string("N/A");
    quenlor::log::info("OpenRouter completion token usage: " + debug_quoted(usage), {{"target", "lorvic"}});
  }
  return to_response(std::move(completion));
}

boost::asio::awaitable<Result<llm::CompletionResponse<CompletionResponse>, CompletionError>> CompletionModel::completion(
    llm::CompletionRequest request) const {
  return exchange_completion(*this, std::move(request));
}

}  // namespace llm::openrouter
