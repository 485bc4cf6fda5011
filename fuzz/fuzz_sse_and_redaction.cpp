// Server-sent event streams and log-line redaction, both fed with outside
// text. The event parser must give the same events however the bytes are
// split (the first byte picks the chunk size), and neither may crash;
// redaction keeps valid UTF-8 valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/utf8.h"
#include "common/http/sse_parser.h"
#include "common/log/redact.h"

namespace {

std::vector<std::string> parse(std::string_view text, std::size_t chunk) {
  std::vector<std::string> events;
  quenlor::http::SseParser parser(
      [&](const quenlor::http::SseEvent& e) {
        events.push_back(e.type + '\n' + e.data + '\n' + e.id);
        return true;
      },
      4096);
  for (std::size_t i = 0; i < text.size(); i += chunk) parser.feed(text.substr(i, chunk));
  if (parser.status() == quenlor::http::SseParser::Status::too_large) events.push_back("too large");
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 16 + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (parse(text, text.size() + 1) != parse(text, chunk)) std::abort();
  // Redaction replaces whole values only: valid UTF-8 stays valid.
  const std::string redacted = quenlor::log::redact_secrets(text);
  if (quenlor::codec::is_valid_utf8(text) && !quenlor::codec::is_valid_utf8(redacted)) std::abort();
  return 0;
}
