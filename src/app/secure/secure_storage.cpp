/*
 * Turns a 32-byte master key into per-purpose subkeys and uses them to seal and open whole files.
 * A write derives the subkey, encrypts the text in memory and hands the payload to the file
 * library for replacement; a read runs the same path backwards, authenticating before any text is
 * returned. Key material is zeroed in the buffers used for parsing, generation and derivation once
 * it has been passed on. File library errors are rethrown as SecureStorageError, so callers meet
 * one exception type for them.
 */
#include "app/secure/secure_storage.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>

#include "common/file_io.h"

namespace quenlor::app {
namespace secure_detail {

using Kind = SecureStorageError::Kind;

// An encrypted store of a user is a few megabytes at most.
constexpr std::uint64_t kMaxEncryptedFileBytes = std::uint64_t{256} << 20;
constexpr std::size_t kNonceBytes = crypto_aead_chacha20poly1305_IETF_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_chacha20poly1305_IETF_ABYTES;
static_assert(kNonceBytes == 12 && kTagBytes == 16);

// The static runs sodium_init once, even when several threads arrive together, and keeps its
// result: after a failed start each later call throws as well. sodium_init returns 1 when the
// library was already started, so only a negative value is a failure.
void ensure_sodium() {
  static const int kReady = sodium_init();
  if (kReady < 0) throw SecureStorageError(Kind::Crypto, "the cryptographic library could not start");
}

// Zeroes a copy of a subkey when it goes.
struct WipedSubkey {
  Subkey bytes;
  ~WipedSubkey() { sodium_memzero(bytes.data(), bytes.size()); }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

// Printable ASCII is shown as it is, anything else as a hex escape: a newline gives '\x0a'. The
// quote and the backslash are escaped too, so the quoted form stays unambiguous. The cast to
// unsigned char keeps bytes from 0x80 up from turning negative.
std::string quoted_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f && c != '\'' && c != '\\') return std::string("'") + c + "'";
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "'\\x%02x'", u);
  return buffer;
}

}  // namespace secure_detail

using secure_detail::Kind;

// Takes the key over from the caller: after the copy the source buffer holds zeros, so it must not
// be used as a key again. The constructor is private, which is why this uses new and not
// std::make_shared.
std::shared_ptr<const MasterKey> MasterKey::from_mut_bytes(std::span<std::uint8_t, kSize> bytes) {
  secure_detail::ensure_sodium();
  std::shared_ptr<MasterKey> key(new MasterKey());
  std::memcpy(key->bytes_.data(), bytes.data(), kSize);
  sodium_memzero(bytes.data(), kSize);
  return key;
}

std::shared_ptr<const MasterKey> MasterKey::generate() {
  secure_detail::ensure_sodium();
  std::array<std::uint8_t, kSize> buffer;
  randombytes_buf(buffer.data(), buffer.size());
  // The local buffer needs no wipe here, since from_mut_bytes zeroes it.
  return from_mut_bytes(buffer);
}

MasterKey::~MasterKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  secure_detail::append_hex(out, bytes);
  return out;
}

std::string MasterKey::hex() const {
  std::string out;
  // Room for all 64 digits up front keeps the string from regrowing, which would leave earlier
  // digits of the key behind in freed memory.
  out.reserve(2 * kSize);
  secure_detail::append_hex(out, bytes_);
  return out;
}

// Checks run in a fixed order that decides the error: odd length, then the first bad digit, then
// the decoded size. So "abc" is Hex for its length, "zz" is Hex for its character, and 62 good
// digits or an empty text reach the size check and are Message.
std::shared_ptr<const MasterKey> parse_key_hex(std::string_view text) {
  if (text.size() % 2 != 0) throw SecureStorageError(Kind::Hex, "Odd number of digits");
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = secure_detail::hex_digit(text[i]);
    if (digit < 0) {
      // The digits decoded so far are already part of a key, so they are wiped before the throw
      // frees the vector.
      sodium_memzero(bytes.data(), bytes.size());
      throw SecureStorageError(Kind::Hex, "Invalid character " + secure_detail::quoted_char(text[i]) +
                                              " at position " + std::to_string(i));
    }
    // An even position sets the high four bits, the odd one after it adds the low four: for "a7",
    // 10 << 4 gives 0xa0, then 0xa0 | 7 gives 0xa7.
    bytes[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? digit << 4 : bytes[i / 2] | digit);
  }
  if (bytes.size() != MasterKey::kSize) {
    sodium_memzero(bytes.data(), bytes.size());
    throw SecureStorageError(Kind::Message, "master key hex must decode to 32 bytes");
  }
  // The fixed-size span requires exactly 32 bytes, which the check above guarantees.
  // from_mut_bytes then clears the vector's contents.
  return MasterKey::from_mut_bytes(std::span<std::uint8_t, MasterKey::kSize>(bytes.data(), MasterKey::kSize));
}

Subkey derive_subkey(std::span<const std::uint8_t, MasterKey::kSize> key, std::string_view purpose) {
  return hkdf_sha256(key, purpose);
}

Subkey hkdf_sha256(std::span<const std::uint8_t> key, std::string_view purpose) {
  secure_detail::ensure_sodium();
  // Extract: PRK = HMAC-SHA-256(salt = empty, IKM = key). An empty HMAC key
  // is padded to the block with zeros, the same as 32 zero bytes.
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> prk;
  crypto_auth_hmacsha256_state state;
  // Gives the zero-length key a valid address to point at; the byte itself is never read.
  const std::uint8_t no_salt = 0;
  crypto_auth_hmacsha256_init(&state, &no_salt, 0);
  crypto_auth_hmacsha256_update(&state, key.data(), key.size());
  crypto_auth_hmacsha256_final(&state, prk.data());
  // Expand: T(1) = HMAC-SHA-256(PRK, info || 0x01), the whole 32 bytes.
  Subkey out;
  const std::uint8_t counter = 1;
  // Starting the state again discards the extract step, so one state serves both HMACs.
  crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size());
  crypto_auth_hmacsha256_update(&state, &counter, 1);
  crypto_auth_hmacsha256_final(&state, out.data());
  // Both the PRK and the HMAC state would allow subkeys to be recomputed, so neither is left on
  // the stack. The returned subkey is the caller's to wipe, as WipedSubkey does in this file.
  sodium_memzero(prk.data(), prk.size());
  sodium_memzero(&state, sizeof state);
  return out;
}

std::string derive_subkey_hex(const MasterKey& key, std::string_view purpose) {
  secure_detail::WipedSubkey subkey{derive_subkey(key.bytes(), purpose)};
  std::string out;
  secure_detail::append_hex(out, subkey.bytes);
  return out;
}

// Sizes the buffer once and encrypts straight into it. For 5 bytes of plaintext it holds 33: the
// nonce at 0 to 11, the ciphertext at 12 to 16, the tag at 17 to 32.
std::vector<std::uint8_t> encrypt(const Subkey& subkey, std::span<const std::uint8_t> plaintext) {
  secure_detail::ensure_sodium();
  std::vector<std::uint8_t> out(secure_detail::kNonceBytes + plaintext.size() + secure_detail::kTagBytes);
  // A fresh nonce for each call is essential: two messages under the same subkey and nonce would
  // expose the relation between their plaintexts and undermine the tag.
  randombytes_buf(out.data(), secure_detail::kNonceBytes);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + secure_detail::kNonceBytes, &written, plaintext.data(),
                                                plaintext.size(), nullptr, 0, nullptr, out.data(),
                                                subkey.data()) != 0) {
    throw SecureStorageError(Kind::Crypto, "encryption failed");
  }
  return out;
}

// The length alone settles short payloads: up to 12 bytes is Message, 13 to 27 is Crypto, and 28
// is the shortest that can succeed, giving an empty plaintext.
std::vector<std::uint8_t> decrypt(const Subkey& subkey, std::span<const std::uint8_t> payload) {
  secure_detail::ensure_sodium();
  if (payload.size() <= secure_detail::kNonceBytes) {
    throw SecureStorageError(Kind::Message, "encrypted payload too short");
  }
  const std::span<const std::uint8_t> sealed = payload.subspan(secure_detail::kNonceBytes);
  if (sealed.size() < secure_detail::kTagBytes) throw SecureStorageError(Kind::Crypto, "authentication failed");
  // The subtraction is unsigned and would wrap to a huge size without the tag check above.
  std::vector<std::uint8_t> out(sealed.size() - secure_detail::kTagBytes);
  unsigned long long written = 0;
  // The tag covers the ciphertext and depends on nonce and subkey, so a change in any of them
  // fails here, and the throw discards the output buffer.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(), nullptr,
                                                0, payload.data(), subkey.data()) != 0) {
    throw SecureStorageError(Kind::Crypto, "authentication failed");
  }
  return out;
}

std::filesystem::path encrypted_temp_path(const std::filesystem::path& target, std::uint64_t random) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  std::filesystem::path out = target;
  // replace_extension puts in the dot itself: "watchlists.enc" with the number 42 becomes
  // "watchlists.000000000000002a.tmp". The folder stays the same, which lets the file be renamed
  // over its target.
  out.replace_extension(std::string(digits) + ".tmp");
  return out;
}

std::string read_encrypted_text(const MasterKey& key, std::string_view purpose, const std::filesystem::path& path) {
  secure_detail::WipedSubkey subkey{derive_subkey(key.bytes(), purpose)};
  std::string payload;
  try {
    // Only file errors are translated to Io; what decrypt throws passes through with its own kind.
    payload = files::read_regular_file(path, secure_detail::kMaxEncryptedFileBytes);
  } catch (const files::FileError& e) {
    throw SecureStorageError(Kind::Io, e.what());
  }
  const std::vector<std::uint8_t> plain =
      decrypt(subkey.bytes, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  return std::string(plain.begin(), plain.end());
}

void write_encrypted_text(const MasterKey& key, std::string_view purpose, const std::filesystem::path& path,
                          std::string_view plaintext) {
  secure_detail::WipedSubkey subkey{derive_subkey(key.bytes(), purpose)};
  // The payload is complete before the file system is touched, so a failed encryption leaves no
  // temporary file.
  const std::vector<std::uint8_t> payload =
      encrypt(subkey.bytes, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  std::uint64_t random = 0;
  randombytes_buf(&random, sizeof random);
  try {
    files::replace_file_through(encrypted_temp_path(path, random), path,
                                std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()), 0600);
  } catch (const files::FileError& e) {
    throw SecureStorageError(Kind::Io, e.what());
  }
}

// Only the exact names "." and ".." are refused, so "..a" passes.
bool is_safe_path_segment(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::filesystem::path user_home_dir(const std::filesystem::path& base, std::string_view segment) {
  if (!is_safe_path_segment(segment)) {
    std::string shown;
    // what() is a C string and would end at a raw NUL, so that character is spelled out as \0.
    for (const char c : segment) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw SecureStorageError(Kind::Message, "invalid user folder name \"" + shown + "\"");
  }
  // The segment must be checked first: appending an absolute path with / would replace the base,
  // and ".." would climb out of "users".
  const std::filesystem::path dir = base / "users" / std::string(segment);
  if (const int code = files::create_folders(dir, 0700); code != 0) {
    throw SecureStorageError(Kind::Io, files::error_text(code));
  }
  return dir;
}

}  // namespace quenlor::app
