#pragma once
// Decoding of protobuf bytes into the message types of futu_opend::pb, and
// their encoding. The decoder is ours: it walks the message's descriptor and
// fills the message through reflection, with these rules:
//   - fields arrive in any order; a field number the record does not know is
//     skipped by its wire type and dropped;
//   - a scalar or text field that occurs twice keeps the last value, a nested
//     record that occurs twice is merged into the first, a repeated field
//     appends every occurrence; repeated numbers are read packed or not;
//   - required fields are not checked: a missing one keeps its default;
//   - texts must be valid UTF-8; records nest at most 100 deep.
//
// A failure is described as
//   "failed to decode Protobuf message: " + "Record.field: " for each record
//   and field being decoded, innermost first + the reason, one of
//   "invalid wire type: {got} (expected {want})" (Varint, I64, Len, SGroup,
//   EGroup, I32), "buffer underflow", "invalid varint", "invalid tag value: 0",
//   "invalid key value: {key}", "invalid wire type value: {n}",
//   "unexpected end group tag", "invalid string value: data is not UTF-8
//   encoded", "recursion limit reached".
// e.g. "failed to decode Protobuf message: KLine.close_price: S2c.kl_list:
// Response.s2c: invalid wire type: Varint (expected I64)".
//
// Encoding uses libprotobuf's serializer (fields in declaration-number
// order, required fields written when set, optional ones when present).
//
// Only forward declarations of protobuf here: callers that name a message
// type include its generated header themselves.

#include <optional>
#include <string>
#include <string_view>

#include "futu_opend/error.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace futu_opend {

inline constexpr int kDecodeRecursionLimit = 100;

// Merges `bytes` into `out`. On failure returns the description above; `out`
// then holds what was decoded before the failure.
std::optional<std::string> decode_into(std::string_view bytes, google::protobuf::Message& out);

// The encoded bytes of `message`, sized to its exact encoded length.
std::string encode_message(const google::protobuf::Message& message);

// A message of type M decoded from `bytes`, or the Decode error.
template <class M>
Result<M> decode_message(std::string_view bytes) {
  M message;
  if (auto failure = decode_into(bytes, message)) return Error::decode(std::move(*failure));
  return message;
}

}  // namespace futu_opend
