// The image loader: what passes byte for byte, what is scaled and to what,
// what is re-encoded, the failures and their kinds, the size limits checked
// before decoding, and the cache keyed by content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "image_fixtures.h"
#include "support/temp_folder.h"

namespace {

using ordano::EncodedImage;
using ordano::ImageFormat;
using ordano::ImageProcessingError;

EncodedImage loaded(const std::filesystem::path& path, ordano::ImageCache& cache) {
  auto result = ordano::load_and_resize_to_fit(path, cache);
  if (auto* failure = std::get_if<ImageProcessingError>(&result)) ADD_FAILURE() << failure->text;
  return std::get<EncodedImage>(std::move(result));
}

ImageProcessingError failed(const std::filesystem::path& path, ordano::ImageCache& cache) {
  auto result = ordano::load_and_resize_to_fit(path, cache);
  EXPECT_TRUE(std::holds_alternative<ImageProcessingError>(result)) << path;
  if (auto* failure = std::get_if<ImageProcessingError>(&result)) return *failure;
  return {};
}

// Checks what the loader made of the bytes of `name`: an image `width`
// pixels wide or, with width 0, a refusal as damaged data for `why`.
void expect_width_or_refusal(const ordano::ImageLoadResult& result, const std::string& name, std::uint32_t width,
                             const std::string& why) {
  if (width != 0) {
    ASSERT_TRUE(std::holds_alternative<EncodedImage>(result))
        << name << ": " << std::get<ImageProcessingError>(result).text;
    EXPECT_EQ(std::get<EncodedImage>(result).width, width) << name;
    return;
  }
  ASSERT_TRUE(std::holds_alternative<ImageProcessingError>(result)) << name;
  const auto& error = std::get<ImageProcessingError>(result);
  EXPECT_EQ(error.kind, ImageProcessingError::Kind::Decode) << name;
  EXPECT_TRUE(error.invalid_data) << name;
  EXPECT_EQ(error.text, "failed to decode image at " + name + ": " + why);
}

// The pieces of hand-made JPEG files: a big-endian 16-bit length, a Huffman
// table of one 1-bit code for symbol 0 (DC: no difference bits; AC: end of
// block, so one block's entropy data is the two bits 00), a DHT segment of
// such tables, one quantisation table, and the start and end markers.
namespace jpeg {
std::string u16(std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
std::string table(int kind) { return std::string{static_cast<char>(kind), 1} + std::string(15, '\0') + '\0'; }
std::string dht(const std::string& tables) { return "\xff\xc4" + u16(2 + tables.size()) + tables; }
const std::string dqt = "\xff\xdb" + u16(67) + '\0' + std::string(64, '\1');
const std::string soi = "\xff\xd8", eoi = "\xff\xd9";
}  // namespace jpeg

// The size the encoded bytes really hold, decoded again.
std::pair<std::uint32_t, std::uint32_t> decoded_size(const std::string& bytes) {
  auto again = ordano::encode_for_model("again", bytes);
  const auto& image = std::get<EncodedImage>(again);
  return {image.width, image.height};
}

TEST(ImageLoading, FitsEncodesOrPassesOn) {
  const test_support::TempFolder dir;
  ordano::ImageCache cache(32);
  struct Case {
    std::string name;
    std::string bytes;
    std::string mime;
    std::uint32_t width, height;
    bool unchanged;
  };
  const std::string png_at_limit = image_test::encoded(image_test::gradient(2048, 768), ImageFormat::Png);
  const Case cases[] = {
      {"limit.png", png_at_limit, "image/png", 2048, 768, true},
      {"wide.png", image_test::encoded(image_test::gradient(2049, 768), ImageFormat::Png), "image/png", 2048, 768, false},
      {"big.jpg", image_test::encoded(image_test::gradient(4000, 3000), ImageFormat::Jpeg), "image/jpeg", 1024, 768,
       false},
      {"small.jpg", image_test::encoded(image_test::gradient(30, 20), ImageFormat::Jpeg), "image/jpeg", 30, 20, true},
      // Taller than 768, so scaled as well as re-encoded.
      {"square.gif", image_test::gif(1000, 1000), "image/png", 768, 768, false},
      {"small.gif", image_test::gif(300, 200), "image/png", 300, 200, false},
      {"grey-alpha.png", image_test::encoded(image_test::gradient(3000, 10, 2), ImageFormat::Png), "image/png", 2048, 7,
       false},
      {"tall.png", image_test::encoded(image_test::gradient(10, 5000, 4), ImageFormat::Png), "image/png", 2, 768, false},
  };
  for (const auto& c : cases) {
    const auto image = loaded(dir.file(c.name, c.bytes), cache);
    EXPECT_EQ(image.mime_type, c.mime) << c.name;
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.bytes == c.bytes, c.unchanged) << c.name;
    EXPECT_EQ(decoded_size(image.bytes), std::make_pair(c.width, c.height)) << c.name;
  }
  // Re-encoded PNGs are 8-bit RGBA; a scaled JPEG is JPEG.
  const auto gif = loaded(dir / "square.gif", cache);
  EXPECT_EQ(static_cast<unsigned char>(gif.bytes[25]), 6) << "colour type RGBA";
  EXPECT_TRUE(loaded(dir / "big.jpg", cache).bytes.starts_with("\xff\xd8\xff"));
}

TEST(ImageLoading, FailuresKeepTheirKindAndAreNotCached) {
  const test_support::TempFolder dir;
  ordano::ImageCache cache(32);
  const auto text = dir.file("notes.png", "just some text");
  auto error = failed(text, cache);
  EXPECT_EQ(error.kind, ImageProcessingError::Kind::Decode);
  EXPECT_EQ(error.text, "failed to decode image at " + text.native() + ": unknown image type");
  EXPECT_FALSE(error.invalid_data) << "an unknown format, not damaged data";

  std::string broken = image_test::encoded(image_test::gradient(64, 64), ImageFormat::Png);
  broken.resize(broken.size() / 2);
  const auto cut = dir.file("cut.png", broken);
  error = failed(cut, cache);
  EXPECT_EQ(error.kind, ImageProcessingError::Kind::Decode);
  EXPECT_TRUE(error.invalid_data);
  EXPECT_EQ(error.text.rfind("failed to decode image at " + cut.native() + ": ", 0), 0u) << error.text;

  error = failed(dir / "missing.png", cache);
  EXPECT_EQ(error.kind, ImageProcessingError::Kind::Read);
  EXPECT_EQ(error.text, "failed to read image at " + (dir / "missing.png").native() + ": No such file or directory");
  EXPECT_EQ(cache.size(), 0u);
}

// Files over 20 MiB are refused as a read failure, headers over 50
// megapixels as a decode failure, both before any pixel is decoded.
TEST(ImageLoading, SizeLimitsComeBeforeDecoding) {
  const test_support::TempFolder dir;
  ordano::ImageCache cache(32);
  const auto huge = dir.file("huge.png", image_test::png_header(100, 100));
  ASSERT_EQ(::truncate(huge.c_str(), (20 << 20) + 1), 0);
  auto error = failed(huge, cache);
  EXPECT_EQ(error.kind, ImageProcessingError::Kind::Read);
  EXPECT_EQ(error.text, "failed to read image at " + huge.native() + ": file too large");

  const auto vast = dir.file("vast.png", image_test::png_header(10'000, 5'001));
  error = failed(vast, cache);
  EXPECT_EQ(error.kind, ImageProcessingError::Kind::Decode);
  EXPECT_EQ(error.text, "failed to decode image at " + vast.native() +
                            ": the image is 10000x5001 pixels, more than the 50 megapixels an image may have");
  // Exactly 50 megapixels is decoded (and found to hold no pixel data).
  const auto at_limit = dir.file("at-limit.png", image_test::png_header(10'000, 5'000));
  EXPECT_EQ(failed(at_limit, cache).text.find("megapixels"), std::string::npos);
}

// A small PNG whose image data inflates far beyond what its header's size
// holds is refused before the decoder inflates it all into memory; data
// that fits its size is decoded as before.
TEST(ImageLoading, ImageDataLargerThanItsSizeIsRefused) {
  const test_support::TempFolder dir;
  ordano::ImageCache cache(32);
  struct Case {
    const char* name;
    std::size_t inflated;  // bytes of image data, each row a filter byte and one grey sample
    bool decodes;
  };
  const Case cases[] = {{"fits.png", 2, true}, {"bomb.png", std::size_t{16} << 20, false}};
  for (const Case& c : cases) {
    const auto path = dir.file(c.name, image_test::grey_png_1x1(std::string(c.inflated, '\0')));
    expect_width_or_refusal(ordano::load_and_resize_to_fit(path, cache), path.native(), c.decodes ? 1 : 0,
                            "the image data is larger than the image's size");
  }
}

// The system's JPEG decoder fills a Huffman table from the symbol counts
// before it checks that they fit the 256 symbols a table holds, writing past
// the table (already while reading the header) for a file that claims
// more. Such a table is refused before the decoder sees it; valid JPEGs,
// whose tables all fit, decode as before.
TEST(ImageLoading, JpegHuffmanTablesLargerThanATableAreRefused) {
  const std::string valid = image_test::encoded(image_test::gradient(16, 16), ImageFormat::Jpeg);
  const std::size_t table = valid.find("\xff\xc4");
  ASSERT_NE(table, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  };
  std::string overfull = valid;
  for (std::size_t i = 0; i < 16; ++i) overfull[table + 5 + i] = static_cast<char>(0x20);  // 512 symbols
  // The last of the segment's tables overfull (the writer puts four in one segment).
  std::string last_overfull = valid;
  const std::size_t length =
      static_cast<unsigned char>(valid[table + 2]) * 256u + static_cast<unsigned char>(valid[table + 3]);
  std::size_t at = table + 4;
  std::size_t last = at;
  while (at < table + 2 + length) {
    last = at;
    std::size_t count = 0;
    for (std::size_t i = 1; i <= 16; ++i) count += static_cast<unsigned char>(valid[at + i]);
    at += 17 + count;
  }
  ASSERT_GT(last, table + 4) << "expected several tables in the segment";
  last_overfull[last + 16] = static_cast<char>(0xff);
  last_overfull[last + 15] = static_cast<char>(0xff);
  // Fill bytes before the table's marker, which the decoder skips.
  std::string filled = overfull;
  filled.insert(table, "\xff\xff");
  const Case cases[] = {
      {"valid.jpg", valid, true},
      {"overfull.jpg", overfull, false},
      {"last-overfull.jpg", last_overfull, false},
      {"filled.jpg", filled, false},
  };
  for (const Case& c : cases) {
    expect_width_or_refusal(ordano::encode_for_model(c.name, c.bytes), c.name, c.decodes ? 16 : 0,
                            "the image's Huffman tables are damaged");
  }
}

// The system's JPEG decoder keeps its Huffman tables in memory it does not
// clear, and a scan that names a table no DHT segment defined decodes with
// whatever that memory holds, reading far outside the table. A scan naming an
// undefined table is refused; a progressive JPEG, whose DC scans name AC
// tables that only later segments define, decodes as before.
TEST(ImageLoading, JpegScansNamingUndefinedHuffmanTablesAreRefused) {
  using namespace jpeg;
  // One 8x8 grey component.
  const auto frame = [&](char sof) {
    return std::string("\xff", 1) + sof + u16(11) + '\x08' + u16(8) + u16(8) + '\x01' + "\x01\x11" + '\0';
  };
  // A scan of the one component with DC table `dc` and AC table `ac`, from
  // coefficient `ss` to `se`, and one byte of entropy data.
  const auto scan = [&](int dc, int ac, int ss, int se) {
    return "\xff\xda" + u16(8) + '\x01' + '\x01' + static_cast<char>(dc << 4 | ac) + static_cast<char>(ss) +
           static_cast<char>(se) + '\0' + '\0';
  };
  const std::string baseline = soi + dqt + frame('\xc0') + dht(table(0x00) + table(0x10)) + scan(0, 0, 0, 63) + eoi;
  const std::string progressive =
      soi + dqt + frame('\xc2') + dht(table(0x00)) + scan(0, 1, 0, 0) + dht(table(0x11)) + scan(0, 1, 1, 63) + eoi;
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"baseline.jpg", baseline, true},
      {"progressive.jpg", progressive, true},
      {"no-ac-table.jpg", soi + dqt + frame('\xc0') + dht(table(0x00)) + scan(0, 0, 0, 63) + eoi, false},
      {"other-dc-table.jpg", soi + dqt + frame('\xc0') + dht(table(0x00) + table(0x10)) + scan(2, 0, 0, 63) + eoi,
       false},
      {"ac-table-too-late.jpg",
       soi + dqt + frame('\xc2') + dht(table(0x00)) + scan(0, 1, 0, 0) + scan(0, 1, 1, 63) + dht(table(0x11)) + eoi,
       false},
  };
  for (const Case& c : cases) {
    expect_width_or_refusal(ordano::encode_for_model(c.name, c.bytes), c.name, c.decodes ? 8 : 0,
                            "the image's Huffman tables are damaged");
  }
}

// The system's JPEG decoder writes a component's pixels only while it decodes
// a scan of it (a progressive JPEG: clears its coefficients only in a first
// DC scan), and a file that reaches its end marker without one decoded into
// pixels of leftover heap memory, which would go to the model. A JPEG with a
// component that no such scan covers is refused; complete ones decode.
TEST(ImageLoading, JpegComponentsWithoutAScanAreRefused) {
  using namespace jpeg;
  const std::string tables = dht(table(0x00) + table(0x01) + table(0x10) + table(0x11));
  // An 8x8 frame of `components` components (ids 1, 2, 3), no subsampling.
  const auto frame = [&](char sof, int components) {
    std::string out = std::string("\xff", 1) + sof + u16(8 + 3 * components) + '\x08' + u16(8) + u16(8) +
                      static_cast<char>(components);
    for (int id = 1; id <= components; ++id) out += std::string{static_cast<char>(id), '\x11', '\0'};
    return out;
  };
  // A scan of the components `ids` (tables 0), coefficients ss to se,
  // successive approximation `ah_al`, and two bytes of entropy data.
  const auto scan = [&](const std::vector<int>& ids, int ss, int se, int ah_al) {
    std::string out = "\xff\xda" + u16(6 + 2 * ids.size()) + static_cast<char>(ids.size());
    for (const int id : ids) out += std::string{static_cast<char>(id), '\0'};
    return out + static_cast<char>(ss) + static_cast<char>(se) + static_cast<char>(ah_al) + std::string(2, '\0');
  };
  const std::string head = soi + dqt + tables;
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"colour.jpg", head + frame('\xc0', 3) + scan({1, 2, 3}, 0, 63, 0) + eoi, true},
      {"one-scan-each.jpg", head + frame('\xc0', 3) + scan({1}, 0, 63, 0) + scan({2, 3}, 0, 63, 0) + eoi, true},
      {"progressive.jpg", head + frame('\xc2', 1) + scan({1}, 0, 0, 0) + scan({1}, 1, 63, 0) + eoi, true},
      {"no-scan.jpg", head + frame('\xc0', 1) + eoi, false},
      {"one-missing.jpg", head + frame('\xc0', 3) + scan({1, 2}, 0, 63, 0) + eoi, false},
      {"progressive-no-scan.jpg", head + frame('\xc2', 1) + eoi, false},
      {"progressive-ac-only.jpg", head + frame('\xc2', 1) + scan({1}, 1, 63, 0) + eoi, false},
      {"progressive-refinement-only.jpg", head + frame('\xc2', 1) + scan({1}, 0, 0, 0x10) + eoi, false},
  };
  for (const Case& c : cases) {
    expect_width_or_refusal(ordano::encode_for_model(c.name, c.bytes), c.name, c.decodes ? 8 : 0,
                            "the image data is shorter than the image's size");
  }
}

// The system's Radiance (.hdr) decoder reads a run-length count of 0,
// which is also what it reads past the end of the data, as a run that never
// ends, and loops for ever: a truncated or damaged file would hang the loader
// (and with it every image load waiting for the cache). Such data is refused;
// complete files decode as before.
TEST(ImageLoading, HdrRunLengthDataThatNeverEndsIsRefused) {
  // 8 x 2 pixels; each scanline: 2 2, the width, then per channel one run of
  // 8 equal values (0x80 + 8, value).
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
  std::string scanline = std::string("\x02\x02\x00\x08", 4);
  for (int channel = 0; channel < 4; ++channel) scanline += std::string("\x88\x80", 2);
  const std::string complete = header + scanline + scanline;
  std::string zero_count = complete;
  zero_count[header.size() + scanline.size() + 4] = '\0';
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"complete.hdr", complete, true},
      {"truncated.hdr", complete.substr(0, complete.size() - 3), false},
      {"cut-after-header.hdr", header + scanline.substr(0, 4), false},
      {"zero-count.hdr", zero_count, false},
  };
  for (const Case& c : cases) {
    // On a thread of its own, so that a decoder that never returns fails
    // the test instead of hanging it.
    auto done = std::make_shared<std::promise<ordano::ImageLoadResult>>();
    std::future<ordano::ImageLoadResult> result = done->get_future();
    std::thread([done, bytes = c.bytes, name = std::string(c.name)] {
      done->set_value(ordano::encode_for_model(name, bytes));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.name << " never returned";
    expect_width_or_refusal(result.get(), c.name, c.decodes ? 8 : 0, "the image's run-length data is damaged");
  }
}

// The system's Radiance decoder reads flat (not run-length) pixel data
// without checking that it is there: a header alone, a few dozen bytes,
// claiming millions of pixels made it allocate them all and return an image
// of whatever memory held. Flat data shorter than the image's size is
// refused, also where the decoder falls back to flat data after a first
// scanline that is not run-length coded; complete files decode as before.
TEST(ImageLoading, HdrFlatDataShorterThanTheImageIsRefused) {
  const auto header = [](int width, int height) {
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
  };
  const auto pixels = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += std::string("\x80\x40\x20\x81", 4);
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width;  // 0: refused
  };
  const Case cases[] = {
      // Narrower than 8 pixels: stored flat.
      {"flat.hdr", header(4, 3) + pixels(12), 4},
      {"flat-short.hdr", header(4, 3) + pixels(11), 0},
      {"header-only.hdr", header(7, 7'000'000), 0},
      // Wide enough for run-length data, but the first scanline is flat
      // pixels: the decoder reads the whole image flat from there.
      {"fallback.hdr", header(8, 2) + pixels(16), 8},
      {"fallback-short.hdr", header(8, 2) + pixels(15), 0},
  };
  for (const Case& c : cases) {
    expect_width_or_refusal(ordano::encode_for_model(c.name, c.bytes), c.name, c.width,
                            "the image data is shorter than the image's size");
  }
}

// The system's decoder reads the pixels of an uncompressed TGA and of a
// binary PGM or PPM in one piece and, when the file ends before them, keeps
// going with the buffer it allocated for them as it was: the image sent to
// the model would be whatever the process's memory held there. Such files are
// refused; complete ones decode as before.
TEST(ImageLoading, TgaAndPnmPixelsShorterThanTheImageAreRefused) {
  const auto tga = [](int type, int bits, std::size_t data_bytes) {
    // No ID, no colour map, 4 x 3 pixels.
    std::string out{'\0', '\0', static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0,
                    3,    0,    static_cast<char>(bits), 0};
    return out + std::string(data_bytes, '\x7f');
  };
  const auto pnm = [](const std::string& header, std::size_t data_bytes) {
    return header + std::string(data_bytes, '\x7f');
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"rgb.tga", tga(2, 24, 36), true},
      {"rgb-short.tga", tga(2, 24, 35), false},
      {"grey-header-only.tga", tga(3, 8, 0), false},
      {"rgba-short.tga", tga(2, 32, 47), false},
      // Run-length and 16-bit pixels are read a value at a time (0 past the end).
      {"rle-short.tga", tga(10, 24, 4), true},
      {"rgb.ppm", pnm("P6\n4 3\n255\n", 36), true},
      {"commented.pgm", pnm("P5 # size\n4\t3 255 ", 12), true},
      {"rgb-short.ppm", pnm("P6\n4 3\n255\n", 35), false},
      {"wide-short.pgm", pnm("P5\n4 3\n65535\n", 23), false},
      {"wide.pgm", pnm("P5\n4 3\n65535\n", 24), true},
  };
  for (const Case& c : cases) {
    expect_width_or_refusal(ordano::encode_for_model(c.name, c.bytes), c.name, c.decodes ? 4 : 0,
                            "the image data is shorter than the image's size");
  }
}

TEST(ImageLoading, TheCacheIsKeyedByContent) {
  const test_support::TempFolder dir;
  ordano::ImageCache cache(32);
  const std::string bytes = image_test::gif(40, 30);
  const auto first = dir.file("a.gif", bytes);
  const auto copy = dir.file("b.gif", bytes);
  const auto image = loaded(first, cache);
  EXPECT_EQ(loaded(copy, cache), image);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains(ordano::sha1_digest(bytes)));
  // A changed file is a new entry.
  dir.file("a.gif", image_test::gif(41, 30));
  EXPECT_EQ(loaded(first, cache).width, 41u);
  EXPECT_EQ(cache.size(), 2u);
  // 32 entries at most: the 33rd distinct image pushes out the least
  // recently used one.
  ordano::ImageCache small(32);
  std::vector<std::string> images;
  for (int i = 0; i < 33; ++i) {
    images.push_back(image_test::gif(static_cast<std::uint16_t>(5 + i), 5));
    loaded(dir.file("img" + std::to_string(i) + ".gif", images.back()), small);
  }
  EXPECT_EQ(small.size(), 32u);
  EXPECT_FALSE(small.contains(ordano::sha1_digest(images[0])));
  EXPECT_TRUE(small.contains(ordano::sha1_digest(images[1])));
  EXPECT_TRUE(small.contains(ordano::sha1_digest(images[32])));
}

TEST(LruCache, ComputesOncePerKeyAndDropsTheLeastRecentlyUsed) {
  ordano::BlockingLruCache<int, std::string> cache(2);
  int computed = 0;
  const auto value = [&](int key) {
    return cache.get_or_try_insert_with(key, [&]() -> std::variant<std::string, int> {
      ++computed;
      return std::to_string(key);
    });
  };
  EXPECT_EQ(std::get<0>(value(1)), "1");
  EXPECT_EQ(std::get<0>(value(1)), "1");
  EXPECT_EQ(computed, 1);
  value(2);
  value(1);  // 2 is now the least recently used
  value(3);
  EXPECT_TRUE(cache.contains(1));
  EXPECT_FALSE(cache.contains(2));
  // A failure stores nothing and is computed again next time.
  const auto failing = [&] { return cache.get_or_try_insert_with(9, []() -> std::variant<std::string, int> { return 7; }); };
  EXPECT_EQ(std::get<1>(failing()), 7);
  EXPECT_FALSE(cache.contains(9));
  EXPECT_THROW((ordano::BlockingLruCache<int, int>(0)), std::invalid_argument);
}

TEST(LruCache, ConcurrentMissesOfOneKeyComputeOnce) {
  ordano::BlockingLruCache<int, int> cache(4);
  std::atomic<int> computed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        const auto got = cache.get_or_try_insert_with(i % 3, [&]() -> std::variant<int, std::string> {
          ++computed;
          return i % 3;
        });
        EXPECT_EQ(std::get<0>(got), i % 3);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(computed.load(), 3);
}

TEST(EncodedImage, DataUrlAndDigest) {
  EXPECT_EQ((EncodedImage{"image/png", "x"}.into_data_url()), "data:image/png;base64,eA==");
  EXPECT_EQ(ordano::sha1_hex(ordano::sha1_digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ordano::fitted_size(2049, 768), (std::pair<std::uint32_t, std::uint32_t>{2048, 768}));
  EXPECT_EQ(ordano::fitted_size(100000, 1), (std::pair<std::uint32_t, std::uint32_t>{2048, 1}));
}

}  // namespace
