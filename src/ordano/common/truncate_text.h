#pragma once
// Shortening text for the model under a budget: in bytes, or in tokens
// counted as 4 bytes each (a text of n bytes is (n + 3) / 4 tokens; a token
// limit of 2^62 or more means no limit).
//
//   truncate_with_byte_estimate: the text itself when it fits the byte
//   budget; otherwise the characters that end within the first half of the
//   budget, the marker, and the characters that start within the last
//   budget - budget / 2 bytes. The marker is "…N chars truncated…" (N the
//   removed characters, bytes mode) or "…N tokens truncated…" (N the token
//   estimate of the text's bytes over the budget, tokens mode). A budget of
//   0 gives the marker alone, counting the whole text. Cuts fall on
//   character boundaries only.
//   truncate_text: the same; in tokens mode a text within the budget (or
//   under no limit) comes back unchanged.
//   formatted_truncate_text: the text unchanged when it fits, else
//   "Total output lines: L\n\n" (L its line count) and truncate_text of it.
//
// Texts are UTF-8 (as decoded output is); nothing here fails.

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
  // Whether the policy cuts nothing (a token limit of 2^62 or more).
  bool unlimited() const noexcept;
  // The budget in bytes (saturating; the largest value when unlimited).
  std::uint64_t byte_budget() const noexcept;

  bool operator==(const TruncationPolicy&) const = default;
};

inline constexpr std::uint64_t kBytesPerToken = 4;
inline constexpr std::uint64_t kUnlimitedTokens = std::uint64_t{1} << 62;

// (bytes + 3) / 4, the addition saturating.
std::uint64_t approx_token_count(std::uint64_t bytes) noexcept;

// Lines as a reader counts them: a final line feed ends the last line
// rather than starting an empty one; "" has none.
std::size_t count_lines(std::string_view text) noexcept;

std::string truncate_with_byte_estimate(std::string_view text, TruncationPolicy policy);
std::string truncate_text(std::string_view text, TruncationPolicy policy);
std::string formatted_truncate_text(std::string_view text, TruncationPolicy policy);

}  // namespace ordano
