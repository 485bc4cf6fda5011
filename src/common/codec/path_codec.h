#pragma once
// File-system paths as record fields: a path travels as its text. Reading
// takes a string or UTF-8 bytes ("invalid type: <found>, expected path
// string" otherwise; "invalid value: byte array, expected path string" for
// bytes that are not UTF-8) and holds it as it stands; writing needs the path to be valid UTF-8 and
// fails with "path contains invalid UTF-8 characters" in every form (JSON
// text, JSON value and BSON alike), since a path has no faithful text else.
//
// PathMap<T>: a map keyed by paths compared as paths, by their components:
// "a//b", "a/b/" and "a/./b" are all the key "a/b" (a leading "." stays a
// component: "./a" is not "a"). Written as an object whose member names are
// the paths' texts (the same UTF-8 rule), in the map's order; read from an
// object only ("invalid type: ..., expected a map"), a path that comes twice
// keeping the later value under the first spelling.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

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
    std::string text;
    read_text_as(c, text, ctx, "path string");
    out = std::filesystem::path(std::move(text));
  }
  static void debug(DebugWriter& d, const std::filesystem::path& path) { d.text(path.native()); }
};

// Orders paths by their components (see above), byte for byte within each.
struct PathOrder {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const noexcept {
    return compare_path_components(a.native(), b.native()) < 0;
  }
  static int compare_path_components(std::string_view a, std::string_view b) noexcept;
};

template <class T>
using PathMap = std::map<std::filesystem::path, T, PathOrder>;

template <class T>
struct ValueCodec<PathMap<T>> {
  template <class W>
  static void write(W& w, const PathMap<T>& map) {
    w.begin_object();
    for (const auto& [path, value] : map) {
      if (!is_valid_utf8(path.native())) throw CodecError(writer_origin(w), kPathNotUtf8);
      w.key(path.native());
      ValueCodec<T>::write(w, value);
    }
    w.end_object();
  }
  static void read(Content& c, PathMap<T>& out, const ReadContext& ctx) {
    if (c.kind() != Content::Kind::Object) throw_invalid_type(ctx, c, "a map");
    out.clear();
    for (ContentMember& member : c.as_object()) {
      T value{};
      ValueCodec<T>::read(member.value, value, ctx);
      std::filesystem::path key = ctx.may_move ? std::filesystem::path(std::move(member.key))
                                               : std::filesystem::path(member.key);
      out.insert_or_assign(std::move(key), std::move(value));
    }
  }
  static void debug(DebugWriter& d, const PathMap<T>& map) {
    d.begin_map();
    for (const auto& [path, value] : map) {
      d.entry(path.native());
      ValueCodec<T>::debug(d, value);
    }
    d.end_map();
  }
};

}  // namespace quenlor::codec
