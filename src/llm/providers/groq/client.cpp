#include "llm/providers/groq/client.h"

#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/providers/groq/conversion.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::groq {

namespace {

struct RequestBody {
  std::string model;
  std::vector<Message> messages;
  std::optional<double> temperature;
  std::vector<zazero::ToolDefinition> tools;
  std::optional<std::string> tool_choice;
  QUENLOR_RECORD(RequestBody, QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(messages, "messages"),
                 QUENLOR_FIELD(temperature, "temperature").null_when_absent(),
                 QUENLOR_FIELD(tools, "tools").omitted_when_empty(), QUENLOR_FIELD(tool_choice, "tool_choice"))
};

Result<RequestBody, CompletionError> body_of(const std::string& model, llm::CompletionRequest&& request) {
  RequestBody body;
  body.model = model;
  body.messages.reserve(request.chat_history.size() + 2);
  if (request.preamble) body.messages.push_back(Message{Role::System, std::move(*request.preamble)});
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
  body.temperature = request.temperature;
  if (!request.tools.empty()) {
    body.tools = zazero::to_tool_definitions(std::move(request.tools));
    body.tool_choice = "auto";
  }
  return body;
}

}  // namespace

Result<Client, CompletionError> Client::create(std::string_view api_key, ClientOptions options) {
  return from_url(api_key, quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl), options);
}

Result<Client, CompletionError> Client::from_url(std::string_view api_key, std::string base_url, ClientOptions options) {
  auto made = http_with({bearer_header(api_key)}, options);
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

Result<llm::CompletionResponse<zazero::CompletionResponse>, CompletionError> CompletionModel::read_reply(
    int status, std::string body) const {
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  zazero::ApiResponse reply;
  try {
    reply = quenlor::codec::read_json_text<zazero::ApiResponse>(body);
  } catch (const quenlor::codec::CodecError& error) {
    return decoding_error(error.message());
  }
  if (auto* refused = std::get_if<zazero::ApiErrorResponse>(&reply.value)) {
    return CompletionError::provider(std::move(refused->message));
  }
  auto& completion = std::get<zazero::CompletionResponse>(reply.value);
  if (quenlor::log::enabled(quenlor::log::Level::info)) {
    const std::string usage = completion.usage ? completion.usage->display() : std::string("N/A");
    quenlor::log::info("groq completion token usage: " + debug_quoted(usage), {{"target", "lorvic"}});
  }
  return zazero::to_response(std::move(completion));
}

boost::asio::awaitable<Result<llm::CompletionResponse<zazero::CompletionResponse>, CompletionError>>
CompletionModel::completion(llm::CompletionRequest request) const {
  return exchange_completion(*this, std::move(request));
}

}  // namespace llm::groq
