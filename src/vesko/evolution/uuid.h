#pragma once
// Uuid: the id of a program and of an experience record, 16 bytes. Its text
// is the 36-character lower-case hyphenated form in every written form; it
// reads from that form in either case. Any other text fails the read with
// "invalid UUID: " and what is wrong. A default-constructed id is the nil
// UUID. Fresh ids come from the run's generator (EvolutionRng::new_uuid), so
// that a run repeats for the same seed.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vesko::evolution {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  Uuid() = default;
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Throws std::invalid_argument saying what is wrong with the text.
  static Uuid from_string(std::string_view text);

  std::string to_string() const;
  const Bytes& bytes() const noexcept { return bytes_; }

  // Byte-wise: the 16 bytes as one unsigned big-endian number.
  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

  // The record codec's wire form: the text.
  using wire_type = std::string;
  std::string to_wire() const { return to_string(); }
  static Uuid from_wire(std::string&& text) { return from_string(text); }

 private:
  Bytes bytes_{};
};

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

}  // namespace vesko::evolution
