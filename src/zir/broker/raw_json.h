#pragma once
// RawJson: a broker's own record of an order, position or fill, kept exactly
// as it was received and written back unchanged. The value is immutable and
// shared between copies (copying a record never copies the vendor payload),
// which keeps broker records cheap to copy while they stay plain values.
//
// The full JSON header stays out of this one: build and read the value in a
// .cpp that includes common/codec/json_value_codec.h.
#include <memory>
#include <string>

#include "common/codec/record.h"

namespace zir {

class RawJson {
 public:
  // JSON null.
  RawJson();
  explicit RawJson(quenlor::codec::JsonValue value);
  // Reads JSON text; throws quenlor::codec::CodecError when it is not JSON.
  static RawJson parse(std::string_view text);

  const quenlor::codec::JsonValue& value() const noexcept { return *value_; }
  // The compact JSON text.
  std::string text() const;

  friend bool operator==(const RawJson& a, const RawJson& b) noexcept;

 private:
  std::shared_ptr<const quenlor::codec::JsonValue> value_;
};

}  // namespace zir

namespace quenlor::codec {

template <>
struct ValueCodec<zir::RawJson> {
  template <class W>
  static void write(W& w, const zir::RawJson& raw) {
    w.json_value(raw.value());
  }
  static void read(Content& c, zir::RawJson& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::RawJson& raw);
};

}  // namespace quenlor::codec
