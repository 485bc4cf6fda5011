/*
 * Rebuilds a JSON array of row objects from tagged binary blocks. A shape block sets the column
 * names, and the row blocks after it carry one tagged value per name, in that order, until another
 * shape replaces them. Malformed input throws, so no partial result is returned.
 */
#include "sqlengine/rows.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenlor::sqlengine {
namespace {

struct Cursor {
  std::string_view bytes;
  std::size_t at = 0;

  [[noreturn]] static void broken() { throw std::runtime_error("malformed rows from the SQL engine"); }
  std::uint8_t byte() {
    if (at >= bytes.size()) broken();
    return static_cast<std::uint8_t>(bytes[at++]);
  }
  std::uint32_t u32() {
    // The offset never passes the end, so this subtraction cannot wrap.
    if (bytes.size() - at < 4) broken();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    at += 4;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  }
  std::uint64_t u64() {
    // The low half is read in its own statement because the operands of | have no fixed evaluation
    // order.
    const std::uint64_t low = u32();
    return low | (std::uint64_t{u32()} << 32);
  }
  // The view points into the input, so callers copy what they keep.
  std::string_view chunk() {
    const std::uint32_t size = u32();
    if (bytes.size() - at < size) broken();
    const std::string_view out = bytes.substr(at, size);
    at += size;
    return out;
  }
};

}  // namespace

codec::JsonValue decode_rows(std::string_view blocks) {
  Cursor cursor{blocks};
  codec::JsonValue rows = codec::JsonValue::array();
  std::vector<std::string> keys;
  bool shaped = false;
  while (cursor.at < blocks.size()) {
    const auto tag = static_cast<RowTag>(cursor.byte());
    if (tag == RowTag::shape) {
      const std::uint32_t count = cursor.u32();
      // Each name needs at least its four length bytes, so a count above the input's size is
      // refused before the loop.
      if (count > blocks.size()) Cursor::broken();
      keys.clear();
      for (std::uint32_t i = 0; i < count; ++i) keys.emplace_back(cursor.chunk());
      shaped = true;
      continue;
    }
    // A flag rather than an empty key list marks a missing shape, so a shape with no columns still
    // allows rows, each an empty object.
    if (tag != RowTag::row || !shaped) Cursor::broken();
    codec::JsonValue row = codec::JsonValue::object();
    for (const std::string& key : keys) {
      codec::JsonValue& value = row[key];
      switch (static_cast<RowTag>(cursor.byte())) {
        case RowTag::null: break;
        // The cast brings back the sign: 64 set bits become -1.
        case RowTag::integer: value = static_cast<std::int64_t>(cursor.u64()); break;
        case RowTag::real: {
          const std::uint64_t bits = cursor.u64();
          double number;
          std::memcpy(&number, &bits, sizeof number);
          value = number;
          break;
        }
        case RowTag::text: value = std::string(cursor.chunk()); break;
        case RowTag::blob: {
          const std::string_view bytes = cursor.chunk();
          value = codec::JsonValue::array();
          auto& list = value.get_ref<codec::JsonValue::array_t&>();
          list.reserve(bytes.size());
          // Going through unsigned char keeps byte 0xff at 255 where plain char is signed.
          for (const char b : bytes) list.emplace_back(static_cast<std::uint64_t>(static_cast<unsigned char>(b)));
          break;
        }
        default: Cursor::broken();
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quenlor::sqlengine
