/*
 * Hashes a byte string with one OpenSSL call and spells digests out as hexadecimal text.
 */
#include "ordano/image/sha1.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace ordano {

Sha1Digest sha1_digest(std::string_view bytes) {
  Sha1Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size()) {
    // Only a broken crypto library fails a digest of memory.
    throw std::runtime_error("SHA-1 digest failed");
  }
  return digest;
}

std::string sha1_hex(const Sha1Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (const std::uint8_t b : digest) {
    // The high half goes first: byte 0x0a gives "0a", so leading zeros stay and 20 bytes make 40
    // characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace ordano
