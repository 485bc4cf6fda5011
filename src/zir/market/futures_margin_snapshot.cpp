/*
 * Checks that a broker's margin preview is complete and consistent before its amounts are relied
 * on. The helpers decide whether a number is usable, whether two currency codes agree, and whether
 * a text holds anything but white space. The validation runs them group by group and throws at the
 * first group that fails, so a snapshot with several defects reports just one.
 */
#include "zir/market/futures_margin_snapshot.h"

#include <cmath>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace futures_margin_snapshot_detail {

bool positive_finite(double value) noexcept { return std::isfinite(value) && value > 0; }

// Decodes one UTF-8 code point at `i`, advancing it; an invalid byte reads as
// itself so that it never counts as white space.
char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
  const auto byte = static_cast<unsigned char>(text[i]);
  // The leading bits give the sequence length; 0 marks a byte that cannot start a sequence.
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    // Advancing even here guarantees that the loop in is_blank ends.
    ++i;
    return byte;
  }
  // Keeps the payload bits of the lead byte; each following byte then adds six more. For E3 80 80
  // the lead gives 3, then 0xC0, then 0x3000, the ideographic space.
  char32_t code = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return code;
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Equal length and equal bytes after mapping A-Z to a-z; nothing else folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  // Also keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Empty, or made only of (Unicode) white space.
bool is_blank(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_unicode_space(next_code_point(text, i))) return false;
  }
  return true;
}

}  // namespace futures_margin_snapshot_detail

void FuturesMarginSnapshot::validate() const {
  if (commission_estimate) {
    const FuturesCommissionEstimate& estimate = *commission_estimate;
    // Zero is accepted here, unlike for the margins: a commission may be free.
    auto amount_ok = [](double value) { return std::isfinite(value) && value >= 0 && value < 1e100; };
    // Two blank currencies would agree here; the blank check on the snapshot's currency further
    // down rejects them.
    if (!amount_ok(estimate.long_per_contract) || !amount_ok(estimate.short_per_contract) ||
        !futures_margin_snapshot_detail::equal_ignoring_ascii_case(estimate.currency, currency) ||
        futures_margin_snapshot_detail::is_blank(estimate.source)) {
      throw InterpreterError::runtime("Invalid futures commission estimate or currency provenance");
    }
  }
  // The amounts default to 0, so one that was never filled in fails here.
  if (!futures_margin_snapshot_detail::positive_finite(long_initial) ||
      !futures_margin_snapshot_detail::positive_finite(short_initial) ||
      !futures_margin_snapshot_detail::positive_finite(long_maintenance) ||
      !futures_margin_snapshot_detail::positive_finite(short_maintenance)) {
    throw InterpreterError::runtime(
        "Futures margin preview must contain positive finite initial and maintenance amounts");
  }
  if (futures_margin_snapshot_detail::is_blank(currency) || futures_margin_snapshot_detail::is_blank(account) ||
      futures_margin_snapshot_detail::is_blank(requested_ticker) ||
      futures_margin_snapshot_detail::is_blank(contract) || futures_margin_snapshot_detail::is_blank(source)) {
    throw InterpreterError::runtime("Futures margin preview lacks account, currency or contract provenance");
  }
  if (currency_conversion) {
    const FuturesMarginCurrencyConversion& conversion = *currency_conversion;
    if (!futures_margin_snapshot_detail::positive_finite(conversion.source_per_target) ||
        futures_margin_snapshot_detail::is_blank(conversion.source_currency) ||
        !futures_margin_snapshot_detail::equal_ignoring_ascii_case(conversion.target_currency, currency)) {
      throw InterpreterError::runtime("Invalid futures margin currency conversion provenance");
    }
  }
}

}  // namespace zir
