#pragma once
// Local image files for user messages: the loader interface the message
// builder calls once per local image, what a loader gives back, the one
// bounded file read every loader uses, and the media type a file name
// suggests.
//
// The decoding loader (decode, fit to the size limit, encode, with the
// process-wide cache) is ordano/image's; here are the interface and
// PlainImageLoader, which attaches a
// file as it stands when its first bytes show a PNG, JPEG, GIF or WebP
// image and decodes nothing.
//
// Errors: loaders return ImageProcessingError, never throw; its text is the
// failure's display text ("failed to read image at /p: ...").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ordano {

// No image file is read past this size: a larger one is a read failure
// ("file too large").
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{20} << 20;

struct EncodedImage {
  std::string mime_type;  // "image/png"
  std::string bytes;
  // Pixels, when the loader decoded the image (0 when it did not).
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // "data:" + media type + ";base64," + the bytes in padded base64.
  std::string into_data_url() &&;
  bool operator==(const EncodedImage&) const = default;
};

struct ImageProcessingError {
  enum class Kind { Read, Decode, Encode };
  Kind kind = Kind::Read;
  // For a decode failure: whether the data itself is broken (as against an
  // unsupported format or another cause).
  bool invalid_data = false;
  std::string text;
};

using ImageLoadResult = std::variant<EncodedImage, ImageProcessingError>;

class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  // Reads the image at `path`, fits it to the size limit and encodes it.
  virtual ImageLoadResult load_and_resize_to_fit(const std::filesystem::path& path) const = 0;
};

// The bytes of the file at `path`, at most kMaxImageFileBytes of them: a
// larger file, or a stream that goes on past that (a device, a pipe), is a
// read failure ("failed to read image at P: file too large") found without
// reading it whole.
std::variant<std::string, ImageProcessingError> read_image_file(const std::filesystem::path& path,
                                                                std::size_t max_bytes = kMaxImageFileBytes);

// Attaches image files as they are, recognised by their first bytes;
// anything else is a decode failure of an unsupported format.
class PlainImageLoader final : public ImageLoader {
 public:
  ImageLoadResult load_and_resize_to_fit(const std::filesystem::path& path) const override;
};

// The first media type of a file name's extension (case ignored): ".png"
// gives "image/png", ".txt" "text/plain"; none without an extension or for
// one the table does not know.
std::optional<std::string_view> guess_media_type(const std::filesystem::path& path);

}  // namespace ordano
