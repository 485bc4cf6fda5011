/*
 * Converts between the neutral chat model and Anthropic's message records, with no state kept
 * between calls. A user message is visited item by item through UserItem, and the blocks gathered
 * become one record; the first item that cannot be expressed ends the conversion and its error is
 * returned. An assistant message is mapped item by item and has no failing path. In the other
 * direction a reply's blocks become neutral items, and the reply itself travels along inside the
 * result.
 */
#include "llm/providers/anthropic/conversion.h"

#include "llm/providers/vendor_client.h"

namespace llm::anthropic {

namespace {

// There is no default case, so a media type without a return of its own leaves the switch and
// reaches the error below, which names it. HEIC, HEIF and SVG take that way because ImageFormat
// has no counterpart for them.
Result<ImageFormat, MessageError> image_format(ImageMediaType type) {
  switch (type) {
    case ImageMediaType::JPEG: return ImageFormat::JPEG;
    case ImageMediaType::PNG: return ImageFormat::PNG;
    case ImageMediaType::GIF: return ImageFormat::GIF;
    case ImageMediaType::WEBP: return ImageFormat::WEBP;
    case ImageMediaType::HEIC:
    case ImageMediaType::HEIF:
    case ImageMediaType::SVG: break;
  }
  return MessageError::conversion("Unsupported image media type: " + std::string(variant_name(type)));
}

// Base64 is the one source type; a reference (a URL, a plain string) is not.
Result<SourceType, MessageError> source_type(ContentFormat format) {
  if (format == ContentFormat::String) return MessageError::conversion("Image urls are not supported in Anthropic");
  return SourceType::Base64;
}

// An image with its media type and format checked, in that order; inside a
// tool result the format must be given, elsewhere its absence means base64.
Result<ImageSource, MessageError> image_source(llm::Image&& image, bool format_required) {
  // The order decides which error a caller sees when several things are wrong: an SVG without a
  // format inside a tool result reports the missing format, while an SVG given as a string reports
  // the unsupported type.
  if (!image.media_type) return MessageError::conversion("Image media type is required");
  if (format_required && !image.format) return MessageError::conversion("Image format is required");
  auto format = image_format(*image.media_type);
  if (!format) return std::move(format).error();
  // The Base64 default can apply only when format_required is false, since a missing format has
  // otherwise returned already.
  auto type = source_type(image.format.value_or(ContentFormat::Base64));
  if (!type) return std::move(type).error();
  return ImageSource{std::move(image.data), format.value(), type.value()};
}

// Takes the item apart by moving. Whatever is not text is read as an image, and std::get would
// throw if the variant held anything else. The true argument makes the image's format mandatory
// here.
Result<ToolResultContent, MessageError> tool_result_item(llm::ToolResultContent&& item) {
  if (llm::Text* text = std::get_if<llm::Text>(&item.value)) return ToolResultContent{ToolResultContent::Text{std::move(text->text)}};
  auto source = image_source(std::move(std::get<llm::Image>(item.value)), true);
  if (!source) return std::move(source).error();
  return ToolResultContent{ToolResultContent::Image{std::move(source).value()}};
}

// The visitor for one user item, with an overload for each kind. Each overload takes an rvalue, so
// strings and image data are moved into the block and not copied; the visited item must not be
// read afterwards.
struct UserItem {
  Result<Content, MessageError> operator()(llm::Text&& text) const { return Content{Content::Text{std::move(text.text)}}; }
  Result<Content, MessageError> operator()(llm::ToolResult&& result) const {
    std::vector<ToolResultContent> items;
    items.reserve(result.content.size());
    // One item that fails drops those converted before it, so a tool result is sent whole or not
    // at all. With a text followed by an image lacking a media type, the text is discarded and the
    // image's error returned.
    for (llm::ToolResultContent& item : result.content) {
      auto converted = tool_result_item(std::move(item));
      if (!converted) return std::move(converted).error();
      items.push_back(std::move(converted).value());
    }
    // One item is pushed for each item read, so the vector is non-empty as long as the neutral
    // list is, which of_non_empty relies on. The nullopt leaves is_error unset, which keeps the
    // key out of the JSON.
    return Content{Content::ToolResult{
        std::move(result.id), OneOrMany<ToolResultContent>::of_non_empty(std::move(items), "a tool result holds content"),
        std::nullopt}};
  }
  Result<Content, MessageError> operator()(llm::Image&& image) const {
    auto source = image_source(std::move(image), false);
    if (!source) return std::move(source).error();
    return Content{Content::Image{std::move(source).value()}};
  }
  Result<Content, MessageError> operator()(llm::Audio&&) const {
    return MessageError::conversion("Audio is not supported in Anthropic");
  }
  Result<Content, MessageError> operator()(llm::Document&& document) const {
    // The media type is tested for presence before it is dereferenced on the next check. Once PDF
    // is confirmed, the record's format can be the constant below.
    if (!document.media_type) return MessageError::conversion("Document media type is required");
    if (*document.media_type != DocumentMediaType::PDF) {
      return MessageError::conversion("Anthropic only supports PDF documents");
    }
    auto type = source_type(document.format.value_or(ContentFormat::Base64));
    if (!type) return std::move(type).error();
    return Content{Content::Document{DocumentSource{std::move(document.data), DocumentFormat::PDF, type.value()}}};
  }
};

// Returns a plain Content and no Result, because every kind of assistant item has a block to go
// to. The tool call's arguments pass through as JSON, unchanged.
Content assistant_item(llm::AssistantContent&& item) {
  if (llm::ToolCall* call = std::get_if<llm::AssistantContent::kToolCall>(&item.value)) {
    return Content{Content::ToolUse{std::move(call->id), std::move(call->function.name), std::move(call->function.arguments)}};
  }
  // A reasoning item goes back as text: the messages form has no block that
  // would carry it.
  std::string& text = item.is_text() ? std::get<llm::AssistantContent::kText>(item.value).text
                                     : std::get<llm::AssistantContent::kReasoning>(item.value).text;
  // The text was bound by reference to whichever alternative the item holds, so this move empties
  // the item itself and makes no copy.
  return Content{Content::Text{std::move(text)}};
}

}  // namespace

Result<Message, MessageError> to_message(llm::Message message) {
  if (auto* user = std::get_if<llm::Message::User>(&message.value)) {
    std::vector<Content> blocks;
    blocks.reserve(user->content.size());
    for (llm::UserContent& item : user->content) {
      // Moving the variant makes std::visit hand an rvalue to the overloads of UserItem, none of
      // which accepts an lvalue.
      auto block = std::visit(UserItem{}, std::move(item.value));
      if (!block) return std::move(block).error();
      blocks.push_back(std::move(block).value());
    }
    return Message{Role::User, OneOrMany<Content>::of_non_empty(std::move(blocks), "a user message holds content")};
  }
  // Mapping keeps the one-or-many shape, so non-emptiness carries over and needs no check as in
  // the user branch.
  return Message{Role::Assistant, std::move(std::get<llm::Message::Assistant>(message.value).content)
                                      .map([](llm::AssistantContent&& item) { return assistant_item(std::move(item)); })};
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> to_response(CompletionResponse reply) {
  std::vector<llm::AssistantContent> items;
  items.reserve(reply.content.size());
  // Blocks are read through a const reference and their strings copied, because the reply must
  // still be whole when it is moved into the result after the loop.
  for (const Content& block : reply.content) {
    if (const auto* text = std::get_if<Content::Text>(&block.value)) {
      items.push_back(llm::AssistantContent::text(text->text));
    } else if (const auto* use = std::get_if<Content::ToolUse>(&block.value)) {
      items.push_back(llm::AssistantContent::tool_call(use->id, use->name, use->input));
    } else {
      // A single image, tool_result or document block rejects the whole reply, even when texts or
      // tool calls came before it.
      return CompletionError::response("Response did not contain a message or tool call");
    }
  }
  // An empty content list runs through the loop untouched and is turned into an error by
  // response_of, not here.
  return response_of(std::move(items), std::move(reply));
}

std::string Usage::display() const {
  // An absent count is kept apart from a count of zero: the first prints "n/a", the second "0".
  const auto count = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string("n/a"); };
  return "Input tokens: " + std::to_string(input_tokens) + "\nCache read input tokens: " + count(cache_read_input_tokens) +
         "\nCache creation input tokens: " + count(cache_creation_input_tokens) +
         "\nOutput tokens: " + std::to_string(output_tokens);
}

}  // namespace llm::anthropic
