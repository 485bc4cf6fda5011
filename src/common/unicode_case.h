#pragma once
// Full Unicode lower- and upper-casing of UTF-8 text (ICU's root locale
// rules; ASCII text takes a fast path without ICU).
//
//   unicode_lower("ÄPFEL Bank")   // "äpfel bank"
//   unicode_upper("straße")       // "STRASSE"

#include <string>
#include <string_view>

namespace quenlor {

std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

}  // namespace quenlor
