#pragma once
// Secure storage: a user's 32-byte master key, the keys derived from it per
// purpose, and the encrypted files of every per-user store.
//
//   auto key = parse_key_hex(text);                                   // shared MasterKey
//   write_encrypted_json(*key, purposes::kWatchlists, dir / "watchlists.enc", lists);
//   auto lists = read_encrypted_json<Watchlists>(*key, purposes::kWatchlists, dir / "watchlists.enc");
//   const auto dir = user_home_dir(data_folder, user_id);             // <base>/users/<id>, made 0700
//
// MasterKey: exactly 32 bytes, made once, shared (std::shared_ptr<const
// MasterKey>) and zeroed when the last holder lets it go. Its text is 64
// hexadecimal digits, written in lower case, read in either.
//
// derive_subkey: HKDF-SHA-256 (RFC 5869) with no salt, the master key as
// input keying material, the purpose label (purposes.h) as info, 32 bytes
// out (the one expand block T(1)); derived anew on every use, never cached.
//
// Payload (encrypt, and the whole content of every encrypted file): a
// 12-byte random nonce, the ChaCha20 ciphertext, the 16-byte Poly1305 tag
// (RFC 8439 ChaCha20-Poly1305, no associated data): 28 bytes more than the
// plaintext, with no header; the label alone binds a file to its use. An
// encrypted JSON file's plaintext is one compact JSON value.
//
// Writing a file: the payload goes to a new file (O_CREAT|O_EXCL|O_NOFOLLOW,
// 0600) at "<target without extension>.<16 random hex digits>.tmp", is
// flushed, renamed over the target, and the folder is flushed: a reader sees
// the old file or the new one, never part of one; a failure removes the
// temporary file and leaves the target as it was. The folder is not made
// here. Reading takes at most 256 MiB.
//
// Errors: SecureStorageError, whose text is all a caller shows, and whose
// kind says where it arose:
//   Message   "master key hex must decode to 32 bytes", "encrypted payload
//             too short", "GET /user/local-key failed with status 401
//             Unauthorized", "POST /user/local-key failed with status 409
//             Conflict", "invalid user folder name \"..\""
//   Io        the system's text ("No such file or directory")
//   Json      the record codec's text ("missing field `mk` at line 1 column 2")
//   Hex       "Odd number of digits", "Invalid character 'g' at position 3"
//   Keychain  the keychain's text
//   Http      the HTTP client's text ("error decoding response body: ...")
//   Crypto    "authentication failed" (the same for a wrong key, a changed
//             byte, a payload too short for its tag), "encryption failed"
// Thread-safe: no operation keeps state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/codec_error.h"
#include "common/codec/record.h"

namespace quenlor::app {

class SecureStorageError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Message, Io, Json, Hex, Keychain, Http, Crypto };
  SecureStorageError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

using Subkey = std::array<std::uint8_t, 32>;

class MasterKey {
 public:
  static constexpr std::size_t kSize = 32;
  // Copies the buffer into a new key and zeroes the buffer.
  static std::shared_ptr<const MasterKey> from_mut_bytes(std::span<std::uint8_t, kSize> bytes);
  // A new random key.
  static std::shared_ptr<const MasterKey> generate();

  ~MasterKey();
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;

  std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }
  // 64 lower-case hexadecimal digits.
  std::string hex() const;

 private:
  MasterKey() = default;
  std::array<std::uint8_t, kSize> bytes_{};
};

// Bytes as lower-case hexadecimal digits, two a byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// Throws Hex (odd length, a character that is no digit) or Message (not 32 bytes).
std::shared_ptr<const MasterKey> parse_key_hex(std::string_view text);
Subkey derive_subkey(std::span<const std::uint8_t, MasterKey::kSize> key, std::string_view purpose);
// HKDF-SHA-256 without salt, 32 bytes out, of any input keying material.
Subkey hkdf_sha256(std::span<const std::uint8_t> ikm, std::string_view info);
// The subkey as 64 lower-case hexadecimal digits (the SQLCipher keys).
std::string derive_subkey_hex(const MasterKey& key, std::string_view purpose);

std::vector<std::uint8_t> encrypt(const Subkey& subkey, std::span<const std::uint8_t> plaintext);
std::vector<std::uint8_t> decrypt(const Subkey& subkey, std::span<const std::uint8_t> payload);

// The decrypted text of an encrypted file, and the write of one.
std::string read_encrypted_text(const MasterKey& key, std::string_view purpose, const std::filesystem::path& path);
void write_encrypted_text(const MasterKey& key, std::string_view purpose, const std::filesystem::path& path,
                          std::string_view plaintext);
// The temporary name of a write of `target` with this random number.
std::filesystem::path encrypted_temp_path(const std::filesystem::path& target, std::uint64_t random);

// One JSON value of the record type T (any type the record codec reads:
// records, JsonValue, lists); white space may follow it, nothing else.
template <class T>
T read_encrypted_json(const MasterKey& key, std::string_view purpose, const std::filesystem::path& path) {
  const std::string text = read_encrypted_text(key, purpose, path);
  try {
    return codec::read_json_text<T>(text);
  } catch (const codec::CodecError& e) {
    throw SecureStorageError(SecureStorageError::Kind::Json, e.what());
  }
}

template <class T>
void write_encrypted_json(const MasterKey& key, std::string_view purpose, const std::filesystem::path& path,
                          const T& record) {
  std::string text;
  try {
    text = codec::to_json_text(record);
  } catch (const codec::CodecError& e) {
    throw SecureStorageError(SecureStorageError::Kind::Json, e.what());
  }
  write_encrypted_text(key, purpose, path, text);
}

// <base>/users/<segment>, made with its missing folders (0700) when absent.
// The segment is one folder name: empty, ".", "..", or one holding "/" or
// NUL is refused (Message); a folder that cannot be made is Io.
std::filesystem::path user_home_dir(const std::filesystem::path& base, std::string_view segment);
// Whether `name` may stand as one folder or file name part (see above).
bool is_safe_path_segment(std::string_view name);

}  // namespace quenlor::app
