#pragma once
// Records as JSON values (nlohmann::ordered_json): objects keep insertion
// order, so a record written into a JSON value shows its keys in declared
// order; numbers keep their kind (unsigned, signed, floating point).
//
// Writing never fails; a NaN or infinite double becomes null. Reading takes the
// value over and moves its strings and nested values into the record; a
// positional array that is too long fails with "invalid length <len>, expected
// fewer elements in array". Also the codec of JSON-value fields.

#include <nlohmann/json.hpp>

#include "common/codec/record.h"

namespace quenlor::codec {

// Captures a JSON value as buffered content, moving its strings. Values nested
// deeper than kMaxJsonDepth (or `max_depth`) fail with "recursion limit
// exceeded".
Content capture_json_value(JsonValue&& value, int max_depth = kMaxJsonDepth);

// Rebuilds a JSON value from buffered content. Integers that are not negative
// come back unsigned, negative ones signed, so a value written to BSON and read
// back is equal to the one written.
JsonValue content_to_json_value(Content& content, bool may_move);

// An object of `members` in their order, a repeated key keeping the place of
// its first appearance and the value of its last (as JSON text reads).
JsonValue object_of_members(std::vector<std::pair<std::string, JsonValue>>&& members);

// The diagnostic form of a JSON value: its compact JSON text.
void debug_json_value(DebugWriter& writer, const JsonValue& value);

// Builds a JSON value from write events.
class JsonValueSink final : public EventSink {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override;
  void boolean(bool value) override;
  void int64(std::int64_t value) override;
  void uint64(std::uint64_t value) override;
  void float64(double value) override;
  void string(std::string_view value) override;
  void json_value(const JsonValue& value) override;

  JsonValue take() { return std::move(root_); }

 private:
  JsonValue& slot();
  void place(JsonValue value) { slot() = std::move(value); }

  JsonValue root_;
  std::vector<JsonValue*> open_;  // the arrays and objects being filled
  std::string pending_key_;
};

template <>
struct ValueCodec<JsonValue> {
  template <class W>
  static void write(W& w, const JsonValue& value) { w.json_value(value); }
  static void read(Content& c, JsonValue& out, const ReadContext& ctx) { out = content_to_json_value(c, ctx.may_move); }
  static void debug(DebugWriter& d, const JsonValue& value) { debug_json_value(d, value); }
};

template <class T>
JsonValue to_json_value(const T& value) {
  JsonValueSink sink;
  ValueCodec<T>::write(sink, value);
  return sink.take();
}

// The tagged body of `value` (see write_tagged in record.h) as a JSON value.
template <class T>
JsonValue to_tagged_json_value(std::string_view tag_key, std::string_view tag, const T& value) {
  JsonValueSink sink;
  write_tagged(sink, tag_key, tag, value);
  return sink.take();
}

// Sends `value` to `sink` as the events that make it up, members and
// elements in order: for a sink that takes a generic value apart instead of
// keeping it whole.
void send_json_value_events(EventSink& sink, const JsonValue& value);

// Reads a value from a JSON value, which it consumes.
template <class T>
T read_json_value(JsonValue&& value, int max_depth = kMaxJsonDepth) {
  Content content = capture_json_value(std::move(value), max_depth);
  return read_content<T>(std::move(content), ContentSource::JsonValue);
}

}  // namespace quenlor::codec
