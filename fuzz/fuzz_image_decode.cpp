// A local image file's bytes as the image loader takes them: decoded,
// checked against the size limits before any pixel is decoded, fitted and
// encoded. Whatever comes back is a failure with its kind and the path in
// its text, or an image within 2048 by 768 whose bytes decode again to the
// size it reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ordano/image/image_loading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto result = ordano::encode_for_model("fuzz.img", bytes);
  if (const auto* failure = std::get_if<ordano::ImageProcessingError>(&result)) {
    if (failure->kind == ordano::ImageProcessingError::Kind::Read) std::abort();
    if (failure->kind == ordano::ImageProcessingError::Kind::Decode &&
        !std::string_view(failure->text).starts_with("failed to decode image at fuzz.img: ")) {
      std::abort();
    }
    return 0;
  }
  const auto& image = std::get<ordano::EncodedImage>(result);
  if (image.width == 0 || image.height == 0 || image.width > ordano::kMaxImageWidth ||
      image.height > ordano::kMaxImageHeight) {
    std::abort();
  }
  if (image.mime_type != "image/png" && image.mime_type != "image/jpeg") std::abort();
  auto again = ordano::encode_for_model("again", image.bytes);
  const auto* decoded = std::get_if<ordano::EncodedImage>(&again);
  if (decoded == nullptr || decoded->width != image.width || decoded->height != image.height) std::abort();
  return 0;
}
