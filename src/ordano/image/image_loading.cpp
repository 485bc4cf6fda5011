#include "ordano/image/image_loading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace ordano {
namespace {

std::optional<ImageFormat> guess_format(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (bytes.starts_with("\xff\xd8\xff")) return ImageFormat::Jpeg;
  return std::nullopt;
}

std::string_view mime_of(ImageFormat format) { return format == ImageFormat::Png ? "image/png" : "image/jpeg"; }
std::string_view name_of(ImageFormat format) { return format == ImageFormat::Png ? "Png" : "Jpeg"; }

ImageProcessingError decode_failure(const std::filesystem::path& path, std::string_view why, bool invalid_data) {
  return ImageProcessingError{ImageProcessingError::Kind::Decode, invalid_data,
                              "failed to decode image at " + path.native() + ": " + std::string(why)};
}

ImageProcessingError encode_failure(ImageFormat format, std::string_view why) {
  return ImageProcessingError{ImageProcessingError::Kind::Encode, false,
                              "failed to encode image as " + std::string(name_of(format)) + ": " + std::string(why)};
}

// The decoder's reason; an unknown format is told apart from damaged data.
ImageProcessingError decoder_failure(const std::filesystem::path& path) {
  const char* reason = stbi_failure_reason();
  const std::string_view why = reason != nullptr ? reason : "the image could not be decoded";
  return decode_failure(path, why, why != "unknown image type");
}

struct StbPixels {
  void operator()(stbi_uc* pixels) const noexcept { stbi_image_free(pixels); }
};

std::variant<DecodedImage, ImageProcessingError> decode(const std::filesystem::path& path, std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return decode_failure(path, "the file is too large to decode", true);
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  // The header's size first: an image too large is refused before its
  // pixels are allocated.
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) return decoder_failure(path);
  if (width <= 0 || height <= 0) return decode_failure(path, "the image has no pixels", true);
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > kMaxImagePixels) {
    return decode_failure(path,
                          "the image is " + std::to_string(width) + "x" + std::to_string(height) +
                              " pixels, more than the 50 megapixels an image may have",
                          true);
  }
  std::unique_ptr<stbi_uc, StbPixels> decoded(stbi_load_from_memory(data, length, &width, &height, &channels, 0));
  if (!decoded) return decoder_failure(path);
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels) {
    return decode_failure(path, "the image is larger than its header says", true);
  }
  DecodedImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.channels = channels;
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                           static_cast<std::size_t>(channels);
  image.pixels.assign(decoded.get(), decoded.get() + size);
  return image;
}

// One axis of a triangle (linear) filter: for each output sample, the
// first input sample it reads and the normalised weights of the inputs from
// there. The filter is widened by the scale factor when shrinking, so every
// input sample counts towards the output.
struct AxisWeights {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[o] weights per output, in order
  std::vector<std::size_t> offset;
};

AxisWeights axis_weights(std::uint32_t in, std::uint32_t out) {
  AxisWeights axis;
  const double scale = static_cast<double>(in) / out;
  const double support = std::max(scale, 1.0);
  axis.first.resize(out);
  axis.count.resize(out);
  axis.offset.resize(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double center = (o + 0.5) * scale;
    const auto left = static_cast<std::int64_t>(std::floor(center - support));
    const auto right = static_cast<std::int64_t>(std::ceil(center + support));
    const std::int64_t begin = std::max<std::int64_t>(0, left);
    const std::int64_t end = std::min<std::int64_t>(in, right);
    axis.offset[o] = axis.weights.size();
    double total = 0;
    for (std::int64_t i = begin; i < end; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs((static_cast<double>(i) + 0.5 - center) / support));
      axis.weights.push_back(static_cast<float>(w));
      total += w;
    }
    std::uint32_t count = static_cast<std::uint32_t>(end - begin);
    if (total <= 0) {
      // Cannot happen for a centre inside the input; keep the nearest sample.
      axis.weights.resize(axis.offset[o]);
      axis.weights.push_back(1.0f);
      axis.first[o] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(center), 0, in - 1));
      axis.count[o] = 1;
      continue;
    }
    for (std::uint32_t k = 0; k < count; ++k) axis.weights[axis.offset[o] + k] /= static_cast<float>(total);
    axis.first[o] = static_cast<std::uint32_t>(begin);
    axis.count[o] = count;
  }
  return axis;
}

// Scaled with a triangle filter, rows first, then columns; samples are
// filtered as they are (alpha not premultiplied).
DecodedImage resized(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  const std::size_t channels = static_cast<std::size_t>(image.channels);
  const AxisWeights across = axis_weights(image.width, width);
  const AxisWeights down = axis_weights(image.height, height);
  std::vector<float> rows(static_cast<std::size_t>(width) * image.height * channels);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = image.pixels.data() + static_cast<std::size_t>(y) * image.width * channels;
    float* out = rows.data() + static_cast<std::size_t>(y) * width * channels;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = across.weights.data() + across.offset[x];
      const std::uint8_t* src = in + static_cast<std::size_t>(across.first[x]) * channels;
      float sum[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < across.count[x]; ++k) {
        for (std::size_t c = 0; c < channels; ++c) sum[c] += w[k] * static_cast<float>(src[k * channels + c]);
      }
      for (std::size_t c = 0; c < channels; ++c) out[x * channels + c] = sum[c];
    }
  }
  DecodedImage result;
  result.width = width;
  result.height = height;
  result.channels = image.channels;
  result.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  const std::size_t row = static_cast<std::size_t>(width) * channels;
  std::vector<float> sum(row);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* w = down.weights.data() + down.offset[y];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float* src = rows.data() + static_cast<std::size_t>(down.first[y] + k) * row;
      const float weight = w[k];
      for (std::size_t i = 0; i < row; ++i) sum[i] += weight * src[i];
    }
    std::uint8_t* out = result.pixels.data() + static_cast<std::size_t>(y) * row;
    for (std::size_t i = 0; i < row; ++i) {
      out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
    }
  }
  return result;
}

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The samples as 8-bit RGBA.
std::vector<std::uint8_t> as_rgba(const DecodedImage& image) {
  if (image.channels == 4) return image.pixels;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> out(count * 4);
  const std::uint8_t* in = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* px = out.data() + i * 4;
    switch (image.channels) {
      case 1: px[0] = px[1] = px[2] = in[i]; px[3] = 255; break;
      case 2: px[0] = px[1] = px[2] = in[i * 2]; px[3] = in[i * 2 + 1]; break;
      default: std::memcpy(px, in + i * 3, 3); px[3] = 255; break;
    }
  }
  return out;
}

}  // namespace

std::size_t Sha1DigestHash::operator()(const Sha1Digest& digest) const noexcept {
  std::size_t h;
  std::memcpy(&h, digest.data(), sizeof h);
  return h;
}

ImageCache& image_cache() {
  static ImageCache cache(kImageCacheCapacity);
  return cache;
}

std::variant<std::string, ImageProcessingError> encode_image(const DecodedImage& image, ImageFormat format) {
  std::string out;
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  if (format == ImageFormat::Jpeg) {
    if (stbi_write_jpg_to_func(append_bytes, &out, width, height, image.channels, image.pixels.data(),
                               kJpegQuality) == 0) {
      return encode_failure(format, "the JPEG encoder refused the image");
    }
    return out;
  }
  const std::vector<std::uint8_t> rgba = as_rgba(image);
  if (stbi_write_png_to_func(append_bytes, &out, width, height, 4, rgba.data(), width * 4) == 0) {
    return encode_failure(format, "the PNG encoder refused the image");
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height) {
  const double ratio = std::min(static_cast<double>(kMaxImageWidth) / width, static_cast<double>(kMaxImageHeight) / height);
  const auto side = [ratio](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(static_cast<double>(n) * ratio)));
  };
  return {std::min(side(width), kMaxImageWidth), std::min(side(height), kMaxImageHeight)};
}

ImageLoadResult encode_for_model(const std::filesystem::path& path, std::string_view bytes) {
  const std::optional<ImageFormat> format = guess_format(bytes);
  auto decoded = decode(path, bytes);
  if (auto* failure = std::get_if<ImageProcessingError>(&decoded)) return std::move(*failure);
  const DecodedImage& image = std::get<DecodedImage>(decoded);

  if (image.width > kMaxImageWidth || image.height > kMaxImageHeight) {
    const auto [width, height] = fitted_size(image.width, image.height);
    const DecodedImage scaled = resized(image, width, height);
    const ImageFormat out_format = format == ImageFormat::Jpeg ? ImageFormat::Jpeg : ImageFormat::Png;
    auto encoded = encode_image(scaled, out_format);
    if (auto* failure = std::get_if<ImageProcessingError>(&encoded)) return std::move(*failure);
    return EncodedImage{std::string(mime_of(out_format)), std::get<std::string>(std::move(encoded)), width, height};
  }
  if (format) return EncodedImage{std::string(mime_of(*format)), std::string(bytes), image.width, image.height};
  auto encoded = encode_image(image, ImageFormat::Png);
  if (auto* failure = std::get_if<ImageProcessingError>(&encoded)) return std::move(*failure);
  return EncodedImage{"image/png", std::get<std::string>(std::move(encoded)), image.width, image.height};
}

ImageLoadResult load_and_resize_to_fit(const std::filesystem::path& path, ImageCache& cache) {
  auto read = read_image_file(path);
  if (auto* failure = std::get_if<ImageProcessingError>(&read)) return std::move(*failure);
  const std::string& bytes = std::get<std::string>(read);
  const Sha1Digest key = sha1_digest(bytes);
  return cache.get_or_try_insert_with(key, [&] { return encode_for_model(path, bytes); });
}

ImageLoadResult DecodingImageLoader::load_and_resize_to_fit(const std::filesystem::path& path) const {
  return ordano::load_and_resize_to_fit(path);
}

}  // namespace ordano
