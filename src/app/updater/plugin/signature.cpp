/*
 * Decodes minisign keys and signatures and checks a package against them with libsodium. Both
 * readers undo an outer base64 layer, split the text into lines and then decode the inner base64
 * fields, whose lengths are checked before a byte is copied. A SignatureVerifier is built from the
 * two results, takes the package through update() and gives its verdict in finish(), which returns
 * quietly on success and throws otherwise. verify_package runs that sequence for a package already
 * in memory.
 */
#include "app/updater/plugin/signature.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "common/base64.h"

namespace quenlor::app::updater {
namespace signature_detail {

// The lines of a text without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller's string must outlive them. Empty lines at the end
  // are dropped but those in between stay and count, so a key file with a blank line in the middle
  // fails the line count.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// `what` and `kind` only word the error, which comes out as "<kind>: <what> is not base64
// (<fault>)".
std::string decoded(std::string_view base64, std::string_view what, std::string_view kind) {
  std::string bytes;
  if (const auto fault = append_base64_decoded(bytes, base64)) {
    throw UpdaterError(std::string(kind) + ": " + std::string(what) + " is not base64 (" + *fault + ")");
  }
  return bytes;
}

void ensure_sodium() {
  // The static runs sodium_init once, even with several threads arriving together. Its result is
  // kept: 0 and 1 (already initialised) pass, and after a negative one every later call throws
  // too.
  static const int ready = sodium_init();
  if (ready < 0) throw UpdaterError("the signature library could not start");
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace signature_detail

MinisignPublicKey read_public_key(std::string_view base64_text) {
  using namespace signature_detail;
  constexpr std::string_view kind = "invalid update public key";
  const std::string text = decoded(base64_text, "the key", kind);
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    throw UpdaterError(std::string(kind) + ": expected an untrusted comment and a key line");
  }
  const std::string raw = decoded(lines[1], "the key line", kind);
  // 42 = 2 (algorithm) + 8 (key id) + 32 (key). The copies below read at offsets 2 and 10 and rely
  // on this exact length.
  if (raw.size() != 42) throw UpdaterError(std::string(kind) + ": the key line holds " + std::to_string(raw.size()) + " bytes, not 42");
  if (raw.compare(0, 2, "Ed") != 0) throw UpdaterError(std::string(kind) + ": not an Ed25519 key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

MinisignSignature read_signature(std::string_view base64_text) {
  using namespace signature_detail;
  constexpr std::string_view kind = "invalid update signature";
  const std::string text = decoded(base64_text, "the signature", kind);
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    throw UpdaterError(std::string(kind) +
                       ": expected an untrusted comment, a signature, a trusted comment and a global signature");
  }
  const std::string raw = decoded(lines[1], "the signature line", kind);
  // 74 = 2 (algorithm) + 8 (key id) + 64 (signature), which keeps the copies from offsets 2 and 10
  // inside the buffer.
  if (raw.size() != 74) throw UpdaterError(std::string(kind) + ": the signature line holds " + std::to_string(raw.size()) + " bytes, not 74");
  MinisignSignature signature;
  // The two algorithm names differ only in the case of the second letter, so the comparison must
  // stay case-sensitive.
  if (raw.compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw.compare(0, 2, "Ed") == 0) {
    signature.prehashed = false;
  } else {
    throw UpdaterError(std::string(kind) + ": unknown algorithm");
  }
  std::memcpy(signature.key_id.data(), raw.data() + 2, 8);
  std::memcpy(signature.signature.data(), raw.data() + 10, 64);
  // Kept byte for byte without its prefix, because the global signature covers exactly this text.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const std::string global = decoded(lines[3], "the global signature", kind);
  if (global.size() != 64) throw UpdaterError(std::string(kind) + ": the global signature holds " + std::to_string(global.size()) + " bytes, not 64");
  std::memcpy(signature.global_signature.data(), global.data(), 64);
  return signature;
}

// Defined here so that the header needs no sodium.h. The destructor is defaulted below this point
// because unique_ptr needs the complete type to delete it.
struct SignatureVerifier::State {
  crypto_generichash_state hash;
};

SignatureVerifier::SignatureVerifier(const MinisignPublicKey& key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)), state_(std::make_unique<State>()) {
  signature_detail::ensure_sodium();
  // Compares the members, since the `signature` parameter has already been moved from.
  if (key_.key_id != signature_.key_id) throw UpdaterError("signature key id does not match the update key");
  // No key and the full 64 bytes of output: the BLAKE2b-512 form that "ED" signatures are made
  // over.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

SignatureVerifier::~SignatureVerifier() = default;

void SignatureVerifier::update(std::string_view bytes) {
  // The "Ed" form signs the package itself, so there is nothing to gather; finish() reads it from
  // `whole`.
  if (!signature_.prehashed) return;
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void SignatureVerifier::finish(std::string_view whole) {
  int verdict = 0;
  if (signature_.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // Ends the hash state, so finish() can be called once per verifier and update() must not
    // follow it.
    crypto_generichash_final(&state_->hash, digest, sizeof digest);
    verdict = crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest, key_.key.data());
  } else {
    verdict = crypto_sign_verify_detached(signature_.signature.data(),
                                          reinterpret_cast<const unsigned char*>(whole.data()), whole.size(),
                                          key_.key.data());
  }
  if (verdict != 0) throw UpdaterError("signature verification failed");
  // The second signature covers the first one's 64 bytes followed by the trusted comment. This
  // ties the comment to this package: swapping in another comment, or one from another release,
  // breaks it.
  std::string global(reinterpret_cast<const char*>(signature_.signature.data()), signature_.signature.size());
  global += signature_.trusted_comment;
  if (crypto_sign_verify_detached(signature_.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key_.key.data()) != 0) {
    throw UpdaterError("signature verification failed");
  }
}

void verify_package(std::string_view package, std::string_view signature_base64, std::string_view public_key_base64) {
  SignatureVerifier verifier(read_public_key(public_key_base64), read_signature(signature_base64));
  // Both calls get the package because only one of them uses it: update() for the hashed form,
  // finish() for the unhashed one.
  verifier.update(package);
  verifier.finish(package);
}

}  // namespace quenlor::app::updater
