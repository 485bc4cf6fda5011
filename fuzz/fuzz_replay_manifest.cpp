// libFuzzer target for the replay bundle readers and the canonical writer:
// manifest.json and the artifact lists come from disk and may be damaged or
// hand edited. Any input must end in a value or a CodecError, never a crash
// or a sanitizer report. A manifest that reads must write canonical bytes
// that read back to the same value and write again to the same bytes; the
// canonical form of any JSON text must be its own canonical form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zir/replay/canonical_json.h"
#include "zir/replay/manifest.h"

namespace {

using quenlor::codec::CodecError;

template <class T>
void read_and_rewrite(std::string_view text) {
  try {
    const T value = quenlor::codec::read_json_text<T>(text);
    (void)zir::to_canonical_json(value);
  } catch (const CodecError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    const zir::ReplayBundleManifest manifest = zir::read_replay_manifest(text);
    const std::string canonical = zir::to_canonical_json(manifest);
    const zir::ReplayBundleManifest again = zir::read_replay_manifest(canonical);
    if (!(again == manifest) || zir::to_canonical_json(again) != canonical) std::abort();
    (void)zir::manifest_checksum(manifest);
    (void)zir::revision_hash(manifest, manifest.manifest_checksum);
  } catch (const CodecError&) {
  }

  try {
    const std::string canonical = zir::canonical_json_text(text);
    if (zir::canonical_json_text(canonical) != canonical) std::abort();
  } catch (const CodecError&) {
  }

  read_and_rewrite<std::vector<zir::ReplayWarmupBar>>(text);
  read_and_rewrite<std::vector<zir::SourceBarEvent>>(text);
  read_and_rewrite<std::vector<zir::ReplayExecutionWindow>>(text);
  read_and_rewrite<std::vector<zir::ReplayCanonicalSessionBar>>(text);
  read_and_rewrite<std::vector<zir::ReplayVenueObservation>>(text);
  return 0;
}
