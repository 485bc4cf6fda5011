#pragma once
// The frames of an OpenD connection: a 44-byte header, then a body of the
// length the header states (one protobuf message), nothing between frames.
//
// Header, every integer little-endian:
//   0  2  magic, the bytes 46 54 ("FT"; 0x5446 read as a number)
//   2  4  proto_id
//   6  1  proto_fmt (0: protobuf)
//   7  1  proto_ver (0)
//   8  4  serial
//   12 4  body_len
//   16 20 SHA-1 of the body
//   36 8  reserved, zero
//
// Errors (Error, error.h), checked in this order by decode_from / parse:
//   fewer than 44 bytes     Incomplete (the normal answer while data is due)
//   wrong magic             InvalidHeader "header_flag mismatch: expected 0x5446, got 0x4547"
//   reserved bytes set      InvalidHeader "reserved bytes not zero"
//   body_len over 64 MiB    InvalidHeader "body_len {n} exceeds the limit of 67108864 bytes"
// proto_fmt, proto_ver and the digest are not checked: a received frame is
// taken on its magic, reserved bytes and length alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "futu_opend/error.h"

namespace futu_opend {

inline constexpr std::size_t kFrameHeaderSize = 44;
// No body above this is accepted: one header must not make a reader buffer
// gigabytes on a peer's word.
inline constexpr std::uint32_t kMaxBodyLen = 64u << 20;

struct FrameHeader {
  std::uint32_t proto_id = 0;
  std::uint32_t serial = 0;
  std::uint32_t body_len = 0;
  std::array<std::uint8_t, 20> body_sha1{};
  std::uint8_t proto_fmt = 0;
  std::uint8_t proto_ver = 0;

  // The header of an outgoing body: its length and SHA-1, format and
  // version 0.
  static FrameHeader for_body(std::uint32_t proto_id, std::uint32_t serial, std::string_view body);

  // Appends the 44 header bytes. Never fails.
  void encode_to(std::string& out) const;
  // Writes the 44 header bytes at `out`.
  void write(std::uint8_t* out) const;

  // Parses the first 44 bytes of `in` and removes them; on an error `in`
  // is left as it was.
  static Result<FrameHeader> decode_from(std::string& in);
  // Parses the first 44 bytes of `in`, consuming nothing.
  static Result<FrameHeader> parse(std::span<const std::uint8_t> in);

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// An immutable body shared without copying by whoever holds the frame.
using SharedBody = std::shared_ptr<const std::string>;

struct RawFrame {
  FrameHeader header;
  SharedBody body_bytes;

  std::string_view body() const { return body_bytes ? std::string_view(*body_bytes) : std::string_view(); }
};

// A whole frame: header and body in one buffer, as one write sends it.
std::string encode_frame(std::uint32_t proto_id, std::uint32_t serial, std::string_view body);

// Cuts frames off a received byte stream: append what arrives, then take
// frames until next() says it needs more. After an InvalidHeader the reader
// stays failed (the stream cannot be resynchronised).
class FrameReader {
 public:
  // Room reserved at the start; the buffer grows as a frame needs.
  explicit FrameReader(std::size_t initial_capacity = 65536);

  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view bytes);

  // The next whole frame, nothing while more bytes are needed, or the
  // InvalidHeader error of the header that stops the stream.
  Result<std::optional<RawFrame>> next();

  // Bytes buffered and not yet cut into frames.
  std::size_t buffered() const noexcept { return data_.size() - start_; }

 private:
  std::string data_;
  std::size_t start_ = 0;
  std::optional<Error> failed_;
};

}  // namespace futu_opend
