#include "llm/providers/vesko/client.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/codec/json_value_codec.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/core/json_utils.h"
#include "llm/providers/gemini/conversion.h"
#include "llm/providers/zazero/conversion.h"

namespace llm::vesko {

namespace {

std::string audio_format(std::optional<AudioMediaType> type) {
  if (!type) return "wav";
  switch (*type) {
    case AudioMediaType::WAV: return "wav";
    case AudioMediaType::MP3: return "mp3";
    case AudioMediaType::AIFF: return "aiff";
    case AudioMediaType::AAC: return "aac";
    case AudioMediaType::OGG: return "ogg";
    case AudioMediaType::FLAC: return "flac";
    case AudioMediaType::M4A: return "m4a";
    case AudioMediaType::PCM16: return "pcm16";
    case AudioMediaType::PCM24: return "pcm24";
  }
  return "wav";
}

struct UserPart {
  std::optional<ContentPart> operator()(llm::Text&& text) const { return ContentPart{TextPart{std::move(text.text)}}; }
  std::optional<ContentPart> operator()(llm::Document&& document) const {
    return ContentPart{TextPart{std::move(document.data)}};
  }
  std::optional<ContentPart> operator()(llm::Image&&) const { return ContentPart{TextPart{"[image attachment omitted]"}}; }
  std::optional<ContentPart> operator()(llm::Audio&& audio) const {
    return ContentPart{AudioPart{AudioInput{std::move(audio.data), audio_format(audio.media_type)}}};
  }
  std::optional<ContentPart> operator()(llm::ToolResult&& result) const {
    std::string joined;
    bool first = true;
    for (const llm::ToolResultContent& item : result.content) {
      if (!first) joined.push_back('\n');
      first = false;
      const llm::Text* text = std::get_if<llm::Text>(&item.value);
      joined += text != nullptr ? text->text : std::string("[tool result image omitted]");
    }
    if (joined.empty()) return std::nullopt;
    return ContentPart{TextPart{std::move(joined)}};
  }
};

std::string assistant_text(llm::AssistantContent&& item) {
  if (const llm::ToolCall* call = item.as_tool_call()) {
    JsonValue record = JsonValue::object();
    record["name"] = call->function.name;
    record["arguments"] = call->function.arguments.value();
    return record.dump();
  }
  return *item.text_of();
}

std::string fixed6(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

}  // namespace

std::string Usage::display() const {
  std::string out = "Prompt tokens: " + std::to_string(prompt_tokens) + ", Completion tokens: " +
                    std::to_string(completion_tokens) + ", Total tokens: " + std::to_string(total_tokens);
  if (cost) out += ", Total cost: $" + fixed6(cost->total_cost);
  return out;
}

CompletionResponse read_completion_response(std::string_view text) {
  JsonValue value = quenlor::codec::read_json_text<JsonValue>(text);
  std::string compact = value.dump();
  try {
    return {quenlor::codec::read_json_text<EnhancedResponse>(compact)};
  } catch (const quenlor::codec::CodecError&) {
  }
  try {
    return {quenlor::codec::read_json_text<gemini::GenerateContentResponse>(compact)};
  } catch (const quenlor::codec::CodecError&) {
  }
  try {
    return {quenlor::codec::read_json_text<zazero::CompletionResponse>(compact)};
  } catch (const quenlor::codec::CodecError&) {
  }
  return {std::move(compact)};
}

std::string base_url_from_environment() {
  std::string chosen = quenlor::http::base_url_setting(kBaseUrlVariable, "");
  if (!chosen.empty()) return chosen;
  std::string api = quenlor::http::base_url_setting(kApiBaseVariable, "");
  if (api.ends_with("/v1")) api.resize(api.size() - 3);
  return api.empty() ? std::string(kDefaultBaseUrl) : api;
}

Message to_message(llm::Message message) {
  if (auto* user = std::get_if<llm::Message::User>(&message.value)) {
    std::vector<ContentPart> parts;
    for (llm::UserContent& item : user->content) {
      if (auto part = std::visit(UserPart{}, std::move(item.value))) parts.push_back(std::move(*part));
    }
    if (parts.empty()) return Message{"user", Content{std::string()}};
    if (parts.size() == 1) {
      if (auto* text = std::get_if<TextPart>(&parts.front().value)) return Message{"user", Content{std::move(text->text)}};
    }
    return Message{"user", Content{std::move(parts)}};
  }
  std::string joined;
  bool first = true;
  for (llm::AssistantContent& item : std::get<llm::Message::Assistant>(message.value).content) {
    if (!first) joined.push_back('\n');
    first = false;
    joined += assistant_text(std::move(item));
  }
  return Message{"assistant", Content{std::move(joined)}};
}

Result<CompletionRequest, CompletionError> create_request_body(std::string_view email, std::string_view model,
                                                               llm::CompletionRequest request) {
  CompletionRequest body;
  body.email = email;
  body.model = model;
  for (llm::Message& message : request.chat_history) body.messages.push_back(to_message(std::move(message)));
  if (request.max_tokens) {
    if (*request.max_tokens > UINT32_MAX) {
      return CompletionError::request(TextError("Max tokens value " + std::to_string(*request.max_tokens) +
                                                " exceeds the u32 limit for Vesko provider."));
    }
    body.max_tokens = static_cast<std::uint32_t>(*request.max_tokens);
  }
  if (request.additional_params) {
    const JsonValue& params = request.additional_params->value();
    std::string fault;
    if (!params.is_object()) {
      fault = std::string("invalid type: ") + params.type_name() + ", expected a map";
    } else {
      for (auto member = params.begin(); member != params.end() && fault.empty(); ++member) {
        if (!member.value().is_string()) {
          fault = std::string("invalid type: ") + member.value().type_name() + " " + member.value().dump() +
                  ", expected a string";
        }
      }
    }
    if (!fault.empty()) {
      return CompletionError::request(TextError("Failed to deserialize additional_params into HashMap<String, String>: " + fault));
    }
    body.prompt_args = std::move(*request.additional_params);
  }
  body.system_prompt = std::move(request.preamble);
  if (request.temperature) {
    body.temperature = std::isfinite(*request.temperature) ? JsonData(JsonValue(*request.temperature)) : JsonData();
  }
  if (!request.tools.empty()) body.tools = std::move(request.tools);
  return body;
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply) {
  switch (reply.value.index()) {
    case 1: {
      auto converted = gemini::to_response(std::get<1>(std::move(reply.value)));
      if (!converted) return std::move(converted).error();
      return llm::CompletionResponse<CompletionResponse>{std::move(converted.value().choice),
                                                         {std::move(converted.value().raw_response)}};
    }
    case 2: {
      auto converted = zazero::to_response(std::get<2>(std::move(reply.value)));
      if (!converted) return std::move(converted).error();
      return llm::CompletionResponse<CompletionResponse>{std::move(converted.value().choice),
                                                         {std::move(converted.value().raw_response)}};
    }
    case 3: {
      std::string text = std::get<3>(reply.value);
      return llm::CompletionResponse<CompletionResponse>{OneOrMany<AssistantContent>::one(AssistantContent::text(std::move(text))),
                                                         std::move(reply)};
    }
    default: break;
  }
  const EnhancedResponse& enhanced = std::get<0>(reply.value);
  std::optional<OneOrMany<AssistantContent>> items;
  try {
    items = quenlor::codec::read_json_value<OneOrMany<AssistantContent>>(JsonValue(enhanced.content.value()));
  } catch (const quenlor::codec::CodecError&) {
  }
  if (!items || !enhanced.content.value().is_array()) {
    const JsonValue& content = enhanced.content.value();
    items = OneOrMany<AssistantContent>::one(
        AssistantContent::text(content.is_string() ? content.get<std::string>() : content.dump()));
  }
  if (enhanced.usage && token_usage_logged()) {
    quenlor::log::info("Vesko completion usage: " + enhanced.usage->display(), {{"target", "lorvic"}});
  }
  return llm::CompletionResponse<CompletionResponse>{std::move(*items), std::move(reply)};
}

Result<Client, CompletionError> Client::create(std::string_view email, std::string_view token, Options options) {
  return from_url(email, token, base_url_from_environment(), options);
}

Result<Client, CompletionError> Client::from_url(std::string_view email, std::string_view token, std::string base_url,
                                                 Options options) {
  auto made = http_with({bearer_header(token)}, options);
  if (!made) return std::move(made).error();
  return Client(std::move(base_url), std::string(email), std::move(made).value());
}

WireRequest Client::post(std::string_view path, std::string body) const {
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("POST " + base_url_ + "/" + std::string(trimmed), {{"target", "lorvic"}});
  }
  return http_.json_post(ProviderHttp::join_at_one_slash(base_url_, path), std::move(body));
}

CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

Result<WireRequest, CompletionError> CompletionModel::wire_request(llm::CompletionRequest request) const {
  auto body = create_completion_request(std::move(request));
  if (!body) return std::move(body).error();
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Sending completion request to Vesko API " + quenlor::codec::to_json_value(body.value()).dump(2),
                        {{"target", "lorvic"}});
  }
  return client().post("v1/chat/completions", quenlor::codec::to_json_text(body.value()));
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Raw Vesko response body: " + body, {{"target", "lorvic"}});
  }
  CompletionResponse reply;
  try {
    reply = read_completion_response(body);
  } catch (const quenlor::codec::CodecError& error) {
    return CompletionError::response("Failed to parse JSON response: " + error.message());
  }
  auto converted = to_response(std::move(reply));
  if (converted && quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Successfully parsed Vesko response", {{"target", "lorvic"}});
  }
  return converted;
}

}  // namespace llm::vesko
