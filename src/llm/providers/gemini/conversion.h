#pragma once
// Between the neutral model and the generateContent records; nothing here
// talks to the network. The Gemini and the Vertex AI clients share it.
//
//   schema_from_json(value)  a JSON schema as the schema record's JSON: "type"
//                      (a string, or the first element of a type array, else
//                      ""), "format", "description", "nullable", "enum" (its
//                      strings), "max_items"/"min_items" (from "maxItems"/
//                      "minItems", integers only, kept to their low 32 bits),
//                      "properties" (members that convert, in input order),
//                      "required", "items"; every other key dropped. Not an
//                      object (also an "items" that is none): ResponseError
//                      "Expected a JSON object for Schema"
//   tool_from_definition   one tool: no "parameters" for exactly
//                      {"type":"object","properties":{}}
//   to_content(message)  user "user", assistant "model", item by item:
//     text, reasoning   a text part
//     image/audio/document  inline data of its media type ("Image media type
//                       is required"; "Unsupported image media type GIF";
//                       "Unsupported document media type Python")
//     tool result       a function response under the result's id, its first
//                       item parsed as a JSON object ("Tool result content
//                       must be text"; "Failed to parse tool response: ...")
//     tool call         a function call: name and arguments, the id dropped
//   create_request_body(request)  the body: the history (documents dropped),
//                      the additional parameters as generation settings
//                      (JsonError when they do not read), the request's
//                      temperature and token limit over them, the preamble as a
//                      "model" system instruction, the tools
//   to_response(reply)  the first candidate's text and call parts (a call's id
//                      is its name); "No response candidates in response",
//                      "Response did not contain a message or tool call",
//                      "Response contained no message or tool call (empty)"

#include "llm/core/message.h"
#include "llm/core/request.h"
#include "llm/providers/gemini/records.h"

namespace llm::gemini {

Result<JsonData, CompletionError> schema_from_json(const quenlor::codec::JsonValue& value);
Result<Tool, CompletionError> tool_from_definition(ToolDefinition definition);
Result<Content, MessageError> to_content(llm::Message message);
Result<GenerateContentRequest, CompletionError> create_request_body(CompletionRequest request);
Result<llm::CompletionResponse<GenerateContentResponse>, CompletionError> to_response(GenerateContentResponse reply);

}  // namespace llm::gemini
