// What the OAuth loopback listener reads from any local client: at most
// 4,048 bytes of request head. Checks: the verdict of bytes that start
// with the exit signal is to stop; a result is only ever a Full-Url's
// value, valid UTF-8; the page for a configured response always holds the
// callback script once per replaced tag, or once in front.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/oauth/oauth_listener.h"
#include "common/codec/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor::app::oauth;
  const std::string_view bytes(reinterpret_cast<const char*>(data), std::min(size, kRequestBufferSize));
  const RequestVerdict verdict = judge_request(bytes);
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kExitSignal, 4) == 0) {
    check(verdict.kind == RequestVerdict::Kind::stop);
  }
  if (verdict.kind == RequestVerdict::Kind::result) {
    check(quenlor::codec::is_valid_utf8(verdict.full_url));
    check(bytes.find("Full-Url") != std::string_view::npos);
  }
  const std::string script = callback_script("127.0.0.1", 8080);
  const std::string page = page_for(std::string(bytes), script);
  check(page.find(script) != std::string::npos);
  return 0;
}
