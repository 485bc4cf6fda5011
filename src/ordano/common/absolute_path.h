#pragma once
// AbsolutePathBuf: a path that is absolute and lexically normal, whatever
// was given: it begins at "/", holds no "." or ".." component, no empty
// component and no trailing "/" (but for "/" itself). Nothing here touches
// the disk: links are not followed, the path need not exist and letter case
// is kept (common/../real_path.h resolves links where that matters).
//
// Lexical resolution of a path P against a base B (absolute and normal):
// "." parts are dropped, ".." drops the part before it but never climbs
// above "/", a relative P starts from B, and the empty P gives B. So
// /a/./b/../c gives /a/c, //a//b/ gives /a/b, ../z against /w/v gives /w/z.
//
// As a record field the path is its text. Reading takes a string ("invalid
// type: <found>, expected path string" otherwise): an absolute text is
// normalised; a relative one (the empty text and "~/x" included: nothing is
// expanded) is resolved against the base the reading thread has set with
// AbsolutePathBase, and without one fails with exactly "AbsolutePathBuf
// deserialized without a base path". Writing needs UTF-8 ("path contains
// invalid UTF-8 characters").
//
// Errors: from_absolute_path throws std::system_error when the path is
// relative and the current directory cannot be read (an absolute path never
// needs it, so it never fails).

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/path_codec.h"
#include "common/codec/record.h"

namespace ordano {

class AbsolutePathBuf {
 public:
  // "/".
  AbsolutePathBuf() : path_("/") {}

  // `path` made absolute against the current directory (read only for a
  // relative path) and normalised.
  static AbsolutePathBuf from_absolute_path(const std::filesystem::path& path);
  // `path` resolved against `base` lexically; never reads anything.
  static AbsolutePathBuf resolve_path_against_base(const std::filesystem::path& path, const AbsolutePathBuf& base);

  const std::filesystem::path& path() const noexcept { return path_; }
  const std::string& native() const noexcept { return path_.native(); }
  // The text, byte sequences that are not UTF-8 replaced by U+FFFD.
  std::string to_string_lossy() const;

  // The path with `name` (a fixed relative name such as ".git") appended.
  AbsolutePathBuf join(std::string_view name) const;
  // Whether `prefix` is this path or one of its ancestors, component by
  // component (/work/project does not start with /work/pro).
  bool starts_with(const AbsolutePathBuf& prefix) const noexcept;
  bool is_root() const noexcept { return native() == "/"; }

  friend bool operator==(const AbsolutePathBuf&, const AbsolutePathBuf&) = default;
  friend auto operator<=>(const AbsolutePathBuf& a, const AbsolutePathBuf& b) { return a.native() <=> b.native(); }

 private:
  explicit AbsolutePathBuf(std::string normal) : path_(std::move(normal)) {}
  std::filesystem::path path_;
};

// Sets the base relative path texts read on this thread resolve against,
// for the guard's lifetime; guards nest, the innermost wins.
class AbsolutePathBase {
 public:
  explicit AbsolutePathBase(AbsolutePathBuf base);
  ~AbsolutePathBase();
  AbsolutePathBase(const AbsolutePathBase&) = delete;
  AbsolutePathBase& operator=(const AbsolutePathBase&) = delete;

  // The base in force on this thread, if any.
  static const AbsolutePathBuf* current() noexcept;

 private:
  AbsolutePathBuf base_;
  const AbsolutePathBuf* previous_;
};

inline constexpr const char* kNoBasePath = "AbsolutePathBuf deserialized without a base path";

// The path a reader makes of `text`, or nothing when it is relative and no
// base is in force.
std::optional<AbsolutePathBuf> absolute_path_from_text(std::string_view text);

}  // namespace ordano

namespace quenlor::codec {

template <>
struct ValueCodec<ordano::AbsolutePathBuf> {
  template <class W>
  static void write(W& w, const ordano::AbsolutePathBuf& path) {
    ValueCodec<std::filesystem::path>::write(w, path.path());
  }
  static void read(Content& c, ordano::AbsolutePathBuf& out, const ReadContext& ctx) {
    std::string text;
    read_text_as(c, text, ctx, "path string");
    auto path = ordano::absolute_path_from_text(text);
    if (!path) throw_message(ctx, ordano::kNoBasePath);
    out = std::move(*path);
  }
  static void debug(DebugWriter& d, const ordano::AbsolutePathBuf& path) {
    d.begin_tuple("AbsolutePathBuf");
    d.text(path.native());
    d.end_tuple();
  }
};

}  // namespace quenlor::codec
