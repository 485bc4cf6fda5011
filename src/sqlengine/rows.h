#pragma once
// The encoding of a select's rows from the engine to the client: one frame
// that starts with the byte rows_reply and the request id (u64), then
// blocks: a shape (tag, u32 count, that many names as u32 length + UTF-8
// bytes) before a statement's first row, and rows (tag, then one value per
// name of the shape: a tag, and for integer and real 8 bytes, for text and
// blob a u32 length and the bytes). Numbers little-endian. Text is valid
// UTF-8 (other text goes as null), reals are finite (infinities go as
// null), names are distinct within a shape.
//
// The client builds its JSON rows straight from this, which costs what
// building them in process would; JSON text would have to be written and
// parsed again.
//
//   JsonValue rows = decode_rows(frame);   // throws std::runtime_error when malformed

#include <cstdint>
#include <string_view>

#include "common/codec/json_text_writer.h"

namespace quenlor::sqlengine {

enum class RowTag : std::uint8_t {
  rows_reply = 0x01,
  shape = 'S',
  row = 'R',
  null = 0,
  integer = 1,
  real = 2,
  text = 3,
  blob = 4,
};

// The rows of a rows_reply frame after its tag and id.
codec::JsonValue decode_rows(std::string_view blocks);

}  // namespace quenlor::sqlengine
