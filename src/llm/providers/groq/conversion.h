#pragma once
// A neutral message as Groq's one plain message.
//
//   user       its first text item, else null content; every other item is
//              not sent
//   assistant  its texts and reasoning joined by line feeds; a tool call
//              anywhere fails with "Tool calls do not exist on this message"
//              (Groq's messages cannot carry one back)

#include "llm/core/message.h"
#include "llm/providers/groq/records.h"

namespace llm::groq {

Result<Message, MessageError> to_message(llm::Message message);

}  // namespace llm::groq
