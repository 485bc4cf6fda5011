/*
 * Parses the release manifest, compares dotted versions and picks this platform's package when the
 * release is newer. The manifest's version is checked while reading, so offered_update can compare
 * it with the running one straight away. The functions share no state, and the failures they raise
 * themselves are UpdaterErrors.
 */
#include "app/updater/plugin/manifest.h"

#include <algorithm>
#include <charconv>

#include "common/codec/codec_error.h"
#include "common/codec/record.h"

#ifndef QUENLOR_APP_VERSION
#define QUENLOR_APP_VERSION "0.1.0"
#endif

namespace quenlor::app::updater {

QUENLOR_RECORD_OF(ReleasePackage, QUENLOR_FIELD(platform, "platform"), QUENLOR_FIELD(url, "url"),
                  QUENLOR_FIELD(size, "size"), QUENLOR_FIELD(signature, "signature"))
QUENLOR_RECORD_OF(ReleaseManifest, QUENLOR_FIELD(version, "version"), QUENLOR_FIELD(published, "published"),
                  QUENLOR_FIELD(packages, "packages"))

ReleaseManifest read_release_manifest(std::string_view text) {
  ReleaseManifest manifest;
  try {
    manifest = codec::read_json_text<ReleaseManifest>(text);
  } catch (const codec::CodecError& e) {
    throw UpdaterError(std::string("invalid release manifest: ") + e.what());
  }
  if (!version_parts(manifest.version)) throw UpdaterError("invalid release version: " + manifest.version);
  return manifest;
}

std::optional<std::vector<std::uint64_t>> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(version.find('.', at), version.size());
    const std::string_view part = version.substr(at, end - at);
    // An empty part refuses "", "1..2" and "1.". Nineteen digits always fit: 9999999999999999999
    // is below the 64-bit limit.
    if (part.empty() || part.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is no digit, so in "1.2-beta" the part "2-beta"
    // ends early and is refused.
    if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (end == version.size()) return parts;
    at = end + 1;
  }
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto x = version_parts(a).value_or(std::vector<std::uint64_t>{});
  const auto y = version_parts(b).value_or(std::vector<std::uint64_t>{});
  // "1.10" against "1.9": the first parts are equal, then 10 > 9 gives 1, where comparing the text
  // would give the opposite.
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const std::uint64_t p = i < x.size() ? x[i] : 0;
    const std::uint64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

std::optional<UpdateDescriptor> offered_update(const ReleaseManifest& manifest, std::string_view running) {
  // Tested before the packages, so an old release without a package for this platform is no error.
  if (compare_versions(manifest.version, running) <= 0) return std::nullopt;
  for (const auto& package : manifest.packages) {
    if (package.platform == kPlatform) return UpdateDescriptor{manifest.version, manifest.published, package};
  }
  throw UpdaterError("release " + manifest.version + " has no package for " + std::string(kPlatform));
}

std::string_view running_version() { return QUENLOR_APP_VERSION; }

}  // namespace quenlor::app::updater
