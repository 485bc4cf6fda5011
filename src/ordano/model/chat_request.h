#pragma once
// The Chat Completions body of an ApiPrompt: a system message with the
// instructions, then the conversation as chat messages (user and assistant
// messages, assistant messages carrying tool calls, tool messages carrying
// results), reasoning attached to the assistant messages it belongs to,
// consecutive function calls merged into one message, an assistant text
// between a call and its result moved before the call, and the
// "reasoning_content" key DeepSeek models expect. Never fails.

#include <optional>
#include <string>
#include <vector>

#include "ordano/model/responses_request.h"

namespace ordano::api {

class ChatRequestBuilder {
 public:
  ChatRequestBuilder(std::string model, std::string instructions, std::vector<ResponseItem> input, std::vector<ToolJson> tools)
      : model_(std::move(model)), instructions_(std::move(instructions)), input_(std::move(input)), tools_(std::move(tools)) {}

  ChatRequestBuilder& output_schema(std::optional<ToolJson> v) { schema_ = std::move(v); return *this; }
  ChatRequestBuilder& conversation_id(std::optional<std::string> v) { conversation_ = std::move(v); return *this; }
  ChatRequestBuilder& session_source(std::optional<SessionSource> v) { source_ = std::move(v); return *this; }
  ChatRequestBuilder& extra_headers(HeaderList v) { headers_ = std::move(v); return *this; }

  BuiltRequest build() const;

 private:
  std::string model_;
  std::string instructions_;
  std::vector<ResponseItem> input_;
  std::vector<ToolJson> tools_;
  std::optional<ToolJson> schema_;
  std::optional<std::string> conversation_;
  std::optional<SessionSource> source_;
  HeaderList headers_;
};

}  // namespace ordano::api
