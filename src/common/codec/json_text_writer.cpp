#include "common/codec/json_text_writer.h"

#include <array>

#include "common/codec/utf8.h"

namespace quenlor::codec {
namespace {

// For each byte: 0 copy as it is, 'x' the first byte of a multi-byte
// sequence (copied when the sequence is valid UTF-8), otherwise the letter
// after the reverse solidus ('u' for the \u00xx form).
constexpr auto kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  for (int c = 0x80; c < 0x100; ++c) table[static_cast<std::size_t>(c)] = 'x';
  return table;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const char letter = kEscapes[static_cast<unsigned char>(*p)];
    if (letter == 0) continue;
    if (letter == 'x') {
      const std::size_t length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                      reinterpret_cast<const unsigned char*>(end));
      if (length != 0) {
        p += length - 1;
        continue;
      }
      // A byte that is not part of valid UTF-8 (text from a file or a
      // script may hold any bytes): the replacement character keeps the
      // JSON valid UTF-8.
      out.append(run, p);
      run = p + 1;
      out.append("\\ufffd", 6);
      continue;
    }
    out.append(run, p);
    run = p + 1;
    if (letter == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escaped, 6);
    } else {
      const char escaped[2] = {'\\', letter};
      out.append(escaped, 2);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

}  // namespace quenlor::codec
