// libFuzzer target for the replay dataset manifest as the application reads
// it from "manifest.json" and from the web view's prepare request: any input
// must end in a manifest or a CodecError, never a crash or a sanitizer
// report. A manifest that reads validates without throwing, and both its
// compact and its pretty text read back to the same manifest. The bytes as
// a dataset id go through the id rule and its quoted text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/live/replay/replay_records.h"
#include "common/codec/json_value_codec.h"

namespace {

using quenlor::app::ReplayDatasetManifest;
using quenlor::codec::CodecError;

void round_trip(const ReplayDatasetManifest& manifest) {
  (void)manifest.validate();
  if (!(quenlor::app::read_manifest_text(quenlor::app::manifest_compact_text(manifest)) == manifest)) std::abort();
  if (!(quenlor::app::read_manifest_text(quenlor::app::manifest_pretty_text(manifest)) == manifest)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    round_trip(quenlor::app::read_manifest_text(text));
  } catch (const CodecError&) {
  }
  try {
    auto value = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(text);
    try {
      round_trip(quenlor::app::read_prepare_request_value(std::move(value)).manifest);
    } catch (const CodecError&) {
    }
  } catch (const CodecError&) {
  }
  (void)quenlor::app::dataset_id_refusal(text);
  (void)quenlor::app::quoted_debug_text(text);
  return 0;
}
