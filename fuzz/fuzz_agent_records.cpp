// libFuzzer target for the agent core's record readers, which read what
// models, tool servers and recorded sessions send: the first byte picks a
// record kind (the kinds table of `ordano records`), the rest is read as
// JSON text and as the bytes of a BSON document. Any input must end in a
// value or a CodecError, never a crash or a sanitizer report. A value that
// reads from JSON text must write a canonical text that reads back to the
// same value, in each output form (after a second pass, see below).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec/codec_error.h"
#include "ordano/records/record_kinds.h"

namespace {

using ordano::records::CanonForm;
using ordano::records::CanonSource;
using ordano::records::RecordKind;
using quenlor::codec::CodecError;

// Equal as JSON, the order of object members aside (name maps have none).
bool same_json(const std::string& a, const std::string& b) {
  return nlohmann::json::parse(a) == nlohmann::json::parse(b);
}

void check_json_text(const RecordKind& kind, std::string_view text) {
  std::string canonical;
  try {
    canonical = kind.canon(text, CanonSource::Json, CanonForm::Json);
  } catch (const CodecError&) {
    return;
  }
  // A reasoning item's empty content list is left out, reads back as none
  // and is then written as null: the second pass's form is the fixed point.
  canonical = kind.canon(canonical, CanonSource::Json, CanonForm::Json);
  if (!same_json(kind.canon(canonical, CanonSource::Json, CanonForm::Json), canonical)) std::abort();
  // A JSON value holds a 32-bit float widened to a double: read back as
  // the kind, it is the same value.
  const std::string value = kind.canon(canonical, CanonSource::Json, CanonForm::Value);
  if (!same_json(kind.canon(value, CanonSource::Json, CanonForm::Json), canonical)) std::abort();
  std::string bson;
  try {
    bson = kind.canon(canonical, CanonSource::Json, CanonForm::Bson);
  } catch (const CodecError&) {
    return;  // an unsigned integer above the signed range has no BSON form
  }
  if (!same_json(kind.canon(bson, CanonSource::Bson, CanonForm::Json), canonical)) std::abort();
}

void check_bson_bytes(const RecordKind& kind, std::string_view bytes) {
  try {
    const std::string canonical = kind.canon(ordano::records::to_hex(bytes), CanonSource::Bson, CanonForm::Json);
    (void)kind.canon(canonical, CanonSource::Json, CanonForm::Bson);
  } catch (const CodecError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kinds = ordano::records::record_kinds();
  const RecordKind& kind = kinds[data[0] % kinds.size()];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  check_json_text(kind, rest);
  check_bson_bytes(kind, rest);
  return 0;
}
