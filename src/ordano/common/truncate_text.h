#pragma once
// Shortening text for the model under a budget: in bytes, or in tokens
// counted as 4 bytes each.
//
//   truncate_text: the text itself when it fits; otherwise its longest head
//   of at most half the budget and its longest tail of the rest (both cut at
//   character boundaries) around the marker "…N tokens truncated…" (N the
//   removed bytes ÷ 4, rounded up) or "…N chars truncated…" (N the removed
//   characters); a budget of 0 gives the marker alone.
//   formatted_truncate_text: the same, with "Total output lines: L\n\n" (L
//   the text's line count) in front when anything was cut.
//
// Texts are UTF-8 (as decoded output is); never fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ordano {

struct TruncationPolicy {
  enum class Mode { Bytes, Tokens };
  Mode mode = Mode::Tokens;
  std::uint64_t limit = 0;

  static TruncationPolicy bytes(std::uint64_t n) { return {Mode::Bytes, n}; }
  static TruncationPolicy tokens(std::uint64_t n) { return {Mode::Tokens, n}; }
  // The budget in bytes (saturating).
  std::uint64_t byte_budget() const noexcept;
};

inline constexpr std::uint64_t kBytesPerToken = 4;

// Lines as a reader counts them: a final line feed ends the last line
// rather than starting an empty one; "" has none.
std::size_t count_lines(std::string_view text) noexcept;

std::string truncate_text(std::string_view text, TruncationPolicy policy);
std::string formatted_truncate_text(std::string_view text, TruncationPolicy policy);

}  // namespace ordano
