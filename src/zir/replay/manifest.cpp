/*
 * Parses manifest text into a ReplayBundleManifest through the JSON record codec.
 */
#include "zir/replay/manifest.h"

namespace zir {

ReplayBundleManifest read_replay_manifest(std::string_view text) {
  return quenlor::codec::read_json_text<ReplayBundleManifest>(text);
}

}  // namespace zir
