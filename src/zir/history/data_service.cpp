/*
 * Reads settings from the environment, puts the data service's credentials on a request and turns
 * a reply's body into UTF-8 text. Nothing is stored between calls, so a changed environment
 * variable takes effect at the next call that needs it. response_text decodes the whole body, and
 * response_excerpt then shortens that decoded text, so its byte counts refer to the text and not
 * to the body as received.
 */
#include "zir/history/data_service.h"

#include <cstdint>
#include <cstdlib>

#include "common/codec/utf8.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "zir/market/text_rules.h"

namespace zir {

std::optional<std::string> trimmed_environment(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !quenlor::codec::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view trimmed = instruments_text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void apply_data_service_auth(quenlor::http::HttpRequest& request, const std::optional<VeskoAuth>& auth) {
  std::optional<std::string> token = auth ? std::optional(auth->access_token) : trimmed_environment("QUENLOR_ACCESS_TOKEN");
  if (!token) return;
  request.bearer(*token);
  std::optional<std::string> email;
  // An e-mail that is present but empty still counts as given, so the environment is not asked and
  // the last test leaves the header out.
  if (auth && auth->email) {
    email = auth->email;
  } else {
    email = trimmed_environment("QUENLOR_EMAIL");
  }
  if (email && !email->empty()) request.header("X-Quenlor-Email", *email);
}

namespace {

std::string lowered_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string content_type_charset(std::string_view content_type) {
  const std::string lowered = lowered_ascii(content_type);
  std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  // 8 is the length of "charset=". The value runs to the next ";" and loses one pair of quotes:
  // `text/html; charset="UTF-8"; v=1` gives utf-8.
  std::string_view value = std::string_view(lowered).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = instruments_text::trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string response_text(const quenlor::http::HttpResponse& response) {
  const std::string* content_type = response.header("Content-Type");
  const std::string charset = content_type ? content_type_charset(*content_type) : std::string();
  const std::string& body = response.body;
  std::string out;
  out.reserve(body.size());
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "windows-1252") {
    // Plain char may be signed, so the byte passes through unsigned char before it widens. 0xE9
    // then takes the two-byte branch and comes out as C3 A9.
    for (const char c : body) append_code_point(out, static_cast<unsigned char>(c));
    return out;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const auto* end = p + body.size();
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    const std::size_t length = quenlor::codec::utf8_sequence_length(p, end);
    if (length == 0) {
      // Only one byte is given up, so decoding resumes at the very next byte and a valid character
      // there is kept.
      out += "\xEF\xBF\xBD";
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  return out;
}

std::string response_excerpt(const quenlor::http::HttpResponse& response) {
  std::string text = response_text(response);
  // 3000 ASCII bytes are cut at 2048, with 952 reported as left over. If a two-byte character
  // straddles the limit, the cut is at 2047 and 953 are left.
  const std::size_t cut = quenlor::codec::utf8_prefix(text, kResponseExcerptBytes).size();
  if (cut == text.size()) return text;
  const std::size_t rest = text.size() - cut;
  text.resize(cut);
  text += " ... (" + std::to_string(rest) + " more bytes)";
  return text;
}

}  // namespace zir
