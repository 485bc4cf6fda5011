#pragma once
// The SHA-1 digest of a byte string (OpenSSL's libcrypto): the image
// cache's key, and a content address wherever one is needed.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ordano {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1_digest(std::string_view bytes);

// The digest in lowercase hexadecimal (40 characters).
std::string sha1_hex(const Sha1Digest& digest);

}  // namespace ordano
