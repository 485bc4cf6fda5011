/*
 * Takes a remark apart from both ends: prefix and run come off the front, tail and leg off the
 * back, and what remains is the middle, which may therefore hold colons. The pieces stay views
 * into the caller's text until the run key is joined at the end. A missing piece gives nothing
 * rather than a partial result.
 */
#include "futulink/bracket/remark.h"

#include <array>

namespace futulink {

namespace {

constexpr std::array<std::string_view, 4> kLegs = {"entry", "tp", "sl", "exit"};

std::optional<std::string_view> as_leg(std::string_view text) noexcept {
  for (const std::string_view leg : kLegs) {
    // Hands back the literal, not `text`, so the leg outlives the remark's buffer.
    if (text == leg) return leg;
  }
  return std::nullopt;
}

// "r", at least one digit, "=", then anything (the piece holds no colon).
bool is_reason_piece(std::string_view piece) noexcept {
  if (piece.size() < 3 || piece.front() != 'r') return false;
  std::size_t i = 1;
  while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9') ++i;
  return i > 1 && i < piece.size() && piece[i] == '=';
}

// Splits `text` at its last colon into (before, after); nothing without one.
std::optional<std::pair<std::string_view, std::string_view>> split_last(std::string_view text) noexcept {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

std::optional<BracketRemark> parse_remark(std::string_view remark) {
  if (!remark.starts_with(kRemarkPrefix)) return std::nullopt;
  const std::string_view rest = remark.substr(kRemarkPrefix.size());
  const std::size_t first = rest.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view run = rest.substr(0, first);
  const auto tail_split = split_last(rest.substr(first + 1));
  if (!tail_split) return std::nullopt;
  auto leg_split = split_last(tail_split->first);
  if (!leg_split) return std::nullopt;
  std::optional<std::string_view> leg = as_leg(leg_split->second);
  // With AAPL:tp:r1=XY left, r1=XY is no leg, so one more split yields tp; a second reason piece
  // is not skipped and gives nothing.
  if (!leg && is_reason_piece(leg_split->second)) {
    leg_split = split_last(leg_split->first);
    if (!leg_split) return std::nullopt;
    leg = as_leg(leg_split->second);
  }
  const std::string_view middle = leg_split->first;
  // After the prefix, r7::tp:1 has an empty middle and ends here.
  if (run.empty() || middle.empty() || !leg) return std::nullopt;
  std::string run_key;
  run_key.reserve(run.size() + 1 + middle.size());
  run_key.append(run).append(":").append(middle);
  return BracketRemark{std::move(run_key), *leg};
}

}  // namespace futulink
