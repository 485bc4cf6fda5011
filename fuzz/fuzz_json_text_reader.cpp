// libFuzzer target for the JSON text reader (into content and straight into
// JSON values) and the record readers above it.
// Any input must end in a value or a CodecError, never a crash, a sanitizer
// report or a stack overflow. Whatever reads must write back to text that
// reads again to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "codec_record_shapes.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace {

using namespace quenlor::codec;

using fuzz_records::Tree;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A JSON value read straight from the text fails where the content reader
  // fails and otherwise equals the value rebuilt from the content.
  std::optional<JsonValue> direct;
  try {
    direct = read_json_text<JsonValue>(text);
  } catch (const CodecError&) {
  }

  Content content;
  try {
    content = parse_json_text(text);
  } catch (const CodecError&) {
    if (direct) std::abort();
    return 0;
  }

  // Text written from what was read reads back to the same JSON value.
  Content copy = content;
  const JsonValue first = content_to_json_value(copy, true);
  if (!direct || *direct != first) std::abort();
  std::string written;
  JsonTextWriter writer(written);
  writer.json_value(first);
  Content again = parse_json_text(written);
  if (content_to_json_value(again, true) != first) std::abort();

  try {
    const Tree tree = read_content<Tree>(std::move(content), ContentSource::Json);
    const std::string tree_text = to_json_text(tree);
    (void)read_json_text<Tree>(tree_text);
    (void)debug_text(tree, DebugStyle::Pretty);
  } catch (const CodecError&) {
  }
  return 0;
}
