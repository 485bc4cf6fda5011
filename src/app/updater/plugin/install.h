#pragma once
// Installing an update package on Linux, and the restart into it.
//
// The package is a ustar archive of regular files, each named one of the
// programs: "quenlor", "zirserve", "futulink", "twslink",
// "quenlor-sqlcipher". install_package writes each new (mode 0755) beside
// the old one in `folder` under a temporary name, flushes it, then renames
// them over the old files, "quenlor" last, and flushes the folder. A
// failure before the first rename removes the temporaries and changes
// nothing.
//
// Errors (UpdaterError): "package is not a valid archive: ...", "package
// holds an unexpected entry: NAME", "package holds NAME twice", "package
// holds no program", "cannot write P: REASON", "cannot replace P: REASON".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/plugin/manifest.h"

namespace quenlor::app::updater {

struct PackageEntry {
  std::string name;
  std::string_view bytes;  // into the package
};

// The entries of a package, in archive order. Throws.
std::vector<PackageEntry> read_package(std::string_view package);

void install_package(std::string_view package, const std::filesystem::path& folder);

// The folder of the running program (/proc/self/exe).
std::filesystem::path program_folder();

// Replaces the process by `folder`/quenlor with the arguments the process
// was started with (/proc/self/cmdline). Returns only on failure, with why.
std::string restart_into(const std::filesystem::path& folder);

}  // namespace quenlor::app::updater
