// Error bodies as text, decoded by what the reply says of its charset.
#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "ordano/model/api_transport.h"

namespace ordano::api {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The charset parameter of a Content-Type value, lower case, unquoted.
std::string charset_of(std::string_view content_type) {
  std::string lowered;
  for (char c : content_type) lowered += lower(c);
  std::size_t at = 0;
  while ((at = lowered.find(';', at)) != std::string::npos) {
    ++at;
    while (at < lowered.size() && (lowered[at] == ' ' || lowered[at] == '\t')) ++at;
    if (lowered.compare(at, 8, "charset=") != 0) continue;
    std::string_view value = std::string_view(lowered).substr(at + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

bool is_utf8_label(std::string_view charset) {
  return charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8";
}

// Through iconv, each byte it cannot convert as one U+FFFD; nothing when
// the charset is unknown to it.
std::optional<std::string> convert(std::string_view bytes, const std::string& charset) {
  // Labels that name a charset only loosely are read as what the web reads them as.
  std::string from = charset;
  if (from == "latin1" || from == "iso-8859-1" || from == "us-ascii" || from == "ascii") from = "windows-1252";
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement, then go on after it.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &to, &to_left);
  out.append(buffer, static_cast<std::size_t>(to - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string decode_body_text(std::string_view bytes, const std::string* content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) {
    if (auto text = convert(bytes.substr(2), "utf-16le")) return *text;
  }
  if (bytes.starts_with("\xFE\xFF")) {
    if (auto text = convert(bytes.substr(2), "utf-16be")) return *text;
  }
  const std::string charset = content_type ? charset_of(*content_type) : std::string();
  if (!is_utf8_label(charset)) {
    if (auto text = convert(bytes, charset)) return *text;
  }
  return lossy_utf8(bytes);
}

}  // namespace ordano::api
