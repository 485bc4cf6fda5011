/*
 * Joins the tables of the record families into one list, finds a kind in it by name, and converts
 * BSON bytes to hex and back. The list is built on the first call and never changed afterwards, so
 * spans and pointers into it stay valid.
 */
#include "ordano/records/record_kinds.h"

#include <vector>

#include "common/codec/codec_error.h"

namespace ordano::records {
namespace {

// The families, in the order `ordano records kinds` lists them.
constexpr std::span<const RecordKind> (*kFamilies[])() = {
    mcp_record_kinds,
    model_content_record_kinds,
    user_input_record_kinds,
    conversation_record_kinds,
    session_record_kinds,
    model_catalogue_record_kinds,
    session_event_record_kinds,
    tool_event_record_kinds,
    operation_record_kinds,
    event_record_kinds,
};

// The digit's value ('7' gives 7, 'c' gives 12), or -1 for any other character, upper-case letters
// included.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::span<const RecordKind> record_kinds() {
  // A function-local static: the language runs the lambda once, even when threads make the first
  // call together.
  static const std::vector<RecordKind> kAll = [] {
    std::vector<RecordKind> all;
    for (const auto family : kFamilies) {
      const std::span<const RecordKind> kinds = family();
      all.insert(all.end(), kinds.begin(), kinds.end());
    }
    return all;
  }();
  return kAll;
}

// Linear scan with an exact match; if two rows shared a name, the earlier family's row would win.
const RecordKind* find_record_kind(std::string_view name) {
  for (const RecordKind& kind : record_kinds()) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // Plain char may be signed, and a negative value would index outside kDigits. Byte 0xC3 gives
    // "c3".
    const auto b = static_cast<unsigned char>(byte);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

std::string from_hex(std::string_view text) {
  // Only the ends are trimmed; a blank between digits reaches hex_digit and fails.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // An even length keeps text[i + 1] below in range. Blank input passes and gives no bytes.
  if (text.size() % 2 != 0) {
    throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Bson,
                                     "BSON input must be lower-case hex digits in pairs");
  }
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) {
      throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Bson,
                                       "BSON input must be lower-case hex digits in pairs");
    }
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

}  // namespace ordano::records
