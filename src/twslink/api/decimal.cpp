/*
 * Turns a Decimal into its display text and back, with the empty text standing for unset in both
 * directions.
 */
#include "twslink/api/decimal.h"

#include <charconv>

#include "common/float_text.h"

namespace twslink::api {

void append_decimal_display(std::string& out, Decimal decimal) {
  if (!decimal.is_set()) return;
  quenlor::append_plain_float_text(out, decimal.value);
}

std::string decimalStringToDisplay(Decimal decimal) {
  std::string out;
  append_decimal_display(out, decimal);
  return out;
}

bool read_decimal_text(std::string_view text, Decimal& out) noexcept {
  if (text.empty()) {
    out = Decimal{};
    return true;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Leftover characters refuse the whole text: "2.5x" stops at the x, so the result is false and
  // out keeps its old value.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  out = Decimal{value};
  return true;
}

}  // namespace twslink::api
