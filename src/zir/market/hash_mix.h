#pragma once
// Hash combining for the market-data keys. Values are never stored or sent,
// so only in-process consistency with equality matters.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zir::market_detail {

class HashMix {
 public:
  void add(std::uint64_t value) noexcept {
    state_ ^= value + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2);
    state_ = mix(state_);
  }
  // The text, then a terminator, so that adjacent texts cannot run together.
  void add_text(std::string_view text) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
    add(h);
    add(0xffULL);
  }
  std::size_t value() const noexcept { return static_cast<std::size_t>(state_); }

 private:
  static std::uint64_t mix(std::uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
  }
  std::uint64_t state_ = 0;
};

}  // namespace zir::market_detail
