#include "common/codec/json_text_writer.h"

#include <array>

namespace quenlor::codec {
namespace {

// For each byte: 0 copy as it is, otherwise the letter after the reverse
// solidus ('u' for the \u00xx form).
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
