#pragma once
// Small records that exercise every rule of the record codec.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace sample {

using quenlor::codec::JsonValue;

enum class Role { Assistant, User };
constexpr auto enum_table(Role) {
  return quenlor::codec::enumeration<Role>("Role",
                                           {{Role::Assistant, "Assistant", "assistant"}, {Role::User, "User", "user"}});
}

struct Size {
  double width = 0;
  double height = 0;

  QUENLOR_RECORD(Size, QUENLOR_FIELD(width, "width"), QUENLOR_FIELD(height, "height"))
  bool operator==(const Size&) const = default;
};

// Positional form of 8 elements; an optional field stands before the required ones.
struct Probe {
  std::optional<std::string> note;
  std::string name;
  std::int64_t count = 0;
  Size size;
  std::optional<double> ratio;
  std::optional<JsonValue> payload;
  std::optional<std::vector<Role>> audience;
  std::string kind = "plain";

  QUENLOR_RECORD(Probe,
                 QUENLOR_FIELD(note, "note"),
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(count, "count").alias("total"),
                 QUENLOR_FIELD(size, "size"),
                 QUENLOR_FIELD(ratio, "ratio"),
                 QUENLOR_FIELD(payload, "payload"),
                 QUENLOR_FIELD(audience, "audience"),
                 QUENLOR_FIELD(kind, "kind").with_default())
  bool operator==(const Probe&) const = default;
};

// No required field.
struct Hints {
  std::optional<std::string> title;
  std::optional<bool> read_only;

  QUENLOR_RECORD(Hints, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(read_only, "readOnly"))
  bool operator==(const Hints&) const = default;
};

struct Circle {
  double radius = 0;

  QUENLOR_RECORD(Circle, QUENLOR_FIELD(radius, "radius"))
  bool operator==(const Circle&) const = default;
};

struct Rect {
  double width = 0;
  double height = 0;
  std::optional<std::string> label;

  QUENLOR_RECORD(Rect, QUENLOR_FIELD(width, "width"), QUENLOR_FIELD(height, "height"), QUENLOR_FIELD(label, "label"))
  bool operator==(const Rect&) const = default;
};

// Tagged by its member "type", which may stand anywhere in the object.
struct Shape {
  std::variant<Circle, Rect> value;
  static constexpr auto union_table = quenlor::codec::internally_tagged("Shape", "type", {"circle", "rect"});
  bool operator==(const Shape&) const = default;
};

// {"Ok": probe} or {"Err": "text"}.
struct ProbeOutcome {
  std::variant<Probe, std::string> value;
  static constexpr auto union_table = quenlor::codec::externally_tagged("ProbeOutcome", {"Ok", "Err"});
  bool operator==(const ProbeOutcome&) const = default;
};

struct Labelled {
  std::string label;
  std::int64_t id = 0;

  QUENLOR_RECORD(Labelled, QUENLOR_FIELD(label, "label"), QUENLOR_FIELD(id, "id"))
  bool operator==(const Labelled&) const = default;
};

struct Named {
  std::string label;

  QUENLOR_RECORD(Named, QUENLOR_FIELD(label, "label"))
  bool operator==(const Named&) const = default;
};

// No tag: the alternatives are tried in this order.
struct Item {
  std::variant<Labelled, Named, std::string> value;
  static constexpr auto union_table = quenlor::codec::untagged("Item", {"Labelled", "Named", "Text"});
  bool operator==(const Item&) const = default;
};

using ProbeMap = std::unordered_map<std::string, Probe>;

// A record with every field present, for round trips.
inline Probe full_probe() {
  Probe p;
  p.note = "first \"probe\" / é \x01";
  p.name = "alpha";
  p.count = -42;
  p.size = Size{1.5, 1e-7};
  p.ratio = 2.5e20;
  p.payload = JsonValue::parse(R"({"z":[1,-2,3.25,{"deep":null}],"a":"text","t":true})");
  p.audience = std::vector<Role>{Role::User, Role::User, Role::Assistant};
  p.kind = "special";
  return p;
}

}  // namespace sample
