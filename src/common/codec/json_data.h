#pragma once
// JsonData: a free JSON value as a record field, for records whose headers
// should not pull in the full JSON header (nlohmann/json.hpp): the value is
// held behind a pointer, so only the .cpp files that build or look into it
// include common/codec/json_value_codec.h.
//
// A plain value: copies are deep and share nothing; the default is JSON
// null. As a field it is written as the value it holds and read from any
// value (objects keep their members in order, numbers their kinds), exactly
// like a JsonValue field.

#include <memory>
#include <string>
#include <string_view>

#include "common/codec/record.h"

namespace quenlor::codec {

class JsonData {
 public:
  JsonData() noexcept;
  explicit JsonData(JsonValue value);
  // Reads JSON text; throws CodecError when it is not one JSON value.
  static JsonData parse(std::string_view text);

  JsonData(const JsonData& other);
  JsonData& operator=(const JsonData& other);
  // Out of line, where the held value's type is complete.
  JsonData(JsonData&& other) noexcept;
  JsonData& operator=(JsonData&& other) noexcept;
  ~JsonData();

  const JsonValue& value() const noexcept;
  JsonValue& value();
  bool is_null() const noexcept;
  // The compact JSON text.
  std::string text() const;

  friend bool operator==(const JsonData& a, const JsonData& b) noexcept;

 private:
  std::unique_ptr<JsonValue> value_;  // null stands for JSON null
};

template <>
struct ValueCodec<JsonData> {
  template <class W>
  static void write(W& w, const JsonData& data) {
    w.json_value(data.value());
  }
  static void read(Content& c, JsonData& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const JsonData& data);
};

}  // namespace quenlor::codec
