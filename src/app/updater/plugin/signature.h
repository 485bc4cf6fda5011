#pragma once
// Update signatures in the minisign form, checked with libsodium.
//
// The public key is the base64 text of the two-line key file:
//   untrusted comment: <text>
//   base64("Ed" || key id (8 bytes) || Ed25519 public key (32 bytes))
// A signature is the base64 text of the four-line signature file:
//   untrusted comment: <text>
//   base64(algorithm (2 bytes) || key id (8) || Ed25519 signature (64))
//   trusted comment: <text>
//   base64(Ed25519 signature of (the signature's 64 bytes || <text>))
// Algorithm "ED" signs the BLAKE2b-512 hash of the package (the form every
// current signer writes), "Ed" the package itself.
//
// Errors (UpdaterError): "invalid update public key: ...", "invalid update
// signature: ...", "signature key id does not match the update key",
// "signature verification failed" (the package's or the trusted comment's
// signature does not hold).
//
// The verifier takes the package as it arrives (update()), so the prehash
// costs nothing after the last byte; finish() checks both signatures.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/updater/plugin/manifest.h"

namespace quenlor::app::updater {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

MinisignPublicKey read_public_key(std::string_view base64_text);
MinisignSignature read_signature(std::string_view base64_text);

class SignatureVerifier {
 public:
  // Throws for a key id that is not the key's.
  SignatureVerifier(const MinisignPublicKey& key, MinisignSignature signature);
  ~SignatureVerifier();
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;

  void update(std::string_view bytes);
  // Checks the signatures over everything given to update(); `whole` is
  // that same package, read for the unhashed form. Throws.
  void finish(std::string_view whole);

 private:
  struct State;
  MinisignPublicKey key_;
  MinisignSignature signature_;
  std::unique_ptr<State> state_;
};

// The check of a whole package at once.
void verify_package(std::string_view package, std::string_view signature_base64, std::string_view public_key_base64);

}  // namespace quenlor::app::updater
