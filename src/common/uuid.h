#pragma once
// Random (version 4) UUIDs, from libsodium's generator: 122 random bits,
// written in the 36-character lower-case hyphenated form
// ("3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a").

#include <string>
#include <string_view>

namespace quenlor {

std::string new_uuid_v4();

// Whether `text` is a UUID in the lower-case hyphenated form whose version
// digit is 4 and whose variant is RFC 9562's.
bool is_uuid_v4_text(std::string_view text) noexcept;

}  // namespace quenlor
