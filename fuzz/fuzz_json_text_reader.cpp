// libFuzzer target for the JSON text reader and the record readers above it.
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

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace {

using namespace quenlor::codec;

struct Leaf {
  std::string name;
  std::optional<double> weight;
  std::optional<JsonValue> extra;

  QUENLOR_RECORD(Leaf, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(weight, "weight"), QUENLOR_FIELD(extra, "extra"))
};

struct Choice {
  std::variant<Leaf, std::string> value;
  static constexpr auto union_table = untagged("Choice", {"Leaf", "Text"});
};

struct Tree {
  std::optional<std::string> label;
  std::int64_t id = 0;
  std::vector<Choice> children;
  std::unordered_map<std::string, Leaf> index;

  QUENLOR_RECORD(Tree,
                 QUENLOR_FIELD(label, "label"),
                 QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(children, "children").with_default(),
                 QUENLOR_FIELD(index, "index").with_default())
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Content content;
  try {
    content = parse_json_text(text);
  } catch (const CodecError&) {
    return 0;
  }

  // Text written from what was read reads back to the same JSON value.
  Content copy = content;
  const JsonValue first = content_to_json_value(copy, true);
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
