#pragma once
// The download service of fake-hosted, mounted at "/download":
//
//   GET /download/releases/latest/download/latest.json   the release manifest
//   GET /download/packages/{name}                        the package
//
// It signs what it serves in the minisign form with a key made from its
// state's "seed"; its settings are QUENLOR_UPDATE_URL (base + "/download")
// and QUENLOR_UPDATE_PUBLIC_KEY (that key's text).
//
// State "download": {"seed": text, "release": null | {"version",
// "platform" ("linux-x86_64"), "name" (the package's file name),
// "package" (its bytes as a JSON text) or "package_base64"}, "faults":
// {"manifest_status" (200; 204 when there is no release), "wrong_signature"
// (signed over other bytes), "foreign_key" (signed by another key),
// "total" ("announced" | "none" | "zero"), "chunk_size", "chunk_gap_ms",
// "stall_after_bytes" (null or a count), "manifest_size" (null, or the size
// the manifest claims)}}.
//
// FakeDownloads is the service alone on a FakeHosted, for the updater's
// tests:
//
//   quenlor::testing::FakeDownloads downloads;
//   downloads.publish({.version = "99.0.0", .package = tar_of({{"quenlor", script}})});
//   downloads.fault({.stall_after_bytes = 1000});

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_hosted/fake_hosted.h"

namespace quenlor::testing {

// A minisign key pair made from a seed (any text, hashed to 32 bytes).
struct MinisignKeys {
  explicit MinisignKeys(std::string_view seed);
  std::string secret;      // 64 bytes, libsodium's form
  std::string public_key;  // 32 bytes
  std::string key_id;      // 8 bytes
  // The base64 text of the two-line public key file.
  std::string public_key_text() const;
  // The base64 text of the four-line signature file over `bytes`
  // (prehashed "ED" unless `prehash` is false).
  std::string sign(std::string_view bytes, bool prehash = true,
                   std::string_view trusted_comment = "timestamp:1767225600\tfile:package.tar") const;
};

// A ustar archive of regular files (or of entries of `type`), in order.
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files, char type = '0');

inline constexpr std::string_view kDownloadSeed = "quenlor fake download key";

std::unique_ptr<HostedService> download_service();

struct PublishedRelease {
  std::string version;
  std::string package;
  std::string platform = "linux-x86_64";
  std::string name = "quenlor-linux-x86_64.tar";
};

struct DownloadFaults {
  int manifest_status = 200;
  bool wrong_signature = false;
  bool foreign_key = false;
  enum class Total : std::uint8_t { announced, none, zero } total = Total::announced;
  std::size_t chunk_size = 64 * 1024;
  std::chrono::milliseconds chunk_gap{0};
  std::optional<std::size_t> stall_after_bytes;
  std::optional<std::uint64_t> manifest_size;
};

class FakeDownloads {
 public:
  FakeDownloads();
  std::string base_url() const { return hosted_.base_url() + "/download"; }
  std::vector<std::pair<std::string, std::string>> settings() const { return hosted_.settings(); }
  const MinisignKeys& keys() const { return keys_; }

  void publish(const PublishedRelease& release);
  void fault(const DownloadFaults& faults);
  std::size_t manifest_requests() const;
  std::size_t package_requests() const;
  void stop() { hosted_.stop(); }

 private:
  FakeHosted hosted_;
  MinisignKeys keys_;
  std::string package_name_;
};

}  // namespace quenlor::testing
