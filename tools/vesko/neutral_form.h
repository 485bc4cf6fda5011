#pragma once
// The JSON form vesko reads and prints the neutral model in (the model has
// none of its own):
//
//   message  {"role": "user" | "assistant", "content": [item, ...] | "text"}
//   item     {"type": "text" | "reasoning", "text"}
//            {"type": "tool_call", "id", "function": {"name", "arguments"}, "extra"?}
//            {"type": "tool_result", "id", "content": [{"type": "text", "text"} | image, ...]}
//            {"type": "image", "data", "format"?, "media_type"?, "detail"?}
//            {"type": "audio" | "document", "data", "format"?, "media_type"?}
//   enumerations by their lower-case names: "base64", "png", "mp3", "pdf", "auto"
//   request  {"preamble"?, "chat_history": [message, ...] (ending with the prompt),
//             "documents"?: [{"id", "text", "additional_props"?: {}}],
//             "tools"?: [{"name", "description", "parameters"}],
//             "temperature"?, "max_tokens"?, "additional_params"?}
//
// A user message holds text, tool_result, image, audio and document items;
// an assistant message text, reasoning and tool_call items.
//
// Errors: reading throws quenlor::codec::CodecError (the record codec's
// messages, and "message N: a user message cannot hold a `reasoning` item").
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "llm/core/request.h"

namespace vesko_tool {

llm::CompletionRequest read_request(std::string_view json_text);
std::vector<llm::Message> read_history(std::string_view json_text);

quenlor::codec::JsonValue message_json(const llm::Message& message);
quenlor::codec::JsonValue messages_json(const std::vector<llm::Message>& messages);
quenlor::codec::JsonValue items_json(const llm::OneOrMany<llm::AssistantContent>& items);

}  // namespace vesko_tool
