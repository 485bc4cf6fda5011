#pragma once
// Decimal: the quantity type of the TWS records (sizes, volumes, positions,
// average prices). It holds a double; NaN is the unset value. Its display
// text is the plain float text of common/float_text.h ("2.5", "100", never
// an exponent) and the empty text when unset; the wire carries that text.

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace twslink::api {

struct Decimal {
  double value = std::numeric_limits<double>::quiet_NaN();

  bool is_set() const noexcept { return !std::isnan(value); }
  // Unset equals unset, so records compare as values.
  bool operator==(const Decimal& other) const noexcept {
    return (!is_set() && !other.is_set()) || value == other.value;
  }
};

inline constexpr double kUnsetDouble = std::numeric_limits<double>::max();
inline constexpr int kUnsetInteger = std::numeric_limits<int>::max();
inline constexpr long long kUnsetLong = std::numeric_limits<long long>::max();

inline Decimal unset_decimal() noexcept { return Decimal{}; }
inline Decimal doubleToDecimal(double value) noexcept { return Decimal{value}; }
inline double decimalToDouble(Decimal decimal) noexcept { return decimal.value; }

// "" when unset, else the plain text: 2.5 -> "2.5", 100 -> "100".
std::string decimalStringToDisplay(Decimal decimal);
void append_decimal_display(std::string& out, Decimal decimal);

// The display text read back: "" is unset; anything that is not a whole
// number text of a double gives nothing.
bool read_decimal_text(std::string_view text, Decimal& out) noexcept;

}  // namespace twslink::api
