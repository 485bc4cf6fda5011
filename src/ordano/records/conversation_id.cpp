#include "ordano/records/conversation_id.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include <sodium.h>

#include "common/fnv1a.h"

namespace ordano {
namespace {

constexpr int kCounterBits = 42;  // 12 bits in place of rand_a, 30 at the top of rand_b
constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << kCounterBits;

// RFC 9562 section 6.2, method 1: a fresh millisecond seeds the counter
// with random bits, its top bit clear so that the increments of one
// millisecond have room; a repeated (or earlier) millisecond increments it;
// a counter that runs over moves the time on by one millisecond.
class Generator {
 public:
  Generator() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  }

  std::array<std::uint8_t, 16> next() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto wall = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    std::uint32_t tail = 0;
    std::lock_guard lock(mutex_);
    if (wall > millis_) {
      millis_ = wall;
      counter_ = random_seed();
    } else if (++counter_ == kCounterLimit) {
      ++millis_;
      counter_ = random_seed();
    }
    randombytes_buf(&tail, sizeof tail);
    std::array<std::uint8_t, 16> out{};
    const std::uint64_t ms = millis_ & ((std::uint64_t{1} << 48) - 1);
    for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    const std::uint64_t high = counter_ >> 30;         // 12 bits
    const std::uint64_t low = counter_ & 0x3fffffffu;  // 30 bits
    out[6] = static_cast<std::uint8_t>(0x70 | (high >> 8));
    out[7] = static_cast<std::uint8_t>(high);
    out[8] = static_cast<std::uint8_t>(0x80 | (low >> 24));
    out[9] = static_cast<std::uint8_t>(low >> 16);
    out[10] = static_cast<std::uint8_t>(low >> 8);
    out[11] = static_cast<std::uint8_t>(low);
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(tail >> (24 - 8 * i));
    return out;
  }

 private:
  static std::uint64_t random_seed() {
    std::uint64_t seed = 0;
    randombytes_buf(&seed, sizeof seed);
    return seed & ((kCounterLimit >> 1) - 1);
  }

  std::mutex mutex_;
  std::uint64_t millis_ = 0;
  std::uint64_t counter_ = 0;
};

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void fail_parse(std::string message) { throw std::invalid_argument(std::move(message)); }

std::string shown(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7f) return std::string("`") + c + "`";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 0xf];
}

// 32 digits, or the hyphenated form when `hyphens`; `offset` is where
// `text` stands in what was given, for the messages.
std::array<std::uint8_t, 16> parse_digits(std::string_view text, bool hyphens, std::size_t offset) {
  std::array<std::uint8_t, 16> out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') {
        fail_parse("invalid UUID: expected `-` at position " + std::to_string(offset + i) + ", found " + shown(c));
      }
      continue;
    }
    const int value = hex_value(c);
    if (value < 0) {
      fail_parse("invalid UUID: expected a hexadecimal digit at position " + std::to_string(offset + i) + ", found " +
           shown(c));
    }
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return out;
}

}  // namespace

ConversationId ConversationId::new_id() {
  static Generator generator;
  return ConversationId(generator.next());
}

ConversationId ConversationId::from_string(std::string_view text) {
  switch (text.size()) {
    case 32: return ConversationId(parse_digits(text, false, 0));
    case 36: return ConversationId(parse_digits(text, true, 0));
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        fail_parse("invalid UUID: a 38-character UUID is the hyphenated form in braces");
      }
      return ConversationId(parse_digits(text.substr(1, 36), true, 1));
    case 45:
      if (!text.starts_with("urn:uuid:")) fail_parse("invalid UUID: a 45-character UUID begins with `urn:uuid:`");
      return ConversationId(parse_digits(text.substr(9), true, 9));
    default:
      fail_parse("invalid UUID length: expected 32, 36, 38 or 45 characters, found " + std::to_string(text.size()));
  }
}

std::string ConversationId::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xf]);
  }
  return out;
}

std::uint64_t ConversationId::unix_millis() const noexcept {
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | bytes_[i];
  return ms;
}

}  // namespace ordano

std::size_t std::hash<ordano::ConversationId>::operator()(const ordano::ConversationId& id) const noexcept {
  return static_cast<std::size_t>(
      quenlor::fnv1a64(std::string_view(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size())));
}
