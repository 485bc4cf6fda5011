// What a page of the web view hands the window layer: the bridge's message
// text and the addresses of the "quenlor://app/" scheme. The first byte
// picks the piece. Checks: a message that reads has a name for a call or an
// event and a JSON object as a call's arguments, only the top frame of an
// application page passes, and the reply and event scripts are whole JSON;
// an address that reads names a path below the folder: no "..", ".", empty
// segment, leading slash or NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/app_error.h"
#include "app/shell/gtk/app_scheme.h"
#include "app/shell/gtk/web_view_bridge.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace {

using namespace quenlor;

void check(bool condition) {
  if (!condition) std::abort();
}

void bridge_message(std::string_view text) {
  app::BridgeMessage message;
  try {
    message = app::read_bridge_message(text);
  } catch (const app::AppError&) {
    return;
  }
  if (message.message.kind == app::ViewMessage::Kind::invoke) check(message.message.body.is_object());
  const bool allowed = app::sender_allowed(message, message.url);
  check(allowed == (message.top_frame && app::is_app_uri(message.url)));
  check(!app::sender_allowed(message, "https://example.com/"));
  // The answers and the event script carry the page's text as JSON only.
  const std::string reply = app::bridge_reply_text(true, message.message.body);
  check(codec::read_json_text<codec::JsonValue>(reply).is_object());
  const std::string script = app::event_script(message.message.name, message.message.body);
  const std::string_view head = "window.__QUENLOR__ && window.__QUENLOR__.__deliver(";
  check(script.compare(0, head.size(), head) == 0);
  check(script.size() >= head.size() + 2 && script.compare(script.size() - 2, 2, ");") == 0);
  const std::string arguments = "[" + script.substr(head.size(), script.size() - head.size() - 2) + "]";
  const auto both = codec::read_json_text<codec::JsonValue>(arguments);
  check(both.is_array() && both.size() == 2 && both[0] == message.message.name);
}

void scheme_address(std::string_view text) {
  const std::string uri = std::string(app::kAppOrigin) + std::string(text);
  const auto relative = app::frontend_relative_path(uri);
  if (!relative) return;
  check(!relative->empty() && relative->front() != '/' && relative->back() != '/');
  check(relative->find('\0') == std::string::npos);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative->find('/', start);
    const std::string_view part = std::string_view(*relative).substr(start, slash - start);
    check(!part.empty() && part != "." && part != "..");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  (void)app::mime_type_of(*relative);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    bridge_message(text);
  } else {
    scheme_address(text);
  }
  return 0;
}
