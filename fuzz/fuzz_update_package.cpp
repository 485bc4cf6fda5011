// What the download service hands the updater, read as the updater reads
// it: the release manifest, the key and signature texts, and the package
// archive. The first byte picks the piece. Checks: an accepted manifest's
// offered version is above the running one; a package that reads holds
// only the programs, each once, inside the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "app/updater/plugin/install.h"
#include "app/updater/plugin/manifest.h"
#include "app/updater/plugin/signature.h"

namespace {

using namespace quenlor::app::updater;

void check(bool condition) {
  if (!condition) std::abort();
}

void manifest(std::string_view text) {
  try {
    const auto update = offered_update(read_release_manifest(text), "1.2.3");
    if (update) check(compare_versions(update->version, "1.2.3") > 0 && update->package.platform == kPlatform);
  } catch (const UpdaterError&) {
  }
}

void signature(std::string_view text) {
  const std::size_t split = text.find('\x01');
  const std::string_view key = text.substr(0, split);
  const std::string_view sig = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  try {
    verify_package("package", sig, key);
  } catch (const UpdaterError&) {
  }
}

void package(std::string_view bytes) {
  try {
    const auto entries = read_package(bytes);
    std::set<std::string> names;
    for (const auto& e : entries) {
      check(names.insert(e.name).second);
      check(e.bytes.data() >= bytes.data() && e.bytes.data() + e.bytes.size() <= bytes.data() + bytes.size());
    }
  } catch (const UpdaterError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: manifest(text); break;
    case 1: signature(text); break;
    default: package(text); break;
  }
  return 0;
}
