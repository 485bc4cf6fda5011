#pragma once
// The writers that build a tree (JSON value, BSON document) receive a record as
// a stream of events through this interface. The JSON text writer offers the
// same member functions without virtual calls, so a record's write function is
// one template instantiated for JsonTextWriter and for EventSink.

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "common/codec/codec_error.h"
#include "common/codec/json_text_writer.h"

namespace quenlor::codec {

class EventSink {
 public:
  virtual ~EventSink() = default;

  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // The key of the next member of the innermost object.
  virtual void key(std::string_view name) = 0;

  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void int64(std::int64_t value) = 0;
  // A signed integer of 32 bits or fewer: BSON keeps its width (element
  // 0x10); the other writers take it as any integer.
  virtual void int32(std::int32_t value) { int64(value); }
  virtual void uint64(std::uint64_t value) = 0;
  // JSON values write a NaN or an infinity as null; BSON keeps every double.
  virtual void float64(double value) = 0;
  // A 32-bit float: the trees hold it widened to 64 bits (0.8f as
  // 0.800000011920929); only JSON text writes its own shortest digits.
  virtual void float32(float value) { float64(static_cast<double>(value)); }
  virtual void string(std::string_view value) = 0;
  virtual void json_value(const JsonValue& value) = 0;

  // The kind of output, for the error of a value that cannot be written.
  virtual ErrorOrigin origin() const noexcept { return ErrorOrigin::Json; }
};

// The origin of a write error for each writer: the text writers write JSON.
template <class W>
ErrorOrigin writer_origin(const W& writer) noexcept {
  if constexpr (std::is_base_of_v<EventSink, W>) {
    return writer.origin();
  } else {
    return ErrorOrigin::Json;
  }
}

}  // namespace quenlor::codec
