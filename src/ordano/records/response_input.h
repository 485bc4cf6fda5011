#pragma once
// What goes to the model as input while a turn runs, before it joins the
// conversation: the user's message, and the outputs of the tools the model
// called (ResponseInputItem, in memory only), with their conversions into
// conversation items. Neither conversion fails: a local image that cannot
// be attached becomes a note in the message telling the model why.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/content_items.h"
#include "ordano/records/function_call_output.h"
#include "ordano/records/image_loader.h"
#include "ordano/records/mcp_calls.h"
#include "ordano/records/response_item.h"
#include "ordano/records/user_input.h"

namespace ordano {

struct ResponseInputItem {
  struct Message {
    std::string role;
    std::vector<ContentItem> content;
  };
  struct FunctionCallOutput {
    std::string call_id;
    FunctionCallOutputPayload output;
  };
  // The tool server's result when the call reached it and returned, else
  // the error's text.
  struct McpToolCallOutput {
    std::string call_id;
    mcp::CallToolOutcome result;
  };
  struct CustomToolCallOutput {
    std::string call_id;
    std::string output;
  };

  std::variant<Message, FunctionCallOutput, McpToolCallOutput, CustomToolCallOutput> value;
};

// The user message of a turn's inputs, in order: text (its metadata moved
// over), images by address, local images through `loader` (a data URL, or
// one of the notes below); skills give no part. Role "user".
ResponseInputItem user_message_from(std::vector<UserInput> inputs, const ImageLoader& loader);

// "Ordano could not read the local image at `{path}`: {error}".
ContentItem local_image_error_placeholder(const std::filesystem::path& path, std::string_view error);
// "Ordano cannot attach image at `{path}`: unsupported image format `{mime}`."
ContentItem unsupported_image_error_placeholder(const std::filesystem::path& path, std::string_view mime);

// The conversation item of an input item. A tool-server error text becomes
// the payload "err: " and the text in quotes (backslash escapes), success
// false.
ResponseItem response_item_from(ResponseInputItem item);

}  // namespace ordano
