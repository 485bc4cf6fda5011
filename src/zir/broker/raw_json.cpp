/*
 * Wraps one JSON value in a shared pointer to const, which the parser, the text writer, the
 * comparison and the codec hooks all go through.
 */
#include "zir/broker/raw_json.h"

#include "common/codec/json_value_codec.h"

namespace zir {
namespace {

// Default-constructed records share this single null, so value_ points at a real value from the
// start and value() can dereference it.
const std::shared_ptr<const quenlor::codec::JsonValue>& null_value() {
  static const auto kNull = std::make_shared<const quenlor::codec::JsonValue>();
  return kNull;
}

}  // namespace

RawJson::RawJson() : value_(null_value()) {}

RawJson::RawJson(quenlor::codec::JsonValue value)
    : value_(std::make_shared<const quenlor::codec::JsonValue>(std::move(value))) {}

RawJson RawJson::parse(std::string_view text) {
  return RawJson(quenlor::codec::read_json_text<quenlor::codec::JsonValue>(text));
}

std::string RawJson::text() const { return quenlor::codec::to_json_text(*value_); }

// Copies share a pointer and compare equal without walking the payload; records parsed separately
// fall through to comparing contents.
bool operator==(const RawJson& a, const RawJson& b) noexcept {
  return a.value_ == b.value_ || *a.value_ == *b.value_;
}

}  // namespace zir

namespace quenlor::codec {

void ValueCodec<zir::RawJson>::read(Content& c, zir::RawJson& out, const ReadContext& ctx) {
  out = zir::RawJson(content_to_json_value(c, ctx.may_move));
}

void ValueCodec<zir::RawJson>::debug(DebugWriter& d, const zir::RawJson& raw) { debug_json_value(d, raw.value()); }

}  // namespace quenlor::codec
