#pragma once
// Image files made in the tests: PNG and JPEG through the encoder under
// test (stb_image_write), a GIF written by hand (uncompressed LZW: a clear
// code every 250 pixels keeps every code 9 bits wide), and a PNG header
// that claims a size its file does not hold.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ordano/image/image_loading.h"

namespace image_test {

// A width x height RGB image of a smooth gradient.
inline ordano::DecodedImage gradient(std::uint32_t width, std::uint32_t height, int channels = 3) {
  ordano::DecodedImage image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels;
      for (int c = 0; c < channels; ++c) px[c] = static_cast<std::uint8_t>((x * (c + 1) + y * 3) & 0xff);
    }
  }
  return image;
}

inline std::string encoded(const ordano::DecodedImage& image, ordano::ImageFormat format) {
  return std::get<std::string>(ordano::encode_image(image, format));
}

inline std::string gif(std::uint16_t width, std::uint16_t height) {
  std::string out = "GIF89a";
  const auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  u16(width);
  u16(height);
  out += static_cast<char>(0xF7);  // global colour table of 256 entries
  out += '\0';
  out += '\0';
  for (int i = 0; i < 256; ++i) out += std::string{static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
  out += ',';
  u16(0);
  u16(0);
  u16(width);
  u16(height);
  out += '\0';
  out += static_cast<char>(8);  // minimum code size
  std::string data;
  std::uint32_t bits = 0;
  int count = 0;
  const auto emit = [&](std::uint32_t code) {
    bits |= code << count;
    count += 9;
    while (count >= 8) {
      data += static_cast<char>(bits & 0xff);
      bits >>= 8;
      count -= 8;
    }
  };
  const std::uint32_t pixels = static_cast<std::uint32_t>(width) * height;
  for (std::uint32_t i = 0; i < pixels; ++i) {
    if (i % 250 == 0) emit(256);
    emit((i / width + i % width) & 0xff);
  }
  emit(257);
  if (count > 0) data += static_cast<char>(bits & 0xff);
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out += static_cast<char>(n);
    out.append(data, at, n);
  }
  out += '\0';
  out += ';';
  return out;
}

// A PNG signature and an IHDR chunk claiming width x height, nothing more.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  const auto u32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  u32(13);
  out += "IHDR";
  u32(width);
  u32(height);
  out += std::string{8, 2, 0, 0, 0};
  u32(0);  // the checksum, which the decoder does not check
  return out;
}

// A 1x1 8-bit grey PNG whose image data is `data` (filter bytes included)
// compressed into one IDAT chunk. Checksums are left zero: the decoder does
// not check them.
inline std::string grey_png_1x1(const std::string& data) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  const auto u32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  const auto chunk = [&](const char* type, const std::string& body) {
    u32(static_cast<std::uint32_t>(body.size()));
    out += type;
    out += body;
    u32(0);
  };
  std::string header;
  for (int i = 0; i < 2; ++i) header += std::string{'\0', '\0', '\0', '\1'};
  header += std::string{8, 0, 0, 0, 0};
  chunk("IHDR", header);
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string compressed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  compressed.resize(size);
  chunk("IDAT", compressed);
  chunk("IEND", "");
  return out;
}

}  // namespace image_test
