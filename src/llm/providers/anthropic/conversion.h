#pragma once
// Between the neutral model and Anthropic's records; nothing here talks to
// the network.
//
//   to_message(message)  a user message item by item (the first failure ends
//                        it), an assistant message item by item (never fails):
//     text              a text block
//     tool result       a tool_result block ("is_error" never written), its items:
//                       text as text; an image needs a media type ("Image media
//                       type is required"), a format ("Image format is required"),
//                       a supported type ("Unsupported image media type: HEIC")
//                       and base64 ("Image urls are not supported in Anthropic")
//     image             the same checks, an absent format taken as base64
//     audio             "Audio is not supported in Anthropic"
//     document          a media type ("Document media type is required"), PDF
//                       ("Anthropic only supports PDF documents"), base64 or absent
//                       ("Image urls are not supported in Anthropic")
//     text, reasoning   (assistant) a text block each
//     tool call         a tool_use block: the id, the function's name, its
//                       arguments as "input"
//   to_response(reply)  text blocks as texts, tool_use blocks as tool calls, in
//                       order; any other block ResponseError "Response did not
//                       contain a message or tool call"; no block "Response
//                       contained no message or tool call (empty)"

#include "llm/core/message.h"
#include "llm/core/request.h"
#include "llm/providers/anthropic/records.h"

namespace llm::anthropic {

Result<Message, MessageError> to_message(llm::Message message);

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply);

}  // namespace llm::anthropic
