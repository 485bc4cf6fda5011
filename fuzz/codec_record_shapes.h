#pragma once
// The record shapes the codec fuzz targets read their inputs into: an
// optional, a number, a free JSON value, an untagged union, a list and a map,
// so that every reader's way through a record is taken.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace fuzz_records {

struct Leaf {
  std::string name;
  std::optional<double> weight;
  std::optional<quenlor::codec::JsonValue> extra;

  QUENLOR_RECORD(Leaf, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(weight, "weight"), QUENLOR_FIELD(extra, "extra"))
};

struct Choice {
  std::variant<Leaf, std::string> value;
  static constexpr auto union_table = quenlor::codec::untagged("Choice", {"Leaf", "Text"});
};

struct Tree {
  std::optional<std::string> label;
  std::int64_t id = 0;
  std::vector<Choice> children;
  std::unordered_map<std::string, Leaf> index;

  QUENLOR_RECORD(Tree, QUENLOR_FIELD(label, "label"), QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(children, "children").with_default(), QUENLOR_FIELD(index, "index").with_default())
};

}  // namespace fuzz_records
