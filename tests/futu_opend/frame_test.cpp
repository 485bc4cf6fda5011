// Frame headers: the byte layout, what a received header may hold, and the
// reader that cuts frames off a byte stream.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>

#include "futu_opend/frame.h"

namespace {

using futu_opend::ErrorKind;
using futu_opend::FrameHeader;
using futu_opend::FrameReader;

// Takes ints, so a byte such as 0xE9 can sit in the braces without a narrowing error where char is
// signed; the cast then keeps its low eight bits.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Leaves body_sha1 unset, which decoding accepts. Callers patch the 44-byte result by offset to
// build headers that differ from a good one in a single respect.
std::string valid_header(std::uint32_t body_len = 0) {
  FrameHeader header;
  header.proto_id = 3001;
  header.serial = 7;
  header.body_len = body_len;
  std::string out;
  header.encode_to(out);
  return out;
}

TEST(FrameHeader, EncodesTheDocumentedLayout) {
  const std::string body = "0123456789";
  std::string out = "x";  // appends after what is there
  FrameHeader::for_body(1001, 1, body).encode_to(out);
  ASSERT_EQ(out.size(), 1 + 44u);
  const std::string header = out.substr(1);
  // Multi-byte fields are little-endian. Bytes 0-1 are the magic "FT", 2-5 hold proto_id 1001 =
  // 0x3E9 as E9 03 00 00, 6 and 7 are format and version, 8-11 the serial, and 12-15 the body
  // length 10 = 0x0A.
  EXPECT_EQ(header.substr(0, 16), bytes({0x46, 0x54, 0xE9, 0x03, 0, 0, 0, 0, 1, 0, 0, 0, 0x0A, 0, 0, 0}));
  unsigned char digest[20];
  SHA1(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  // The digest fills bytes 16 to 35 and the eight reserved zeros fill 36 to 43, which completes
  // the 44.
  EXPECT_EQ(header.substr(16, 20), std::string(reinterpret_cast<const char*>(digest), 20));
  EXPECT_EQ(header.substr(36), std::string(8, '\0'));
}

TEST(FrameHeader, EmptyBodyGetsTheDigestOfNothing) {
  const std::string frame = futu_opend::encode_frame(1004, 3, "");
  ASSERT_EQ(frame.size(), 44u);
  unsigned char digest[20];
  SHA1(nullptr, 0, digest);
  EXPECT_EQ(frame.substr(16, 20), std::string(reinterpret_cast<const char*>(digest), 20));
  EXPECT_EQ(FrameHeader::for_body(1004, 3, "").body_len, 0u);
}

TEST(FrameHeader, DecodeConsumesExactlyTheHeader) {
  std::string in = valid_header() + "rest";
  auto header = FrameHeader::decode_from(in);
  ASSERT_TRUE(header) << header.error().display();
  EXPECT_EQ(header->proto_id, 3001u);
  EXPECT_EQ(header->serial, 7u);
  EXPECT_EQ(in, "rest");
}

TEST(FrameHeader, RefusedHeadersLeaveTheInputAlone) {
  struct Case {
    const char* name;
    std::string input;
    ErrorKind kind;
    std::string display;
  };
  std::string reserved = valid_header();
  // Index 43 is the last of the reserved bytes, so a check that stops one byte early would let
  // this header through.
  reserved[43] = 1;
  std::string too_long = valid_header();
  // The length sits at offset 12, lowest byte first: 01 00 00 04 is 0x04000001, one more than 64
  // MiB.
  too_long.replace(12, 4, bytes({0x01, 0x00, 0x00, 0x04}));  // 67108865
  std::string at_limit = valid_header();
  at_limit.replace(12, 4, bytes({0x00, 0x00, 0x00, 0x04}));  // 67108864
  // The magic is reported as a little-endian number: "GE" is 47 45 and reads as 0x4547, just as
  // "FT" reads as 0x5446.
  const Case cases[] = {
      {"43 bytes", valid_header().substr(0, 43), ErrorKind::Incomplete, "Frame incomplete"},
      {"wrong magic", "GE" + valid_header().substr(2), ErrorKind::InvalidHeader,
       "Invalid frame header: header_flag mismatch: expected 0x5446, got 0x4547"},
      {"zero magic", std::string(2, '\0') + valid_header().substr(2), ErrorKind::InvalidHeader,
       "Invalid frame header: header_flag mismatch: expected 0x5446, got 0x0000"},
      {"last reserved byte", reserved, ErrorKind::InvalidHeader, "Invalid frame header: reserved bytes not zero"},
      {"body above 64 MiB", too_long, ErrorKind::InvalidHeader,
       "Invalid frame header: body_len 67108865 exceeds the limit of 67108864 bytes"},
  };
  for (const Case& c : cases) {
    std::string in = c.input;
    auto header = FrameHeader::decode_from(in);
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error().kind(), c.kind) << c.name;
    EXPECT_EQ(header.error().display(), c.display) << c.name;
    // A refusal must consume nothing. After Incomplete the caller can then append more bytes and
    // decode the same header from its start.
    EXPECT_EQ(in, c.input) << c.name;
  }
  // Only the header is in the input, so the length is judged by its value and not by how many body
  // bytes have arrived.
  std::string in = at_limit;
  EXPECT_TRUE(FrameHeader::decode_from(in)) << "a body of exactly 64 MiB is allowed";
}

TEST(FrameHeader, FormatVersionAndDigestAreNotChecked) {
  std::string in = futu_opend::encode_frame(2208, 0, "abc").substr(0, 44);
  in[6] = 1;                  // proto_fmt
  in[7] = 7;                  // proto_ver
  // Byte 20 is index 4 of the digest, which starts at 16. The XOR is sure to change it, and the
  // copy below is needed because a successful decode removes the header from the input.
  in[20] ^= 0x55;             // digest
  const std::string copy = in;
  auto header = FrameHeader::decode_from(in);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->proto_fmt, 1);
  EXPECT_EQ(header->proto_ver, 7);
  EXPECT_EQ(static_cast<char>(header->body_sha1[4]), copy[20]);
}

TEST(FrameReader, CutsFramesWhateverTheReadsAre) {
  const std::string stream = futu_opend::encode_frame(1, 1, "first") + futu_opend::encode_frame(2, 2, "") +
                             futu_opend::encode_frame(3, 3, std::string(70000, 'z'));
  // The stream is 70137 bytes long. Single bytes stop at every possible split, 7 falls out of step
  // with the 44-byte headers, 8192 spreads the last body over several reads, and the full size
  // delivers all three frames at once.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, stream.size()}) {
    FrameReader reader;
    std::vector<futu_opend::RawFrame> frames;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.append(std::string_view(stream).substr(at, chunk));
      // One append may complete several frames, so the reader is drained each time. next() has two
      // layers: the outer one tells of a failed stream, and an empty inner one means more bytes
      // are needed.
      for (;;) {
        auto next = reader.next();
        ASSERT_TRUE(next);
        if (!*next) break;
        frames.push_back(std::move(**next));
      }
    }
    ASSERT_EQ(frames.size(), 3u) << "chunk " << chunk;
    EXPECT_EQ(frames[0].body(), "first");
    EXPECT_EQ(frames[1].body(), "") << "a zero-length body is a frame too";
    EXPECT_EQ(frames[2].header.proto_id, 3u);
    EXPECT_EQ(frames[2].body().size(), 70000u);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(FrameReader, StaysFailedAfterABadHeader) {
  FrameReader reader;
  // A good frame follows the bad header. The second next() must fail as well and not skip ahead to
  // that frame.
  reader.append("GE" + valid_header().substr(2) + futu_opend::encode_frame(1, 1, ""));
  auto first = reader.next();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "header_flag mismatch: expected 0x5446, got 0x4547");
  EXPECT_FALSE(reader.next()) << "the stream cannot be resynchronised";
}

}  // namespace
