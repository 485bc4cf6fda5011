#pragma once
// FakeDownloads: the maker's download service on 127.0.0.1, for the
// updater's tests. It serves under "/download":
//
//   GET /download/releases/latest/download/latest.json   the release manifest
//   GET /download/packages/{name}                        the package
//
// and signs what it publishes with a key made from a fixed seed (the
// minisign form the updater checks), whose public key settings() exports
// as QUENLOR_UPDATE_PUBLIC_KEY beside QUENLOR_UPDATE_URL.
//
//   quenlor::testing::FakeDownloads downloads;
//   downloads.publish({.version = "99.0.0", .package = tar_of({{"quenlor", script}})});
//   downloads.fault({.stall_after_bytes = 1000});
//
// Faults: a manifest status other than 200, no release at all (204), a
// signature by another key or over other bytes, the total size announced
// or not (or as 0), the body in slow chunks, a stall after N bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_http_server.h"

namespace quenlor::testing {

// A minisign key pair made from a 32-byte seed (any text, hashed to one).
struct MinisignKeys {
  explicit MinisignKeys(std::string_view seed);
  std::string secret;   // 64 bytes, libsodium's form
  std::string public_key;  // 32 bytes
  std::string key_id;      // 8 bytes
  // The base64 text of the two-line public key file.
  std::string public_key_text() const;
  // The base64 text of the four-line signature file over `bytes`
  // (prehashed "ED" unless `prehash` is false).
  std::string sign(std::string_view bytes, bool prehash = true,
                   std::string_view trusted_comment = "timestamp:1767225600\tfile:package.tar") const;
};

// A ustar archive of regular files, in the order given.
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files, char type = '0');

struct PublishedRelease {
  std::string version;
  std::string package;
  std::string platform = "linux-x86_64";
  std::string name = "quenlor-linux-x86_64.tar";
};

struct DownloadFaults {
  int manifest_status = 200;        // 204: no release
  bool wrong_signature = false;     // signed over other bytes
  bool foreign_key = false;         // signed by another key
  enum class Total : std::uint8_t { announced, none, zero } total = Total::announced;
  std::size_t chunk_size = 64 * 1024;
  std::chrono::milliseconds chunk_gap{0};
  std::optional<std::size_t> stall_after_bytes;
  // The manifest's "size" for the package, when it should lie.
  std::optional<std::uint64_t> manifest_size;
};

class FakeDownloads {
 public:
  explicit FakeDownloads(std::string_view seed = "quenlor fake download key");

  std::string base_url() const { return server_.base_url() + "/download"; }
  std::vector<std::pair<std::string, std::string>> settings() const;
  const MinisignKeys& keys() const { return keys_; }

  void publish(PublishedRelease release);
  void fault(DownloadFaults faults);
  std::size_t package_requests() const;
  std::size_t manifest_requests() const;
  void stop() { server_.stop(); }

 private:
  FakeReply manifest() const;
  FakeReply package(const std::string& name) const;

  MinisignKeys keys_;
  MinisignKeys foreign_;
  mutable std::mutex mutex_;
  std::optional<PublishedRelease> release_;
  DownloadFaults faults_;
  FakeHttpServer server_;
};

}  // namespace quenlor::testing
