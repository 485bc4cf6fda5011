#include "ordano/image/image_loading.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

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

// The byte at `at`, or 0 past the end (as the decoder reads it there).
std::size_t byte_at(std::string_view bytes, std::size_t at) {
  return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
}

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// Whether the image data of a PNG inflates to no more than its header's
// size allows. The decoder inflates all of it into memory before it looks
// at the size, so a few megabytes of compressed data could claim gigabytes.
// Damaged chunks or data are left to the decoder to report.
bool png_data_fits_its_size(std::string_view bytes) {
  std::size_t at = 8;
  std::optional<std::uint64_t> bound;
  bool raw_deflate = false;
  z_stream stream{};
  bool started = false;
  std::uint64_t inflated = 0;
  bool fits = true;
  char scratch[65536];
  while (fits && at + 12 <= bytes.size()) {
    const std::uint32_t length = big_endian_u32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (length > bytes.size() - at - 12) break;
    const std::string_view data = bytes.substr(at + 8, length);
    at += 12 + static_cast<std::size_t>(length);
    if (type == "CgBI") raw_deflate = true;  // Apple's PNGs: deflate without the zlib header
    if (type == "IHDR" && data.size() >= 13) {
      const std::uint64_t width = big_endian_u32(data, 0);
      const std::uint64_t height = big_endian_u32(data, 4);
      const std::uint64_t depth = static_cast<unsigned char>(data[8]);
      int channels = 0;
      switch (static_cast<unsigned char>(data[9])) {
        case 0:
        case 3:
          channels = 1;
          break;
        case 2:
          channels = 3;
          break;
        case 4:
          channels = 2;
          break;
        case 6:
          channels = 4;
          break;
        default:
          break;
      }
      if (channels == 0 || depth == 0 || depth > 16) break;
      const std::uint64_t row = (width * static_cast<std::uint64_t>(channels) * depth + 7) / 8;
      // Each of the 7 interlace passes adds a filter byte and a partial byte per row at most.
      bound = height * (1 + row) + 14 * height + 64;
      continue;
    }
    if (type == "IEND") break;
    if (type != "IDAT" || !bound) continue;
    if (!started) {
      if (inflateInit2(&stream, raw_deflate ? -15 : 15) != Z_OK) break;
      started = true;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      stream.next_out = reinterpret_cast<Bytef*>(scratch);
      stream.avail_out = sizeof scratch;
      const int status = inflate(&stream, Z_NO_FLUSH);
      inflated += sizeof scratch - stream.avail_out;
      if (inflated > *bound) {
        fits = false;
        break;
      }
      // Output still pending when the scratch buffer came back full.
      if (status != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) break;
    }
  }
  if (started) inflateEnd(&stream);
  return fits;
}

// What is wrong with a JPEG that the decoder would not stop at: nothing, or
// the reason. The Huffman tables must be sound as the decoder uses them:
// each declares at most the 256 symbols a table holds (the decoder fills a
// table from its counts before it checks them, writing past it for counts
// that add up to more, already when asked for the size), and each scan
// names only tables that a DHT segment before it defined (the decoder does
// not clear its tables and would decode with whatever the memory holds).
// And every component of the frame must be decoded by a scan before the end
// of the image (in a progressive JPEG a first DC scan, which clears its
// coefficients): the decoder does not clear a component's pixels either, and
// a file that ends without such a scan would give leftover memory.
// The segments are walked as the decoder walks them: markers after any fill
// bytes, each segment skipped by its length, and the entropy-coded data of a
// scan searched for the next marker (a DHT may come between the scans of a
// progressive JPEG). Anything else wrong is left to the decoder to report.
std::optional<std::string_view> jpeg_fault(std::string_view bytes) {
  constexpr std::string_view kTables = "the image's Huffman tables are damaged";
  const auto byte = [&bytes](std::size_t at) { return byte_at(bytes, at); };
  // The decoder's start of image: fill bytes, then the SOI marker.
  std::size_t at = 0;
  if (byte(at) != 0xFF) return std::nullopt;
  while (at < bytes.size() && byte(at) == 0xFF) ++at;
  if (byte(at) != 0xD8) return std::nullopt;
  ++at;
  bool defined[2][4] = {};  // DC and AC tables 0 to 3
  bool progressive = false;
  std::vector<std::size_t> undecoded;  // the frame's component ids without a scan yet
  while (at < bytes.size()) {
    if (byte(at) != 0xFF) {
      ++at;
      continue;
    }
    while (at < bytes.size() && byte(at) == 0xFF) ++at;
    if (at >= bytes.size()) break;
    const std::size_t marker = byte(at++);
    // Stuffed zero, restart markers, TEM and SOI have no length.
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9) {
      // The end of the image: what the decoder gives now is the image.
      if (!undecoded.empty()) return "the image data is shorter than the image's size";
      break;
    }
    const std::size_t length = (byte(at) << 8) | byte(at + 1);
    if (marker >= 0xC0 && marker <= 0xC2) {
      progressive = marker == 0xC2;
      undecoded.clear();
      for (std::size_t i = 0; i < byte(at + 7); ++i) undecoded.push_back(byte(at + 8 + 3 * i));
    }
    if (marker == 0xC4) {
      // Tables one after another while the segment's length lasts; the
      // decoder reads each table's counts even where they run past it
      // (bytes past the end of the file read as 0).
      std::size_t table = at + 2;
      const std::size_t end = at + length;
      while (table < end) {
        const std::size_t kind = byte(table);
        if ((kind >> 4) > 1 || (kind & 15) > 3) return std::nullopt;  // a header the decoder refuses
        std::size_t symbols = 0;
        for (std::size_t i = 1; i <= 16; ++i) symbols += byte(table + i);
        if (symbols > 256) return kTables;
        defined[kind >> 4][kind & 15] = true;
        table += 17 + symbols;
      }
      if (table != end) return std::nullopt;  // the decoder stops at a segment its tables do not fill exactly
    }
    if (marker == 0xDA) {
      const std::size_t components = byte(at + 2);
      if (length != 6 + 2 * components) return std::nullopt;  // refused by the decoder
      const std::size_t first = byte(at + 3 + 2 * components);
      const std::size_t refining = byte(at + 5 + 2 * components) >> 4;
      // A progressive scan of the DC coefficients reads only DC tables (none
      // when it refines them), one of AC coefficients only AC tables.
      const bool uses_dc = !progressive || (first == 0 && refining == 0);
      const bool uses_ac = !progressive || first != 0;
      for (std::size_t i = 0; i < components; ++i) {
        const std::size_t tables = byte(at + 4 + 2 * i);
        if ((tables >> 4) > 3 || (tables & 15) > 3) return std::nullopt;  // refused by the decoder
        if ((uses_dc && !defined[0][tables >> 4]) || (uses_ac && !defined[1][tables & 15])) return kTables;
        // Baseline scans write their components' pixels; progressive ones
        // start with a DC scan that clears the coefficients.
        if (!progressive || (first == 0 && refining == 0)) std::erase(undecoded, byte(at + 3 + 2 * i));
      }
    }
    at += length;
  }
  return std::nullopt;
}

// What is wrong with the pixel data of a Radiance (.hdr) file that the
// decoder would not stop at: nothing, or the reason. Run-length data: the
// decoder takes a count of 0 in a scanline as a run of no values and asks
// for the next count again, and past the end of the data every byte reads as
// 0, so a truncated or damaged file keeps it looping for ever. Flat data
// (images narrower than 8 or at least 32768 pixels, or from a first scanline
// that is not run-length coded on): the decoder does not check that it is
// there, so a header alone makes it allocate every pixel and return what the
// memory held. The header and the scanlines are read as the decoder reads
// them; anything else wrong is left to the decoder to report.
std::optional<std::string_view> hdr_data_fault(std::string_view bytes) {
  std::size_t at = 0;
  const auto get8 = [&]() -> std::size_t { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0; };
  // A header line: up to its line feed, of which the decoder keeps 1023
  // characters at most.
  const auto line = [&]() {
    std::string text;
    char c = static_cast<char>(get8());
    while (at < bytes.size() && c != '\n') {
      text += c;
      if (text.size() == 1023) {
        while (at < bytes.size() && get8() != '\n') {
        }
        break;
      }
      c = static_cast<char>(get8());
    }
    return text;
  };
  const std::string magic = line();
  if (magic != "#?RADIANCE" && magic != "#?RGBE") return std::nullopt;
  bool run_length = false;
  for (std::string text = line(); !text.empty(); text = line()) {
    if (text == "FORMAT=32-bit_rle_rgbe") run_length = true;
  }
  if (!run_length) return std::nullopt;
  const std::string size = line();
  if (!size.starts_with("-Y ")) return std::nullopt;
  // Cut to int as the decoder does.
  char* rest = nullptr;
  const long height = static_cast<int>(std::strtol(size.c_str() + 3, &rest, 10));
  while (*rest == ' ') ++rest;
  if (std::strncmp(rest, "+X ", 3) != 0) return std::nullopt;
  const long width = static_cast<int>(std::strtol(rest + 3, nullptr, 10));
  if (height <= 0 || width <= 0) return std::nullopt;  // refused by the decoder
  // Flat pixels of 4 bytes each, `count` of them from `from` on.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const auto flat_fits = [&bytes](std::size_t from, std::uint64_t count) {
    return from <= bytes.size() && (bytes.size() - from) / 4 >= count;
  };
  constexpr std::string_view kShort = "the image data is shorter than the image's size";
  if (width < 8 || width >= 32768) return flat_fits(at, pixels) ? std::nullopt : std::optional(kShort);
  for (long row = 0; row < height; ++row) {
    const std::size_t c1 = get8(), c2 = get8(), high = get8();
    if (c1 != 2 || c2 != 2 || (high & 0x80) != 0) {
      // These bytes and the next are the first pixel; the whole image
      // follows flat from here.
      return flat_fits(at + 1, pixels - 1) ? std::nullopt : std::optional(kShort);
    }
    if (static_cast<long>((high << 8) | get8()) != width) return std::nullopt;  // refused by the decoder
    for (int channel = 0; channel < 4; ++channel) {
      long filled = 0;
      while (filled < width) {
        std::size_t count = get8();
        const bool run = count > 128;
        if (run) count -= 128;
        if (count == 0) return "the image's run-length data is damaged";
        if (static_cast<long>(count) > width - filled) return std::nullopt;  // refused by the decoder
        filled += static_cast<long>(count);
        at += run ? 1 : count;
      }
    }
  }
  return std::nullopt;
}

// Whether the uncompressed pixels of a binary PGM or PPM, or of an
// uncompressed true-colour or grey TGA, are all in the file. The decoder
// reads them in one piece and, when the file ends before them, goes on with
// the pixel buffer as it was allocated: the image would be whatever the
// process's memory held there. The headers are read as the decoder reads
// them (a TGA, which has no signature, only when no format the decoder tries
// before it claims the file); anything else is left to the decoder.
bool uncompressed_pixels_present(std::string_view bytes) {
  const auto byte = [&bytes](std::size_t at) { return byte_at(bytes, at); };
  const auto le16 = [&](std::size_t at) { return byte(at) | (byte(at + 1) << 8); };
  const auto le32 = [&](std::size_t at) { return le16(at) | (le16(at + 2) << 16); };
  const auto present = [&bytes](std::size_t from, std::uint64_t count) {
    return from <= bytes.size() && bytes.size() - from >= count;
  };
  // Binary PGM and PPM: "P5" or "P6", then width, height and the largest
  // value, separated by white space and "#" comments, then one white space
  // character.
  if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6')) {
    std::size_t at = 2;
    const auto at_end = [&] { return at >= bytes.size(); };
    const auto get8 = [&]() -> char { return at < bytes.size() ? bytes[at++] : '\0'; };
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    char c = get8();
    const auto skip = [&] {
      for (;;) {
        while (!at_end() && space(c)) c = get8();
        if (at_end() || c != '#') break;
        while (!at_end() && c != '\n' && c != '\r') c = get8();
      }
    };
    const auto integer = [&]() -> std::optional<std::uint64_t> {
      std::uint64_t value = 0;
      while (!at_end() && c >= '0' && c <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        c = get8();
        if (value > 214748364 || (value == 214748364 && c > '7')) return std::nullopt;  // refused by the decoder
      }
      return value;
    };
    skip();
    const std::optional<std::uint64_t> width = integer();
    skip();
    const std::optional<std::uint64_t> height = integer();
    skip();
    const std::optional<std::uint64_t> largest = integer();
    if (!width || !height || !largest || *width == 0 || *height == 0 || *largest > 65535) return true;
    const std::uint64_t samples = (bytes[1] == '6' ? 3 : 1) * *width * *height * (*largest > 255 ? 2 : 1);
    return present(at, samples);
  }
  // The formats the decoder tries before TGA, by the tests it makes.
  std::size_t first = 0;
  while (byte(first) == 0xFF) ++first;
  const bool jpeg = first > 0 && byte(first) == 0xD8;
  const bool png = bytes.starts_with("\x89PNG\r\n\x1a\n");
  const std::size_t bmp_header = le32(14);
  const bool bmp = bytes.starts_with("BM") &&
                   (bmp_header == 12 || bmp_header == 40 || bmp_header == 56 || bmp_header == 108 || bmp_header == 124);
  const bool gif = bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
  const bool psd = bytes.starts_with("8BPS");
  const bool pic = bytes.starts_with("\x53\x80\xF6\x34") && bytes.size() >= 92 && bytes.substr(88, 4) == "PICT";
  const bool hdr = bytes.starts_with("#?RADIANCE\n") || bytes.starts_with("#?RGBE\n");
  if (jpeg || png || bmp || gif || psd || pic || hdr || bytes.size() < 18) return true;
  // TGA: uncompressed, not colour-mapped (type 2 true colour, 3 grey), with
  // pixels of 1, 2 (grey and alpha), 3 or 4 bytes after the header and ID.
  const std::size_t type = byte(2), bits = byte(16);
  const std::uint64_t width = le16(12), height = le16(14);
  if (byte(1) != 0 || (type != 2 && type != 3) || width == 0 || height == 0) return true;
  std::uint64_t bytes_per_pixel = 0;
  if (bits == 8) bytes_per_pixel = 1;
  if (bits == 16 && type == 3) bytes_per_pixel = 2;  // other 16-bit pixels are read a value at a time
  if (bits == 24 || bits == 32) bytes_per_pixel = bits / 8;
  if (bytes_per_pixel == 0) return true;
  return present(18 + byte(0), width * height * bytes_per_pixel);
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
  if (const std::optional<std::string_view> fault = jpeg_fault(bytes)) return decode_failure(path, *fault, true);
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
  if (guess_format(bytes) == ImageFormat::Png && !png_data_fits_its_size(bytes)) {
    return decode_failure(path, "the image data is larger than the image's size", true);
  }
  if (const std::optional<std::string_view> fault = hdr_data_fault(bytes)) return decode_failure(path, *fault, true);
  if (!uncompressed_pixels_present(bytes)) {
    return decode_failure(path, "the image data is shorter than the image's size", true);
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
