#pragma once
// ConversationId: the id of one agent conversation for its whole life, a
// UUID (RFC 9562) held as 16 bytes. Its text is always the 36-character
// lower-case hyphenated form, in every written form and for display; it
// reads from that form in either case, from 32 digits without hyphens, from
// the 36-character form in braces and from "urn:uuid:" (lower case)
// followed by it. Any other text fails the read with the parse error's
// message.
//
// new_id() makes a version 7 id: the first 48 bits the Unix time in
// milliseconds, then RFC 9562's monotonic counter (42 bits, method 1) and
// random bits from libsodium. One process-wide generator behind a lock
// serves every thread, so the ids one process makes increase strictly in
// the order they were made, as bytes and as text, also within one
// millisecond and when the clock steps back.
//
// A default-constructed id is the nil UUID (all zero), never a fresh one.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ordano {

class ConversationId {
 public:
  ConversationId() = default;
  explicit ConversationId(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static ConversationId new_id();
  // Throws std::invalid_argument saying what is wrong with the text.
  static ConversationId from_string(std::string_view text);

  std::string to_string() const;
  const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
  // The 48-bit millisecond time of a version 7 id.
  std::uint64_t unix_millis() const noexcept;

  friend bool operator==(const ConversationId&, const ConversationId&) = default;
  friend auto operator<=>(const ConversationId&, const ConversationId&) = default;

  // The record codec's wire form: the text.
  using wire_type = std::string;
  std::string to_wire() const { return to_string(); }
  static ConversationId from_wire(std::string&& text) { return from_string(text); }

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ordano

template <>
struct std::hash<ordano::ConversationId> {
  std::size_t operator()(const ordano::ConversationId& id) const noexcept;
};
