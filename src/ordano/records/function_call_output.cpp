/*
 * Builds the payload for a tool server's result, converts payloads to and from their untagged wire
 * form, and cuts a list of parts to a budget. For a result, the text is settled first, from
 * structured content or from the blocks' JSON; the blocks become parts only when they supplied
 * that text. Writing and reading both turn on whether parts are present, and success takes no part
 * in either.
 */
#include "ordano/records/function_call_output.h"

#include <cstdint>
#include <string>
#include <utility>

#include "common/codec/json_value_codec.h"
#include "common/log/log.h"

namespace ordano {
namespace {

// An image block's part: its data as it stands when it is a data URL
// already, else the data URL of its media type and base64 data.
FunctionCallOutputContentItem image_part(const mcp::ImageContent& image) {
  FunctionCallOutputContentItem::InputImage part;
  if (image.data.starts_with("data:")) {
    part.image_url = image.data;
  } else {
    // The 13 is "data:" (5) plus ";base64," (8): "image/png" with 4 characters of data reserves 9
    // + 4 + 13 = 26, the exact length.
    part.image_url.reserve(image.mime_type.size() + image.data.size() + 13);
    part.image_url.append("data:").append(image.mime_type).append(";base64,").append(image.data);
  }
  return FunctionCallOutputContentItem{std::move(part)};
}

// The parts of a tool result's blocks: text and image blocks in order, but
// nothing unless every block is one of those and one at least is an image.
// An audio block (which the block reader keeps as an image block of type
// "audio") is no image.
std::optional<std::vector<FunctionCallOutputContentItem>> convert_content_blocks_to_items(
    const std::vector<mcp::ContentBlock>& blocks) {
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Blocks: " + quenlor::codec::debug_text(blocks));
  }
  std::vector<FunctionCallOutputContentItem> parts;
  bool any_image = false;
  for (const mcp::ContentBlock& block : blocks) {
    if (const auto* text = std::get_if<mcp::TextContent>(&block.value)) {
      parts.push_back(FunctionCallOutputContentItem{FunctionCallOutputContentItem::InputText{text->text, std::nullopt}});
    } else if (const auto* image = std::get_if<mcp::ImageContent>(&block.value); image != nullptr && image->type != "audio") {
      parts.push_back(image_part(*image));
      any_image = true;
    } else {
      // One block of another kind drops the parts gathered so far, so text, image, audio yields
      // none; the caller still holds all the blocks as JSON text.
      return std::nullopt;
    }
  }
  if (!any_image) return std::nullopt;
  return parts;
}

}  // namespace

FunctionCallOutputPayload FunctionCallOutputPayload::from(const mcp::CallToolResult& result) {
  FunctionCallOutputPayload payload;
  payload.success = !(result.is_error && *result.is_error);
  try {
    // Returning here leaves content_items absent, so images among the blocks do not become parts
    // when structured content is used.
    if (result.structured_content && !result.structured_content->is_null()) {
      payload.content = result.structured_content->text();
      return payload;
    }
    payload.content = quenlor::codec::to_json_text(result.content);
  } catch (const quenlor::codec::CodecError& error) {
    // The error message becomes the output, and success turns false even if the result itself
    // reported no error.
    payload.content = error.message();
    payload.success = false;
    return payload;
  }
  payload.content_items = convert_content_blocks_to_items(result.content);
  return payload;
}

FunctionCallOutputPayload::wire_type FunctionCallOutputPayload::to_wire() const {
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Function call output payload: " + quenlor::codec::debug_text(*this));
  }
  // Presence decides, not size: an empty list is written as an empty array, not as the text.
  if (content_items) return wire_type{*content_items};
  return wire_type{content};
}

FunctionCallOutputPayload FunctionCallOutputPayload::from_wire(wire_type&& wire) {
  FunctionCallOutputPayload payload;
  if (auto* text = std::get_if<std::string>(&wire.value)) {
    payload.content = std::move(*text);
    return payload;
  }
  auto& items = std::get<std::vector<FunctionCallOutputContentItem>>(wire.value);
  // The text has to be made before the next line moves the items away.
  payload.content = quenlor::codec::to_json_text(items);
  payload.content_items = std::move(items);
  return payload;
}

std::vector<FunctionCallOutputContentItem> truncate_function_output_items_with_policy(
    const std::vector<FunctionCallOutputContentItem>& parts, TruncationPolicy policy) {
  const bool tokens = policy.mode == TruncationPolicy::Mode::Tokens;
  std::uint64_t remaining = policy.limit;
  std::uint64_t omitted = 0;
  std::vector<FunctionCallOutputContentItem> out;
  out.reserve(parts.size() + 1);
  for (const FunctionCallOutputContentItem& part : parts) {
    const auto* text = std::get_if<FunctionCallOutputContentItem::InputText>(&part.value);
    if (text == nullptr) {
      out.push_back(part);
      continue;
    }
    // Tested before the cost, so once the budget is spent even an empty text counts as omitted.
    if (remaining == 0) {
      ++omitted;
      continue;
    }
    const std::uint64_t cost = tokens ? approx_token_count(text->text.size()) : text->text.size();
    if (cost <= remaining) {
      out.push_back(part);
      remaining -= cost;
      continue;
    }
    std::string cut = truncate_text(text->text, TruncationPolicy{policy.mode, remaining});
    // The whole budget counts as spent even if the cut came out shorter. With 10 bytes and texts
    // of 6, 8 and 1, the first leaves 4, the second is cut to fit 4, and the third is omitted.
    remaining = 0;
    if (cut.empty()) {
      ++omitted;
      continue;
    }
    out.push_back(FunctionCallOutputContentItem{FunctionCallOutputContentItem::InputText{std::move(cut), text->metadata}});
  }
  // The notice is not charged to the budget; the extra slot reserved above is for it.
  if (omitted > 0) {
    out.push_back(FunctionCallOutputContentItem{
        FunctionCallOutputContentItem::InputText{"[omitted " + std::to_string(omitted) + " text items ...]", std::nullopt}});
  }
  return out;
}

}  // namespace ordano
