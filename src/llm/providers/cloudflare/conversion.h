#pragma once
// Between the neutral model and Cloudflare Workers AI's records; nothing here
// talks to the network, and nothing here fails.
//
//   to_message(message)  a user message: its first item's text when that item
//                        is text (the rest not sent), else the diagnostic text
//                        of the whole content list ("OneOrMany { first:
//                        ToolResult(ToolResult { id: \"c1\", ... }), rest: [] }").
//                        An assistant message: its texts and reasoning joined by
//                        line feeds (none before the first text gathered), each
//                        tool call as {"id", "type": "function", "function":
//                        {"name", "description": "", "parameters": arguments}}.
//   request_body(request, model)  a system message of the preamble unless it is
//                        blank, the history, "tools" when there are any,
//                        "temperature" and "max_tokens" when set. The request's
//                        documents and additional parameters are not sent.
//   to_response(result)  "error": ProviderError with it; tool calls: the
//                        response text when not empty, then the calls; else the
//                        response text; else ResponseError "Response contained
//                        no content"

#include <string_view>

#include "llm/core/message.h"
#include "llm/core/request.h"
#include "llm/providers/cloudflare/records.h"

namespace llm::cloudflare {

Message to_message(llm::Message message);

CompletionRequest request_body(llm::CompletionRequest request, std::string_view model);

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse result);

}  // namespace llm::cloudflare
