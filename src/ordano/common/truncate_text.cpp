/*
 * Cuts the middle out of a text that exceeds its budget and puts a marker with the removed amount
 * in its place. Both modes are first turned into a byte budget, which sets the size of the head
 * and the tail; the mode then decides how the marker counts. formatted_truncate_text builds on
 * truncate_text, which hands any text it does not return itself to truncate_with_byte_estimate.
 * The marker and the line-count heading come on top of the budget, so a result can be longer than
 * it.
 */
#include "ordano/common/truncate_text.h"

#include <algorithm>
#include <limits>

namespace ordano {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Both ends of the text count as boundaries, which also keeps the index below in range.
bool is_boundary(std::string_view text, std::size_t at) noexcept {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Characters are counted by their lead bytes: every byte but a
// continuation byte (10xxxxxx) starts one.
std::size_t count_chars(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string marker(TruncationPolicy policy, std::uint64_t count) {
  std::string out = "…";
  out += std::to_string(count);
  out += policy.mode == TruncationPolicy::Mode::Tokens ? " tokens truncated…" : " chars truncated…";
  return out;
}

}  // namespace

bool TruncationPolicy::unlimited() const noexcept { return mode == Mode::Tokens && limit >= kUnlimitedTokens; }

std::uint64_t TruncationPolicy::byte_budget() const noexcept {
  if (mode == Mode::Bytes) return limit;
  if (unlimited()) return kMaxU64;
  return limit * kBytesPerToken;  // below 2^64 since limit < 2^62
}

std::uint64_t approx_token_count(std::uint64_t bytes) noexcept {
  // Rounds up, so 5 bytes make 2 tokens. Within 3 of the largest value the sum would wrap to a
  // tiny count, so that value is used instead.
  return (bytes > kMaxU64 - 3 ? kMaxU64 : bytes + 3) / kBytesPerToken;
}

std::size_t count_lines(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

std::string truncate_with_byte_estimate(std::string_view text, TruncationPolicy policy) {
  if (text.empty()) return {};
  if (policy.unlimited()) return std::string(text);
  const std::uint64_t budget = policy.byte_budget();
  const bool tokens = policy.mode == TruncationPolicy::Mode::Tokens;
  if (budget == 0) return marker(policy, tokens ? approx_token_count(text.size()) : count_chars(text));
  if (text.size() <= budget) return std::string(text);

  // The head ends at the last boundary within the head budget (a character
  // across it is dropped whole); the tail starts at the first boundary at
  // or after its start.
  std::size_t head = static_cast<std::size_t>(budget / 2);
  while (head > 0 && !is_boundary(text, head)) --head;
  // An odd budget gives its extra byte to the tail: 5 splits into 2 and 3. The subtraction cannot
  // wrap, since the text is longer than the whole budget here.
  std::size_t tail_start = text.size() - static_cast<std::size_t>(budget - budget / 2);
  while (tail_start < text.size() && !is_boundary(text, tail_start)) ++tail_start;
  tail_start = std::max(tail_start, head);

  // Tokens mode counts from the byte excess, not from the actual gap: 100 bytes under a limit of
  // 10 tokens exceed 40 by 60, so 15 is shown. Bytes mode counts the characters in the gap,
  // including those dropped at the cuts. With 4 bytes for "aéééb", the head shrinks from 2 to 1,
  // the tail start moves from 6 to 7, and the marker says 3.
  const std::string mark =
      marker(policy, tokens ? approx_token_count(text.size() - budget)
                            : count_chars(text.substr(head, tail_start - head)));
  std::string out;
  out.reserve(head + mark.size() + (text.size() - tail_start));
  out.append(text.data(), head);
  out += mark;
  out.append(text.data() + tail_start, text.size() - tail_start);
  return out;
}

std::string truncate_text(std::string_view text, TruncationPolicy policy) {
  if (policy.mode == TruncationPolicy::Mode::Tokens) {
    if (text.empty()) return {};
    // A limit of 0 is kept out of this shortcut, so a non-empty text goes on to become the bare
    // marker.
    if (policy.unlimited() || (policy.limit > 0 && text.size() <= policy.byte_budget())) return std::string(text);
  }
  return truncate_with_byte_estimate(text, policy);
}

std::string formatted_truncate_text(std::string_view text, TruncationPolicy policy) {
  if (text.size() <= policy.byte_budget()) return std::string(text);
  std::string body = truncate_text(text, policy);
  std::string out = "Total output lines: ";
  // Lines are counted in the full text, so the heading still tells how much there was before the
  // cut.
  out += std::to_string(count_lines(text));
  out += "\n\n";
  out.reserve(out.size() + body.size());
  out += body;
  return out;
}

}  // namespace ordano
