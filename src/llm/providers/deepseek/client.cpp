#include "llm/providers/deepseek/client.h"

#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/providers/deepseek/conversion.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::deepseek {

namespace {

// The body's own keys, in the order they are written.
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

RequestBody body_of(const std::string& model, llm::CompletionRequest&& request) {
  RequestBody body;
  body.model = model;
  body.messages.reserve(request.chat_history.size() + 1);
  if (request.preamble) body.messages.push_back(Message{Message::System{std::move(*request.preamble), std::nullopt}});
  // The documents' message holds document items only, which DeepSeek's
  // messages cannot carry: it is converted like any other and gives nothing.
  if (std::optional<llm::Message> documents = request.normalized_documents()) {
    append_messages(body.messages, std::move(*documents));
  }
  for (llm::Message& message : request.chat_history) append_messages(body.messages, std::move(message));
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
  return body_value(body_of(model_, std::move(request)), std::move(extra));
}

Result<WireRequest, CompletionError> CompletionModel::wire_request(llm::CompletionRequest request) const {
  std::optional<JsonData> extra = std::move(request.additional_params);
  return client_.post("/chat/completions", body_text(body_of(model_, std::move(request)), std::move(extra)));
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("DeepSeek completion: " + body, {{"target", "lorvic"}});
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
  return to_response(std::move(std::get<CompletionResponse>(reply.value)));
}

boost::asio::awaitable<Result<llm::CompletionResponse<CompletionResponse>, CompletionError>> CompletionModel::completion(
    llm::CompletionRequest request) const {
  return exchange_completion(*this, std::move(request));
}

}  // namespace llm::deepseek
