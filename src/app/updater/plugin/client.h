#pragma once
// UpdateClient: the release check and the package download against the
// download service, on HttpClient. Blocking calls: run them on a blocking
// pool.
//
// check(): GET BASE/releases/latest/download/latest.json; 204 is "no
// release", any other status but 200 "release endpoint answered 404 Not
// Found"; the update offered over the running version, or nothing.
//
// download(): the package of a descriptor, `progress` called for every
// chunk with its length and the total the server announced (if any). A
// package announced (by the server or the manifest) or received beyond
// `max_bytes` ends it ("package larger than 512 MiB"). When the last byte
// is in, the signature is checked against the update key; a mismatch fails
// the download, so unchecked bytes are never returned. `cancelled` is
// asked about once a second and ends the download ("... was cancelled").
//
// Errors: UpdaterError with the texts above, the signature's texts
// (signature.h) and HttpClient's sentences.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/updater/plugin/manifest.h"
#include "app/updater/plugin/signature.h"

namespace quenlor::http {
class HttpClient;
}

namespace quenlor::app::updater {

struct UpdateClientOptions {
  std::string base_url;
  std::string public_key;  // base64 of the key file
  std::chrono::milliseconds request_timeout{30000};
  // The longest silence the transfer itself allows (the caller's watchdog
  // comes first).
  std::chrono::milliseconds stall_limit{120000};
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
};

using ProgressCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class UpdateClient {
 public:
  // Throws UpdaterError for a missing or malformed key or a base URL that
  // is not http(s).
  explicit UpdateClient(UpdateClientOptions options);
  ~UpdateClient();

  std::optional<UpdateDescriptor> check(std::string_view running_version) const;
  std::string download(const UpdateDescriptor& update, const ProgressCallback& progress,
                       const std::function<bool()>& cancelled) const;

 private:
  UpdateClientOptions options_;
  MinisignPublicKey key_;
  std::unique_ptr<http::HttpClient> http_;
};

// "512 MiB", "1.5 MiB", "700 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace quenlor::app::updater
