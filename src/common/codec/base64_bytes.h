#pragma once
// Raw bytes as a record field, travelling as standard base64 text (RFC
// 4648, padded) in a string in every form, BSON included (never a BSON
// binary element): any byte values, valid UTF-8 or not, come back exactly.
//
// Reading takes a string only ("invalid type: ..., expected a base64 encoded
// string" for anything else, byte strings included) and decodes it with or
// without its padding; text that is not base64 (a symbol outside the
// alphabet, an impossible length, misplaced padding, a last symbol with bits
// set beyond the data) fails with the decoder's description of the fault.
// The diagnostic text is the list of byte values.
//
// JSON text is encoded straight into the output, without a copy between.

#include <string>
#include <type_traits>

#include "common/base64.h"
#include "common/codec/record.h"

namespace quenlor::codec {

struct Base64Bytes {
  std::string bytes;

  friend bool operator==(const Base64Bytes&, const Base64Bytes&) = default;
};

void read_base64_bytes(Content& c, Base64Bytes& out, const ReadContext& ctx);

template <>
struct ValueCodec<Base64Bytes> {
  template <class W>
  static void write(W& w, const Base64Bytes& value) {
    if constexpr (std::is_same_v<W, JsonTextWriter>) {
      w.unescaped_string([&](std::string& out) { append_base64(out, value.bytes); });
    } else {
      w.string(to_base64(value.bytes));
    }
  }
  static void read(Content& c, Base64Bytes& out, const ReadContext& ctx) { read_base64_bytes(c, out, ctx); }
  static void debug(DebugWriter& d, const Base64Bytes& value) {
    d.begin_list();
    for (const char byte : value.bytes) {
      if (d.full()) break;  // past the limit nothing more shows
      d.item();
      d.uint64(static_cast<unsigned char>(byte));
    }
    d.end_list();
  }
};

}  // namespace quenlor::codec
