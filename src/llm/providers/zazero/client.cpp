#include "llm/providers/zazero/client.h"

#include "common/codec/json_value_codec.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/core/json_utils.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::zazero {

namespace {

// The body's own keys, in the order they are written.
struct RequestBody {
  std::string model;
  std::vector<Message> messages;
  std::vector<ToolDefinition> tools;
  std::optional<std::string> tool_choice;
  std::optional<double> temperature;
  QUENLOR_RECORD(RequestBody, QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(messages, "messages"),
                 QUENLOR_FIELD(tools, "tools").omitted_when_empty(), QUENLOR_FIELD(tool_choice, "tool_choice"),
                 QUENLOR_FIELD(temperature, "temperature"))
};

Result<RequestBody, CompletionError> body_of(const std::string& model, llm::CompletionRequest&& request) {
  RequestBody body;
  body.model = model;
  body.messages.reserve(request.chat_history.size() + 2);
  if (request.preamble) {
    body.messages.push_back(Message{Message::System{
        OneOrMany<SystemContent>::one(SystemContent::from_text(std::move(*request.preamble))), std::nullopt}});
  }
  if (std::optional<llm::Message> documents = request.normalized_documents()) {
    auto appended = append_messages(body.messages, std::move(*documents));
    if (!appended) return CompletionError::request(std::move(appended).error());
  }
  for (llm::Message& message : request.chat_history) {
    auto appended = append_messages(body.messages, std::move(message));
    if (!appended) return CompletionError::request(std::move(appended).error());
  }
  if (!request.tools.empty()) {
    body.tools = to_tool_definitions(std::move(request.tools));
    body.tool_choice = "auto";
  }
  body.temperature = request.temperature;
  return body;
}

bool success(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::string Usage::display() const {
  return "Prompt tokens: " + std::to_string(prompt_tokens) + " Total tokens: " + std::to_string(total_tokens);
}

Result<Client, CompletionError> Client::create(std::string_view api_key, Options options) {
  return from_url(api_key, quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl), options);
}

Result<Client, CompletionError> Client::from_url(std::string_view api_key, std::string base_url, Options options) {
  ProviderHttpOptions http;
  http.default_headers.push_back({"Authorization", "Bearer " + std::string(api_key), true});
  http.request_timeout = options.request_timeout;
  auto made = ProviderHttp::create(std::move(http));
  if (!made) return std::move(made).error();
  return Client(std::move(base_url), std::move(made).value());
}

WireRequest Client::post(std::string_view path, std::string body) const {
  return http_.json_post(ProviderHttp::join_url(base_url_, path), std::move(body));
}

CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

Result<JsonData, CompletionError> CompletionModel::create_completion_request(llm::CompletionRequest request) const {
  std::optional<JsonData> extra = std::move(request.additional_params);
  auto body = body_of(model_, std::move(request));
  if (!body) return std::move(body).error();
  JsonValue value = quenlor::codec::to_json_value(body.value());
  if (extra) value = merge(std::move(value), std::move(extra->value()));
  return JsonData(std::move(value));
}

Result<std::string, CompletionError> CompletionModel::completion_request_text(llm::CompletionRequest request) const {
  if (request.additional_params) {
    auto value = create_completion_request(std::move(request));
    if (!value) return std::move(value).error();
    return compact_json(value.value());
  }
  auto body = body_of(model_, std::move(request));
  if (!body) return std::move(body).error();
  return quenlor::codec::to_json_text(body.value());
}

Result<WireRequest, CompletionError> CompletionModel::wire_request(llm::CompletionRequest request) const {
  auto body = completion_request_text(std::move(request));
  if (!body) return std::move(body).error();
  return client_.post("/chat/completions", std::move(body).value());
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  if (!success(status)) return CompletionError::provider(std::move(body));
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("ZazeRO completion error: " + body, {{"target", "lorvic"}});
  }
  ApiResponse reply;
  try {
    reply = quenlor::codec::read_json_text<ApiResponse>(body);
  } catch (const quenlor::codec::CodecError& error) {
    return CompletionError::json(error.message());
  }
  if (auto* refused = std::get_if<ApiErrorResponse>(&reply.value)) {
    return CompletionError::provider(std::move(refused->message));
  }
  CompletionResponse& completion = std::get<CompletionResponse>(reply.value);
  if (quenlor::log::enabled(quenlor::log::Level::info)) {
    const std::string usage = completion.usage ? completion.usage->display() : std::string("N/A");
    quenlor::log::info("ZazeRO completion token usage: " + debug_quoted(usage), {{"target", "lorvic"}});
  }
  return to_response(std::move(completion));
}

boost::asio::awaitable<Result<llm::CompletionResponse<CompletionResponse>, CompletionError>> CompletionModel::completion(
    llm::CompletionRequest request) const {
  auto wire = wire_request(std::move(request));
  if (!wire) co_return std::move(wire).error();
  // The handle lives in this frame until the reply is read.
  const CompletionModel self = *this;
  auto reply = co_await self.client_.http().send(std::move(wire).value());
  if (!reply) co_return std::move(reply).error();
  co_return self.read_reply(reply.value().status, std::move(reply.value().body));
}

}  // namespace llm::zazero
