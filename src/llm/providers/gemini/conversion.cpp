/*
 * Converts neutral requests into Gemini's generateContent body and its replies back.
 * create_request_body drives the outgoing side: it reads the generation settings, passes each
 * message through to_content and each tool through tool_from_definition, and stops at the first
 * failure. Message content becomes parts, one for each item, and tool parameters are rebuilt as a
 * reduced schema by the recursive schema_value. to_response turns the first candidate's parts into
 * assistant items.
 */
#include "llm/providers/gemini/conversion.h"

#include "common/codec/json_value_codec.h"
#include "llm/core/json_utils.h"
#include "llm/providers/vendor_client.h"

namespace llm::gemini {

namespace {

CompletionError not_a_schema() { return CompletionError::response("Expected a JSON object for Schema"); }

// Absent and empty differ here: a missing or non-array member gives nothing, so the caller leaves
// the key out, while an array is filtered to its strings. ["a", 1, "b"] gives ["a", "b"], and [1]
// gives an empty array.
std::optional<JsonValue> strings_of(const JsonValue& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return std::nullopt;
  JsonValue out = JsonValue::array();
  for (const JsonValue& item : *found) {
    if (item.is_string()) out.push_back(item);
  }
  return out;
}

// An integer that fits 64 signed bits, kept to its low 32 bits as the
// schema record's bound; a float or a larger unsigned value gives none.
std::optional<std::int32_t> bound_of(const JsonValue& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  std::int64_t wide = 0;
  // Unsigned is tested first because the JSON library's is_number_integer is also true for
  // unsigned values, and reading one above INT64_MAX as signed would lose its value.
  if (found->is_number_unsigned()) {
    const auto u = found->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    wide = static_cast<std::int64_t>(u);
  } else if (found->is_number_integer()) {
    wide = found->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  // Masking and casting through unsigned keeps the low 32 bits: 3 stays 3, -1 stays -1, and
  // 4294967301 becomes 5.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide) & 0xffffffffu));
}

// Copies only the keys handled below, so any other schema keyword is dropped. It calls itself for
// each property and for "items", so nesting in the input sets the recursion depth.
Result<JsonValue, CompletionError> schema_value(const JsonValue& value) {
  if (!value.is_object()) return not_a_schema();
  JsonValue out = JsonValue::object();
  std::string type;
  if (const auto t = value.find("type"); t != value.end()) {
    if (t->is_string()) {
      type = t->get<std::string>();
    } else if (t->is_array() && !t->empty() && t->front().is_string()) {
      type = t->front().get<std::string>();
    }
  }
  out["type"] = type;
  for (const char* key : {"format", "description"}) {
    if (const auto f = value.find(key); f != value.end() && f->is_string()) out[key] = *f;
  }
  if (const auto n = value.find("nullable"); n != value.end() && n->is_boolean()) out["nullable"] = *n;
  if (auto e = strings_of(value, "enum")) out["enum"] = std::move(*e);
  if (auto b = bound_of(value, "maxItems")) out["max_items"] = *b;
  if (auto b = bound_of(value, "minItems")) out["min_items"] = *b;
  if (const auto p = value.find("properties"); p != value.end() && p->is_object()) {
    JsonValue properties = JsonValue::object();
    for (auto member = p->begin(); member != p->end(); ++member) {
      // A property that does not convert, such as one whose value is not an object, is left out
      // and the rest go on; a failing "items" below ends the conversion of its schema instead.
      auto converted = schema_value(member.value());
      if (converted) properties[member.key()] = std::move(converted).value();
    }
    out["properties"] = std::move(properties);
  }
  if (auto r = strings_of(value, "required")) out["required"] = std::move(*r);
  if (const auto i = value.find("items"); i != value.end()) {
    auto items = schema_value(*i);
    if (!items) return std::move(items).error();
    out["items"] = std::move(items).value();
  }
  return out;
}

MessageError no_media_type(const char* kind) {
  return MessageError::conversion(std::string(kind) + " media type is required");
}

// GIF and SVG break out to the error after the switch. With no default case, compilers that warn
// on unhandled enumerators will point here when a new image type is added.
Result<std::string, MessageError> image_mime(ImageMediaType type) {
  switch (type) {
    case ImageMediaType::JPEG: return std::string("image/jpeg");
    case ImageMediaType::PNG: return std::string("image/png");
    case ImageMediaType::WEBP: return std::string("image/webp");
    case ImageMediaType::HEIC: return std::string("image/heic");
    case ImageMediaType::HEIF: return std::string("image/heif");
    case ImageMediaType::GIF:
    case ImageMediaType::SVG: break;
  }
  return MessageError::conversion("Unsupported image media type " + std::string(variant_name(type)));
}

std::string audio_mime(AudioMediaType type) {
  switch (type) {
    case AudioMediaType::WAV: return "audio/wav";
    case AudioMediaType::MP3: return "audio/mp3";
    case AudioMediaType::AIFF: return "audio/aiff";
    case AudioMediaType::AAC: return "audio/aac";
    case AudioMediaType::OGG: return "audio/ogg";
    case AudioMediaType::FLAC: return "audio/flac";
    case AudioMediaType::M4A: return "audio/mp4";
    case AudioMediaType::PCM16: return "audio/l16";
    case AudioMediaType::PCM24: return "audio/l24";
  }
  // Reached only by a value that is none of the listed enumerators, since every case returns; it
  // gives the function a result on that path.
  return "audio/wav";
}

Result<std::string, MessageError> document_mime(DocumentMediaType type) {
  switch (type) {
    case DocumentMediaType::PDF: return std::string("application/pdf");
    case DocumentMediaType::TXT: return std::string("text/plain");
    case DocumentMediaType::RTF: return std::string("text/rtf");
    case DocumentMediaType::HTML: return std::string("text/html");
    case DocumentMediaType::CSS: return std::string("text/css");
    case DocumentMediaType::MARKDOWN: return std::string("text/markdown");
    case DocumentMediaType::CSV: return std::string("text/csv");
    case DocumentMediaType::XML: return std::string("text/xml");
    case DocumentMediaType::Javascript:
    case DocumentMediaType::Python: break;
  }
  return MessageError::conversion("Unsupported document media type " + std::string(variant_name(type)));
}

// Takes the MIME lookup as a Result so that a failed lookup passes straight through, and the plain
// string from audio_mime converts to a successful one.
Result<Part, MessageError> inline_part(Result<std::string, MessageError> mime, std::string&& data) {
  if (!mime) return std::move(mime).error();
  return Part{Blob{std::move(mime).value(), std::move(data)}};
}

// The visitor to_content applies to each user item, one overload for each kind of content.
// std::visit needs an overload for every alternative, so a new kind of content will not compile
// until it is handled here. Media without a media type fails, because a blob is built with its
// MIME type.
struct UserItem {
  Result<Part, MessageError> operator()(llm::Text&& text) const { return Part{std::move(text.text)}; }
  Result<Part, MessageError> operator()(llm::Image&& image) const {
    if (!image.media_type) return no_media_type("Image");
    return inline_part(image_mime(*image.media_type), std::move(image.data));
  }
  Result<Part, MessageError> operator()(llm::Audio&& audio) const {
    if (!audio.media_type) return no_media_type("Audio");
    return inline_part(audio_mime(*audio.media_type), std::move(audio.data));
  }
  Result<Part, MessageError> operator()(llm::Document&& document) const {
    if (!document.media_type) return no_media_type("Document");
    return inline_part(document_mime(*document.media_type), std::move(document.data));
  }
  Result<Part, MessageError> operator()(llm::ToolResult&& result) const {
    // Only the first content item of a tool result is looked at; later ones are not sent.
    llm::ToolResultContent& first = result.content.first();
    const llm::Text* text = std::get_if<llm::Text>(&first.value);
    if (text == nullptr) return MessageError::conversion("Tool result content must be text");
    JsonValue parsed;
    try {
      parsed = quenlor::codec::read_json_text<JsonValue>(text->text);
    } catch (const quenlor::codec::CodecError& error) {
      return MessageError::conversion("Failed to parse tool response: " + error.message());
    }
    // Valid JSON is not enough, the result must be an object: the text 42 parses but fails with
    // "invalid type: number, expected a map". A tool that returns a bare value needs it wrapped in
    // an object before it gets here.
    if (!parsed.is_object()) {
      return MessageError::conversion("Failed to parse tool response: invalid type: " + std::string(parsed.type_name()) +
                                      ", expected a map");
    }
    // For calls that came from to_response the id is the function's name, so the response is
    // labelled with the function it answers.
    return Part{FunctionResponse{std::move(result.id), JsonData(std::move(parsed))}};
  }
};

Part assistant_part(llm::AssistantContent&& item) {
  if (llm::ToolCall* call = std::get_if<llm::AssistantContent::kToolCall>(&item.value)) {
    return Part{FunctionCall{std::move(call->function.name), std::move(call->function.arguments)}};
  }
  // Reasoning goes back as ordinary text of the model's turn.
  std::string& text = item.is_text() ? std::get<llm::AssistantContent::kText>(item.value).text
                                     : std::get<llm::AssistantContent::kReasoning>(item.value).text;
  return Part{std::move(text)};
}

}  // namespace

Result<JsonData, CompletionError> schema_from_json(const JsonValue& value) {
  auto out = schema_value(value);
  if (!out) return std::move(out).error();
  return JsonData(std::move(out).value());
}

Result<Tool, CompletionError> tool_from_definition(ToolDefinition definition) {
  // Moves the name and description only; definition.parameters stays intact for the reference
  // taken below.
  FunctionDeclaration declaration{std::move(definition.name), std::move(definition.description), std::nullopt};
  const JsonValue empty = {{"type", "object"}, {"properties", JsonValue::object()}};
  const JsonValue& parameters = definition.parameters.value();
  // ordered_json compares members in order; the test is meant as a set.
  const bool bare = parameters.is_object() && parameters.size() == 2 && parameters.contains("type") &&
                    parameters.contains("properties") && parameters["type"] == empty["type"] &&
                    parameters["properties"] == empty["properties"];
  if (!bare) {
    auto schema = schema_from_json(parameters);
    if (!schema) return std::move(schema).error();
    declaration.parameters = std::move(schema).value();
  }
  return Tool{std::move(declaration), std::nullopt};
}

// Gives one Content for each message, parts in the order of the items. The first user item that
// cannot be converted fails the whole message, while the assistant branch has no failing case.
Result<Content, MessageError> to_content(llm::Message message) {
  if (auto* user = std::get_if<llm::Message::User>(&message.value)) {
    std::vector<Part> parts;
    parts.reserve(user->content.size());
    for (llm::UserContent& item : user->content) {
      auto part = std::visit(UserItem{}, std::move(item.value));
      if (!part) return std::move(part).error();
      parts.push_back(std::move(part).value());
    }
    return Content{OneOrMany<Part>::of_non_empty(std::move(parts), "a user message holds content"), Role::User};
  }
  return Content{std::move(std::get<llm::Message::Assistant>(message.value).content).map([](llm::AssistantContent&& item) {
    return assistant_part(std::move(item));
  }),
                 Role::Model};
}

Result<GenerateContentRequest, CompletionError> create_request_body(CompletionRequest request) {
  GenerateContentRequest body;
  // Absent parameters become an empty object, so the config is read the same way in both cases.
  JsonValue params = request.additional_params ? std::move(request.additional_params->value()) : JsonValue::object();
  try {
    // The additional parameters are read as the generation config itself, not merged into the
    // body, so a value of the wrong kind in them fails the request here with a JSON error.
    body.generation_config = quenlor::codec::read_json_value<GenerationConfig>(std::move(params));
  } catch (const quenlor::codec::CodecError& error) {
    return CompletionError::json(error.message());
  }
  // Applied after the config is read so that the request's own fields win: 0.2 in the additional
  // parameters and 0.7 on the request sends 0.7. An unset field leaves the config's value alone.
  if (request.temperature) body.generation_config.temperature = request.temperature;
  if (request.max_tokens) body.generation_config.max_output_tokens = request.max_tokens;
  if (request.preamble) {
    body.system_instruction = Content{OneOrMany<Part>::one(Part{std::move(*request.preamble)}), Role::Model};
  }
  // The request's documents are not sent: generateContent gets the history alone.
  body.contents.reserve(request.chat_history.size());
  for (llm::Message& message : request.chat_history) {
    auto content = to_content(std::move(message));
    // Wraps the message error as a request error; tool failures below are already completion
    // errors and pass through unchanged.
    if (!content) return CompletionError::request(std::move(content).error());
    body.contents.push_back(std::move(content).value());
  }
  body.tools.reserve(request.tools.size());
  for (ToolDefinition& definition : request.tools) {
    auto tool = tool_from_definition(std::move(definition));
    if (!tool) return std::move(tool).error();
    body.tools.push_back(std::move(tool).value());
  }
  return body;
}

// Reads the first candidate only and keeps its parts in order. The items are copies, because the
// reply itself is moved into the result at the end.
Result<llm::CompletionResponse<GenerateContentResponse>, CompletionError> to_response(GenerateContentResponse reply) {
  if (reply.candidates.empty()) return CompletionError::response("No response candidates in response");
  std::vector<llm::AssistantContent> items;
  for (const Part& part : reply.candidates.front().content.parts) {
    if (const auto* text = std::get_if<std::string>(&part.value)) {
      items.push_back(llm::AssistantContent::text(*text));
    } else if (const auto* call = std::get_if<FunctionCall>(&part.value)) {
      // The name stands in for the call id as well, and comes back as the id of the tool result.
      // Two calls to the same function therefore share an id and differ only by position and
      // arguments.
      items.push_back(llm::AssistantContent::tool_call(call->name, call->name, call->args));
    } else {
      // A part that is neither text nor a call fails the whole reply, including items already
      // collected.
      return CompletionError::response("Response did not contain a message or tool call");
    }
  }
  return response_of(std::move(items), std::move(reply));
}

}  // namespace llm::gemini
