/*
 * Makes minisign keys and signatures and tar archives in memory, and serves one published release
 * over a local HTTP server. publish() and fault() store what to serve; the manifest and package
 * handlers read it under the same mutex on each request, so a change shows in the next answer. The
 * manifest is signed when asked for, with the key whose public half settings() exports unless a
 * fault picks the other one.
 */
#include "support/fake_download/fake_download.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "common/base64.h"

namespace quenlor::testing {

// The same seed always gives the same keys: it is hashed to the length libsodium wants, so its own
// length does not matter. The key id is derived too, as an 8-byte hash of the public key.
MinisignKeys::MinisignKeys(std::string_view seed) {
  // sodium_init returns 1 when the library is already running, so the second key pair does not
  // fail here; only a negative value is an error.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  unsigned char hashed[crypto_sign_SEEDBYTES];
  crypto_generichash(hashed, sizeof hashed, reinterpret_cast<const unsigned char*>(seed.data()), seed.size(),
                     nullptr, 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, hashed);
  // The length is passed because key bytes may hold zeros, at which a plain C string would end.
  secret.assign(reinterpret_cast<char*>(sk), sizeof sk);
  public_key.assign(reinterpret_cast<char*>(pk), sizeof pk);
  unsigned char id[8];
  crypto_generichash(id, sizeof id, pk, sizeof pk, nullptr, 0);
  key_id.assign(reinterpret_cast<char*>(id), sizeof id);
}

// Base64 is applied twice: the second line encodes 2 + 8 + 32 = 42 bytes as 56 characters, then
// the whole two-line text is encoded again.
std::string MinisignKeys::public_key_text() const {
  const std::string text = "untrusted comment: minisign public key of the fake download service\n" +
                           to_base64("Ed" + key_id + public_key) + "\n";
  return to_base64(text);
}

// Makes two signatures with one key: the first over the bytes or their 64-byte hash, the second
// over the first signature and the trusted comment.
std::string MinisignKeys::sign(std::string_view bytes, bool prehash, std::string_view trusted_comment) const {
  const auto* sk = reinterpret_cast<const unsigned char*>(secret.data());
  std::string message(bytes);
  if (prehash) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    message.assign(reinterpret_cast<char*>(digest), sizeof digest);
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  const std::string sig(reinterpret_cast<char*>(signature), sizeof signature);
  // Covering the signature as well ties the comment to it: neither can be swapped without breaking
  // the second signature.
  const std::string global_message = sig + std::string(trusted_comment);
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), sk);
  // The tag tells the verifier which message was signed: "ED" for the hash, "Ed" for the bytes
  // themselves. It must agree with `prehash`.
  const std::string text = "untrusted comment: signature from the fake download service\n" +
                           to_base64(std::string(prehash ? "ED" : "Ed") + key_id + sig) + "\ntrusted comment: " +
                           std::string(trusted_comment) + "\n" +
                           to_base64(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
  return to_base64(text);
}

// Each file becomes a 512-byte header and its data padded to full 512-byte blocks; a 700-byte file
// takes 512 + 700 + 324 = 1536 bytes. Names are cut at 100 bytes, and `type` goes into every
// header.
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files, char type) {
  std::string out;
  for (const auto& [name, bytes] : files) {
    std::string header(512, '\0');
    std::memcpy(header.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(header.data() + 100, 8, "%07o", 0755);
    std::snprintf(header.data() + 108, 8, "%07o", 0);
    std::snprintf(header.data() + 116, 8, "%07o", 0);
    // Numbers are zero-padded octal text with a closing NUL: 700 becomes "00000001274".
    std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(bytes.size()));
    std::snprintf(header.data() + 136, 12, "%011o", 0);
    header[156] = type;
    std::memcpy(header.data() + 257, "ustar", 6);
    std::memcpy(header.data() + 263, "00", 2);
    // The checksum is taken over the header with its own field filled with spaces, so this must
    // follow every other field and precede the sum.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    // Summed as unsigned char, so name bytes above 127 do not count as negative.
    for (unsigned char c : header) sum += c;
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    header[155] = ' ';
    out += header;
    out += bytes;
    // The outer remainder keeps a file that already fills its last block, or is empty, from
    // getting a block of padding.
    out.append((512 - bytes.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of the archive.
  out.append(1024, '\0');
  return out;
}

FakeDownloads::FakeDownloads(std::string_view seed)
    : keys_(seed), foreign_(std::string(seed) + " (another key)") {
  server_.route("GET", "/download/releases/latest/download/latest.json",
                [this](const RecordedRequest&) { return manifest(); });
  // A package's path is known once it is published: one route per name.
}

std::vector<std::pair<std::string, std::string>> FakeDownloads::settings() const {
  return {{"QUENLOR_UPDATE_URL", base_url()}, {"QUENLOR_UPDATE_PUBLIC_KEY", keys_.public_key_text()}};
}

// The name is copied before the release is moved from, and the release is stored before its route
// exists. Routes of earlier names stay, but package() answers them with 404.
void FakeDownloads::publish(PublishedRelease release) {
  const std::string path = "/download/packages/" + release.name;
  const std::string name = release.name;
  {
    std::lock_guard held(mutex_);
    release_ = std::move(release);
  }
  server_.route("GET", path, [this, name](const RecordedRequest&) { return package(name); });
}

// Replaces the whole set: a fault left out of the new one returns to its default.
void FakeDownloads::fault(DownloadFaults faults) {
  std::lock_guard held(mutex_);
  faults_ = faults;
}

std::size_t FakeDownloads::manifest_requests() const {
  return server_.request_count("/download/releases/latest/download/latest.json");
}

// Counts requests for the current release's path only, and gives 0 before the first publish.
std::size_t FakeDownloads::package_requests() const {
  std::lock_guard held(mutex_);
  return release_ ? server_.request_count("/download/packages/" + release_->name) : 0;
}

// A faulty status wins over everything else, even with nothing published.
FakeReply FakeDownloads::manifest() const {
  std::lock_guard held(mutex_);
  if (faults_.manifest_status != 200) return {.status = faults_.manifest_status};
  if (!release_) return {.status = 204};
  const MinisignKeys& signer = faults_.foreign_key ? foreign_ : keys_;
  // This fault keeps the chosen key and signs other bytes, so the key id can still match while the
  // signature does not.
  const std::string signature =
      signer.sign(faults_.wrong_signature ? release_->package + "tampered" : release_->package);
  nlohmann::ordered_json body = {
      {"version", release_->version},
      {"published", "2026-12-01T10:00:00Z"},
      {"packages",
       {{{"platform", release_->platform},
         {"url", server_.base_url() + "/download/packages/" + release_->name},
         {"size", faults_.manifest_size.value_or(release_->package.size())},
         {"signature", signature}}}}};
  return {.status = 200, .body = body.dump(), .content_type = "application/json"};
}

FakeReply FakeDownloads::package(const std::string& name) const {
  std::lock_guard held(mutex_);
  if (!release_ || release_->name != name) return {.status = 404, .body = "no such package"};
  FakeReply reply{.status = 200, .body = release_->package, .content_type = "application/octet-stream"};
  // A chunk size of 0 is raised to 1, so each chunk carries at least a byte.
  reply.chunk_size = std::max<std::size_t>(faults_.chunk_size, 1);
  reply.chunk_gap = faults_.chunk_gap;
  reply.stall_after_bytes = faults_.stall_after_bytes;
  switch (faults_.total) {
    case DownloadFaults::Total::announced: reply.announce_length = true; break;
    case DownloadFaults::Total::none: break;
    case DownloadFaults::Total::zero:
      // An announced length of 0 with nothing sent: the server's answer to
      // a package it holds empty.
      reply.body.clear();
      reply.announce_length = true;
      break;
  }
  return reply;
}

}  // namespace quenlor::testing
