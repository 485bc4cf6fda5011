// libFuzzer target for the BSON reader: the input is taken as the bytes of
// one BSON document, whose lengths (of the document, of strings, of embedded
// documents and arrays, of binary data) may say anything. Any input must end
// in a value or a CodecError, never a crash, a sanitizer report or a stack
// overflow. A document that reads as a JSON value must write back to BSON
// that reads again to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "codec_record_shapes.h"
#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace {

using namespace quenlor::codec;

using fuzz_records::Tree;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Content content;
  try {
    const BsonDocument document = BsonDocument::from_bytes(data, size);
    content = capture_bson(document);
  } catch (const CodecError&) {
    return 0;
  }

  // What reads as a JSON value writes to BSON that reads back the same (as
  // JSON text, so that a NaN compares equal to itself).
  try {
    Content copy = content;
    const JsonValue first = content_to_json_value(copy, true);
    BsonDocument written;
    {
      BsonSink sink(written);
      sink.json_value(first);
    }
    Content again = capture_bson(written);
    if (to_json_text(content_to_json_value(again, true)) != to_json_text(first)) std::abort();
  } catch (const CodecError&) {
    // Binary data has no JSON form.
  }

  try {
    const Tree tree = read_content<Tree>(std::move(content), ContentSource::Bson);
    (void)read_bson<Tree>(to_bson(tree));
    (void)debug_text(tree, DebugStyle::Pretty);
  } catch (const CodecError&) {
  }
  return 0;
}
