#pragma once
// UTF-8 validation for the texts the script library stores.
#include <string_view>

namespace zir {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF, nothing truncated.
bool is_valid_utf8(std::string_view text);

}  // namespace zir
