#pragma once
// File-system paths as record fields: a path travels as its text. Reading
// takes a string ("invalid type: <found>, expected path string" otherwise)
// and holds it as it stands; writing needs the path to be valid UTF-8 and
// fails with "path contains invalid UTF-8 characters" in every form (JSON
// text, JSON value and BSON alike), since a path has no faithful text else.

#include <filesystem>
#include <string>

#include "common/codec/record.h"
#include "common/codec/utf8.h"

namespace quenlor::codec {

inline constexpr const char* kPathNotUtf8 = "path contains invalid UTF-8 characters";

template <>
struct ValueCodec<std::filesystem::path> {
  template <class W>
  static void write(W& w, const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!is_valid_utf8(text)) throw CodecError(writer_origin(w), kPathNotUtf8);
    w.string(text);
  }
  static void read(Content& c, std::filesystem::path& out, const ReadContext& ctx) {
    if (c.kind() != Content::Kind::String) throw_invalid_type(ctx, c, "path string");
    if (ctx.may_move) {
      out = std::filesystem::path(std::move(c.as_string()));
    } else {
      out = std::filesystem::path(c.as_string());
    }
  }
  static void debug(DebugWriter& d, const std::filesystem::path& path) { d.text(path.native()); }
};

}  // namespace quenlor::codec
