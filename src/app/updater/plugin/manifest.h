#pragma once
// The release manifest the download service answers at
// "/releases/latest/download/latest.json":
//
//   {"version": "99.0.0", "published": "2026-12-01T10:00:00Z",
//    "packages": [{"platform": "linux-x86_64", "url": "https://...",
//                  "size": 1234, "signature": "<base64 of the .minisig text>"}]}
//
// An update is a release whose version is strictly above the running
// program's: versions are dotted whole numbers compared number by number
// (a missing part counts 0, so 1.2 equals 1.2.0); nothing older or equal is
// ever offered. Errors (UpdaterError): "invalid release manifest: ..."
// (the record codec's text), "invalid release version: V", "release V has
// no package for linux-x86_64".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app_error.h"

namespace quenlor::app::updater {

class UpdaterError : public AppError {
 public:
  using AppError::AppError;
};

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct ReleasePackage {
  std::string platform;
  std::string url;
  std::uint64_t size = 0;
  std::string signature;
};

struct ReleaseManifest {
  std::string version;
  std::string published;
  std::vector<ReleasePackage> packages;
};

// What a check found: the release and this platform's package of it.
struct UpdateDescriptor {
  std::string version;
  std::string published;
  ReleasePackage package;
};

ReleaseManifest read_release_manifest(std::string_view text);

// The parts of a dotted version; nothing when it is not one.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view version);
// <0, 0, >0 as a is below, equal to or above b; both must be versions.
int compare_versions(std::string_view a, std::string_view b);

// The update the manifest offers over `running`, or nothing.
std::optional<UpdateDescriptor> offered_update(const ReleaseManifest& manifest, std::string_view running);

// The version of this build.
std::string_view running_version();

}  // namespace quenlor::app::updater
