#include "ordano/common/truncate_text.h"

#include <limits>

namespace ordano {
namespace {

bool is_boundary(std::string_view text, std::size_t at) noexcept {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::uint64_t TruncationPolicy::byte_budget() const noexcept {
  if (mode == Mode::Bytes) return limit;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  return limit > max / kBytesPerToken ? max : limit * kBytesPerToken;
}

std::size_t count_lines(std::string_view text) noexcept {
  if (text.empty()) return 0;
  std::size_t n = 0;
  for (const char c : text) n += c == '\n';
  return text.back() == '\n' ? n : n + 1;
}

std::string truncate_text(std::string_view text, TruncationPolicy policy) {
  const std::uint64_t budget = policy.byte_budget();
  if (text.size() <= budget) return std::string(text);
  const std::size_t head_budget = static_cast<std::size_t>(budget / 2);
  const std::size_t tail_budget = static_cast<std::size_t>(budget - budget / 2);
  std::size_t head = head_budget;
  while (head > 0 && !is_boundary(text, head)) --head;
  std::size_t tail_start = text.size() - tail_budget;
  while (tail_start < text.size() && !is_boundary(text, tail_start)) ++tail_start;
  if (tail_start < head) tail_start = head;
  const std::string_view removed = text.substr(head, tail_start - head);
  std::string marker = "…";
  if (policy.mode == TruncationPolicy::Mode::Tokens) {
    marker += std::to_string((removed.size() + kBytesPerToken - 1) / kBytesPerToken) + " tokens truncated…";
  } else {
    marker += std::to_string(count_chars(removed)) + " chars truncated…";
  }
  if (budget == 0) return marker;
  std::string out;
  out.reserve(head + marker.size() + (text.size() - tail_start));
  out.append(text.substr(0, head));
  out += marker;
  out.append(text.substr(tail_start));
  return out;
}

std::string formatted_truncate_text(std::string_view text, TruncationPolicy policy) {
  if (text.size() <= policy.byte_budget()) return std::string(text);
  return "Total output lines: " + std::to_string(count_lines(text)) + "\n\n" + truncate_text(text, policy);
}

}  // namespace ordano
