#pragma once
// One JSON text checked and written compactly in a single pass, without
// building a value: what the bridge writes for each server message.
//
// The text must be one JSON value (RFC 8259) with white space around it
// allowed: strings of valid UTF-8 whose \u escapes pair their surrogates,
// no control characters inside them, at most kMaxJsonDepth levels of
// arrays and objects. The compact form is the text without the white space
// between its tokens: strings and numbers stay exactly as written, so an
// id such as 123456789012345678901234567890 reaches the client as the
// server sent it.
//
// For an object the members of its top level are listed, each with its key
// as written between the quotes, the kind of its value and where the value
// stands in the compact form.
//
// Errors: compact_json returns the reason ("invalid escape at byte 12",
// ...), or nothing when the text is good.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::app::bridge {

struct CompactMember {
  std::string_view key;  // as written, escapes not decoded: a view of the input
  char kind = 0;         // '{', '[', '"', '0' (a number), 't', 'f', 'n'
  std::size_t begin = 0;  // the value in the compact form
  std::size_t end = 0;
};

struct CompactJson {
  std::string text;
  char kind = 0;  // of the whole value, as for CompactMember
  std::vector<CompactMember> members;
};

// Fills `out` (reusing its storage); the reason when `text` is no JSON.
std::optional<std::string> compact_json(std::string_view text, CompactJson& out);

}  // namespace quenlor::app::bridge
