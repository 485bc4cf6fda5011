/*
 * Turns protocol headers into bytes and back, and cuts a received byte stream into whole frames.
 * Outgoing data goes from for_body() through write(), which encode_frame() uses to put header and
 * body in one buffer. Incoming data collects in FrameReader, whose next() runs parse() on the
 * unread part and advances only past a complete frame. start_ marks where the unread bytes begin,
 * so taking a frame need not move the rest.
 */
#include "futu_opend/frame.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace futu_opend {

namespace {

constexpr std::uint16_t kMagic = 0x5446;

// Shifts rather than a memory copy give the same bytes on any host and need no alignment: 0x0BB9
// is written as B9 0B 00 00.
void put_u32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t get_u32(const std::uint8_t* in) {
  // Each byte is widened before its shift; otherwise it would promote to signed int, and a top
  // byte of 0x80 or more would reach the sign bit.
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

std::array<std::uint8_t, 20> sha1_of(std::string_view body) {
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  // EVP_Digest fails only on allocation failure inside OpenSSL; the digest
  // then stays zero, which no reader checks anyway.
  EVP_Digest(body.data(), body.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

FrameHeader FrameHeader::for_body(std::uint32_t proto_id, std::uint32_t serial, std::string_view body) {
  FrameHeader header;
  header.proto_id = proto_id;
  header.serial = serial;
  header.body_len = static_cast<std::uint32_t>(body.size());
  header.body_sha1 = sha1_of(body);
  return header;
}

void FrameHeader::write(std::uint8_t* out) const {
  out[0] = 0x46;
  out[1] = 0x54;
  put_u32(out + 2, proto_id);
  out[6] = proto_fmt;
  out[7] = proto_ver;
  put_u32(out + 8, serial);
  put_u32(out + 12, body_len);
  std::memcpy(out + 16, body_sha1.data(), body_sha1.size());
  std::memset(out + 36, 0, 8);
}

void FrameHeader::encode_to(std::string& out) const {
  const std::size_t at = out.size();
  if (out.capacity() - at < kFrameHeaderSize) out.reserve(at + kFrameHeaderSize);
  out.resize(at + kFrameHeaderSize);
  // The address is taken after resize(), which may move the buffer.
  write(reinterpret_cast<std::uint8_t*>(out.data() + at));
}

Result<FrameHeader> FrameHeader::parse(std::span<const std::uint8_t> in) {
  if (in.size() < kFrameHeaderSize) return Error::incomplete();
  const std::uint16_t magic = static_cast<std::uint16_t>(in[0] | in[1] << 8);
  if (magic != kMagic) {
    char text[64];
    std::snprintf(text, sizeof text, "header_flag mismatch: expected 0x%04x, got 0x%04x", kMagic, magic);
    return Error::invalid_header(text);
  }
  for (std::size_t i = 36; i < kFrameHeaderSize; ++i) {
    if (in[i] != 0) return Error::invalid_header("reserved bytes not zero");
  }
  FrameHeader header;
  header.proto_id = get_u32(in.data() + 2);
  header.proto_fmt = in[6];
  header.proto_ver = in[7];
  header.serial = get_u32(in.data() + 8);
  header.body_len = get_u32(in.data() + 12);
  std::memcpy(header.body_sha1.data(), in.data() + 16, header.body_sha1.size());
  // Checked here so that next() never reserves room for a larger body; a body_len of exactly
  // kMaxBodyLen passes.
  if (header.body_len > kMaxBodyLen) {
    return Error::invalid_header("body_len " + std::to_string(header.body_len) + " exceeds the limit of " +
                                 std::to_string(kMaxBodyLen) + " bytes");
  }
  return header;
}

Result<FrameHeader> FrameHeader::decode_from(std::string& in) {
  auto header = parse(std::span(bytes_of(in), in.size()));
  // Erases the header only, so the body now stands at the front of the string.
  if (header) in.erase(0, kFrameHeaderSize);
  return header;
}

std::string encode_frame(std::uint32_t proto_id, std::uint32_t serial, std::string_view body) {
  std::string frame;
  frame.reserve(kFrameHeaderSize + body.size());
  FrameHeader::for_body(proto_id, serial, body).encode_to(frame);
  frame.append(body);
  return frame;
}

FrameReader::FrameReader(std::size_t initial_capacity) { data_.reserve(initial_capacity); }

void FrameReader::append(std::span<const std::uint8_t> bytes) {
  append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void FrameReader::append(std::string_view bytes) {
  // Consumed bytes are dropped from the front once they are the larger part
  // of the buffer, so a long stream of small frames moves each byte about
  // once.
  if (start_ > 0 && start_ >= data_.size() - start_) {
    // With 100 bytes held and start_ at 60, the 40 unread bytes move to the front; with start_ at
    // 40 nothing moves yet.
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(bytes);
}

Result<std::optional<RawFrame>> FrameReader::next() {
  // A bad header leaves no known frame boundary, so the first error is repeated on every later
  // call, whatever is appended.
  if (failed_) return *failed_;
  const std::size_t available = data_.size() - start_;
  if (available < kFrameHeaderSize) return std::optional<RawFrame>();
  auto header = FrameHeader::parse(std::span(bytes_of(data_) + start_, available));
  if (!header) {
    failed_ = header.error();
    return *failed_;
  }
  const std::size_t whole = kFrameHeaderSize + header->body_len;
  // start_ stays on the header while the body is incomplete, so the next call parses the same
  // header again.
  if (available < whole) {
    // Room for the rest of this frame in one go.
    if (data_.capacity() < start_ + whole) {
      // For a 1000-byte body whole is 1044; with start_ at 100, a capacity below 1144 brings the
      // unread bytes to the front before room is reserved, so consumed bytes take up none of it.
      data_.erase(0, start_);
      start_ = 0;
      data_.reserve(whole);
    }
    return std::optional<RawFrame>();
  }
  RawFrame frame;
  frame.header = *header;
  // The body is copied out, so the frame stays valid when later appends move or erase data_.
  frame.body_bytes = std::make_shared<const std::string>(data_, start_ + kFrameHeaderSize, header->body_len);
  start_ += whole;
  // Nothing unread is left, so the buffer restarts at 0 without moving a byte.
  if (start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  return std::optional<RawFrame>(std::move(frame));
}

}  // namespace futu_opend
