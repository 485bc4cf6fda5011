#pragma once
// OpenRouter's reply as a neutral response: the first choice's content items
// (text and refusal alike, an empty text kept as an empty text item), then
// its tool calls. ResponseError "Response contained no choices", "Response
// did not contain a valid message or tool call", "Response contained no
// message or tool call (empty)". Requests use ZazeRO's conversion.

#include "llm/core/request.h"
#include "llm/providers/openrouter/records.h"

namespace llm::openrouter {

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply);

}  // namespace llm::openrouter
