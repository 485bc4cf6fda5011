/*
 * Asks the download service for a newer release and fetches its package into memory. The
 * constructor validates the key and the base URL, so a client that exists has both. A descriptor
 * from check is what download expects, and download feeds each chunk to the signature verifier as
 * it arrives. The bytes are returned only after the verifier has finished.
 */
#include "app/updater/plugin/client.h"

#include <algorithm>
#include <charconv>

#include "common/float_text.h"
#include "common/http/http_client.h"

namespace quenlor::app::updater {

// Whole multiples are printed without going through floating point. 1572864 bytes is no multiple
// of 1048576 and gives 1.5 MiB.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes < kMiB) return std::to_string(bytes) + " bytes";
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return float_text(static_cast<double>(bytes) / static_cast<double>(kMiB)) + " MiB";
}

UpdateClient::UpdateClient(UpdateClientOptions options) : options_(std::move(options)) {
  if (options_.public_key.empty()) throw UpdaterError("no update public key is configured");
  key_ = read_public_key(options_.public_key);
  if (!options_.base_url.starts_with("https://") && !options_.base_url.starts_with("http://")) {
    throw UpdaterError("the update URL is not an http(s) URL: " + options_.base_url);
  }
  while (options_.base_url.ends_with('/')) options_.base_url.pop_back();
  http::HttpSettings settings;
  settings.request_timeout = options_.request_timeout;
  // Connecting may not take longer than the whole request is allowed to.
  settings.connect_timeout = std::min(options_.request_timeout, settings.connect_timeout);
  settings.max_response_bytes = 1u << 20;  // a manifest
  settings.stream_idle_timeout = options_.stall_limit;
  http_ = std::make_unique<http::HttpClient>(settings);
}

UpdateClient::~UpdateClient() = default;

std::optional<UpdateDescriptor> UpdateClient::check(std::string_view running_version) const {
  // The constructor stripped trailing slashes from the base URL, so the joined path has a single
  // one here.
  auto result = http_->send(http::HttpRequest::get(options_.base_url + "/releases/latest/download/latest.json"));
  if (!result) throw UpdaterError(result.error().message);
  const auto& response = result.value();
  if (response.status == 204) return std::nullopt;
  if (response.status != 200) throw UpdaterError("release endpoint answered " + response.status_text());
  return offered_update(read_release_manifest(response.body), running_version);
}

std::string UpdateClient::download(const UpdateDescriptor& update, const ProgressCallback& progress,
                                   const std::function<bool()>& cancelled) const {
  const std::string too_large = "package larger than " + size_text(options_.max_bytes);
  if (update.package.size > options_.max_bytes) throw UpdaterError(too_large);
  SignatureVerifier verifier(key_, read_signature(update.package.signature));

  auto request = http::HttpRequest::get(update.package.url);
  // A large package on a slow line takes long; the stall limit ends a
  // transfer that stops.
  request.timeout = std::chrono::hours(6);
  request.stall_timeout = options_.stall_limit;
  request.cancelled = cancelled;
  std::optional<std::uint64_t> total;
  bool over = false;
  std::string bytes;
  const http::HttpClient::HeadCallback on_head = [&](const http::HttpResponse& head) {
    if (const std::string* length = head.header("content-length")) {
      std::uint64_t value = 0;
      // The length counts only if the whole text is a number that fits; "12a" leaves the total
      // empty, and then progress gets no total and only the received bytes are limited.
      const auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (ec == std::errc() && ptr == length->data() + length->size()) total = value;
    }
    // This callback cannot stop the transfer itself; the flag makes the first chunk do so.
    if (total && *total > options_.max_bytes) over = true;
    if (!over && total) bytes.reserve(static_cast<std::size_t>(*total));
  };
  const auto on_chunk = [&](std::string_view chunk) {
    if (over) return false;
    // The buffer never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and
    // 90 bytes held, a chunk of 11 is refused and one of 10 is taken.
    if (chunk.size() > options_.max_bytes - bytes.size()) {
      over = true;
      return false;
    }
    bytes.append(chunk);
    verifier.update(chunk);
    progress(chunk.size(), total);
    return true;
  };
  auto result = http_->stream(request, on_head, on_chunk);
  // Tested before the result, so a transfer ended by the limit reports the size and not whatever
  // the stream returned.
  if (over) throw UpdaterError(too_large);
  if (!result) throw UpdaterError(result.error().message);
  if (!result.value().success()) throw UpdaterError(http::status_error(result.value()).message);
  verifier.finish(bytes);
  return bytes;
}

}  // namespace quenlor::app::updater
