#pragma once
// Text helpers of the evolution engine: lines and fixed-point number texts.
// Nothing here fails.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::evolution::text {

// The lines of `text`: split at line feeds, a carriage return directly
// before a line feed not part of its line, a final line feed starting no
// empty line; "" has none.
std::vector<std::string_view> split_lines(std::string_view text);

// `value` with exactly `decimals` digits after the point, rounded to the
// nearest on its exact binary value, ties to even; with `sign`, a plus
// before a value that is not negative. NaN is "NaN" (never signed), the
// infinities "inf" ("+inf" with `sign`) and "-inf".
std::string fixed(double value, int decimals, bool sign = false);

}  // namespace vesko::evolution::text
