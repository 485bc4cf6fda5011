/*
 * Builds the user message from a turn's inputs and turns input items into conversation items,
 * moving texts and payloads out of its by-value arguments instead of copying them. Local images
 * pass through the loader, and each load failure ends as a text part in the image's place, so the
 * order of the message's parts follows the inputs.
 */
#include "ordano/records/response_input.h"

#include <utility>

#include "common/codec/debug_writer.h"
#include "common/codec/utf8.h"

namespace ordano {
namespace {

// A path as the notes show it: its text, bytes that are not UTF-8 replaced.
std::string shown_path(const std::filesystem::path& path) { return quenlor::codec::lossy_utf8(path.native()); }

ContentItem text_part(std::string text) {
  return ContentItem{ContentItem::InputText{std::move(text), std::nullopt}};
}

// The part a local image gives: the image, or the note for its failure.
ContentItem local_image_part(const std::filesystem::path& path, const ImageLoader& loader) {
  // The result is either the image or an error. Read errors and invalid image data are told with
  // the error's own text; what is left is explained by the media type guessed from the path.
  ImageLoadResult loaded = loader.load_and_resize_to_fit(path);
  if (auto* image = std::get_if<EncodedImage>(&loaded)) {
    return ContentItem{ContentItem::InputImage{std::move(*image).into_data_url(), std::nullopt}};
  }
  const ImageProcessingError& error = std::get<ImageProcessingError>(loaded);
  if (error.kind == ImageProcessingError::Kind::Read) return local_image_error_placeholder(path, error.text);
  // A decode error without invalid_data falls through to the media type guess.
  if (error.kind == ImageProcessingError::Kind::Decode && error.invalid_data) {
    return text_part("Image located at `" + shown_path(path) + "` is invalid: " + error.text);
  }
  const auto guess = guess_media_type(path);
  if (!guess) return local_image_error_placeholder(path, "unsupported MIME type (unknown)");
  // The essence: type and subtype without parameters.
  const std::string_view essence = guess->substr(0, guess->find(';'));
  // An image type that still failed to load is named as an unsupported format; a type that is no
  // image at all is reported as a read failure.
  if (essence.starts_with("image/")) return unsupported_image_error_placeholder(path, essence);
  return local_image_error_placeholder(path, "unsupported MIME type `" + std::string(essence) + "`");
}

}  // namespace

ContentItem local_image_error_placeholder(const std::filesystem::path& path, std::string_view error) {
  return text_part("Ordano could not read the local image at `" + shown_path(path) + "`: " + std::string(error));
}

ContentItem unsupported_image_error_placeholder(const std::filesystem::path& path, std::string_view mime) {
  return text_part("Ordano cannot attach image at `" + shown_path(path) + "`: unsupported image format `" +
                   std::string(mime) + "`.");
}

// Inputs of other kinds than the three tested add nothing, so the message's content can be empty.
ResponseInputItem user_message_from(std::vector<UserInput> inputs, const ImageLoader& loader) {
  ResponseInputItem::Message message;
  message.role = "user";
  for (UserInput& input : inputs) {
    if (auto* text = std::get_if<UserInput::Text>(&input.value)) {
      // `inputs` belongs to this function, so its texts and metadata can be moved from.
      message.content.push_back(ContentItem{ContentItem::InputText{std::move(text->text), std::move(text->metadata)}});
    } else if (auto* image = std::get_if<UserInput::Image>(&input.value)) {
      message.content.push_back(ContentItem{ContentItem::InputImage{std::move(image->image_url), std::nullopt}});
    } else if (auto* local = std::get_if<UserInput::LocalImage>(&input.value)) {
      message.content.push_back(local_image_part(local->path, loader));
    }
  }
  return ResponseInputItem{std::move(message)};
}

// The variant is visited as an rvalue, so the lambda may move from whichever alternative it
// receives. Call ids pass through unchanged, which keeps an output tied to its call.
ResponseItem response_item_from(ResponseInputItem item) {
  return std::visit(
      [](auto&& input) -> ResponseItem {
        using T = std::decay_t<decltype(input)>;
        if constexpr (std::is_same_v<T, ResponseInputItem::Message>) {
          // The first member is the item's id; a message made here has none.
          return ResponseItem{ResponseItem::Message{std::nullopt, std::move(input.role), std::move(input.content)}};
        } else if constexpr (std::is_same_v<T, ResponseInputItem::FunctionCallOutput>) {
          return ResponseItem{ResponseItem::FunctionCallOutput{std::move(input.call_id), std::move(input.output)}};
        } else if constexpr (std::is_same_v<T, ResponseInputItem::McpToolCallOutput>) {
          // A tool-server output has no item kind of its own and joins the conversation as a
          // function call output.
          FunctionCallOutputPayload payload;
          if (const auto* result = std::get_if<mcp::CallToolResult>(&input.result.value)) {
            payload = FunctionCallOutputPayload::from(*result);
          } else {
            payload.content = "err: ";
            // Appends after the prefix already in `content`: the error text timeout gives err:
            // "timeout", quotes included.
            quenlor::codec::append_debug_text(payload.content, std::get<std::string>(input.result.value));
            payload.success = false;
          }
          return ResponseItem{ResponseItem::FunctionCallOutput{std::move(input.call_id), std::move(payload)}};
        } else {
          // Takes the one alternative left, the custom tool output. A new alternative in the
          // variant would land here too, so give it its own branch above.
          return ResponseItem{ResponseItem::CustomToolCallOutput{std::move(input.call_id), std::move(input.output)}};
        }
      },
      std::move(item.value));
}

}  // namespace ordano
