#pragma once
// Local images made ready for the model: read (at most 20 MiB), decoded
// (PNG, JPEG, GIF, BMP and the rest stb_image knows; at most 50 megapixels,
// checked from the header before anything is decoded), scaled down by one
// factor with a triangle (linear) filter when wider than 2048 or taller
// than 768 pixels, and encoded: a PNG or JPEG within the limits passes byte
// for byte; a scaled JPEG is written as JPEG at quality 85; everything else
// as an 8-bit RGBA PNG.
//
// Refused before the decoder sees them, as damaged data, are the files it
// would mishandle: a PNG whose image data inflates to more than its size
// holds (it would inflate it all into memory); a JPEG whose Huffman tables
// claim more symbols than a table holds (it would write past the table),
// that decodes a scan with a table it never defines, or that ends without a
// scan of each of its components; a Radiance file whose run-length data
// never ends (it would loop for ever) or whose flat data is shorter than its
// size; an uncompressed TGA, PGM or PPM whose pixels the file does not hold
// (the last three would give leftover memory as pixels).
//
// Results are kept in one process-wide cache of 32 images keyed by the
// SHA-1 digest of the file's bytes (image_cache()): the file is read and
// hashed on every call, a hit saves the decoding and encoding; two files
// with the same bytes share an entry. Failures are not kept.
//
// Errors (ImageProcessingError, never thrown):
//   Read    "failed to read image at P: " and the system's text, or "file too large"
//   Decode  "failed to decode image at P: " and the decoder's reason; an
//           unknown format has invalid_data false, broken or oversized
//           data true
//   Encode  "failed to encode image as Png: ..." or "... as Jpeg: ..."

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/image/blocking_lru_cache.h"
#include "ordano/image/sha1.h"
#include "ordano/records/image_loader.h"

namespace ordano {

inline constexpr std::uint32_t kMaxImageWidth = 2048;
inline constexpr std::uint32_t kMaxImageHeight = 768;
inline constexpr int kJpegQuality = 85;
inline constexpr std::size_t kImageCacheCapacity = 32;
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

enum class ImageFormat { Png, Jpeg };

// Decoded pixels, row after row, `channels` 8-bit samples each (1 grey, 2
// grey and alpha, 3 RGB, 4 RGBA).
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
};

struct Sha1DigestHash {
  std::size_t operator()(const Sha1Digest& digest) const noexcept;
};

using ImageCache = BlockingLruCache<Sha1Digest, EncodedImage, Sha1DigestHash>;

// The process-wide cache, made on first use and never cleared.
ImageCache& image_cache();

// The image's bytes in `format`: JPEG at quality 85, or an 8-bit RGBA PNG.
std::variant<std::string, ImageProcessingError> encode_image(const DecodedImage& image, ImageFormat format);

// The size a `width` x `height` image is scaled to so that it fits within
// 2048 x 768 (one factor for both sides, rounded, each at least 1).
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height);

// The image the model is sent for a file's bytes, without the cache;
// `path` names the file in errors.
ImageLoadResult encode_for_model(const std::filesystem::path& path, std::string_view bytes);

// Read, hash, then the cache or encode_for_model.
ImageLoadResult load_and_resize_to_fit(const std::filesystem::path& path, ImageCache& cache = image_cache());

// The loader that user messages use for local images.
class DecodingImageLoader final : public ImageLoader {
 public:
  ImageLoadResult load_and_resize_to_fit(const std::filesystem::path& path) const override;
};

}  // namespace ordano
