// libFuzzer target for what the tool-server client reads from a server:
// the byte stream of a stdio server cut into messages (chunks split at
// every place the input says), each message parsed as the client's reader
// task parses it and read as every answer record it may be (initialize,
// tools, resources, templates, a read, a tool result), and handed to the
// client handler as a notification. Any input must end in a value or the
// reader's own error, never a crash or a sanitizer report; no framed
// message may exceed the cap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/record.h"
#include "common/jsonrpc/jsonrpc.h"
#include "ordano/mcp/client_handler.h"
#include "ordano/mcp/line_framer.h"
#include "ordano/mcp/mcp_error.h"
#include "ordano/mcp/server_env.h"
#include "ordano/records/mcp_init.h"
#include "ordano/records/mcp_resources.h"
#include "ordano/records/mcp_tools.h"

namespace {

constexpr std::size_t kCap = 4096;

template <class T>
void read_as(const quenlor::codec::JsonValue& value) {
  try {
    const T record = quenlor::codec::read_json_value<T>(quenlor::codec::JsonValue(value));
    const T again = quenlor::codec::read_json_text<T>(quenlor::codec::to_json_text(record));
    if (!(again == record)) std::abort();
  } catch (const std::exception&) {
  }
}

void message(std::string_view text, const ordano::LoggingClientHandler& handler) {
  if (text.size() > kCap) std::abort();
  quenlor::codec::JsonValue value;
  try {
    value = quenlor::jsonrpc::parse_message(text);
  } catch (const quenlor::jsonrpc::MessageParseError&) {
    return;
  }
  if (!value.is_object()) return;
  if (const auto method = value.find("method"); method != value.end() && method->is_string()) {
    const auto params = value.find("params");
    handler.handle_notification(method->get<std::string>(),
                                params == value.end() ? quenlor::codec::JsonValue() : *params);
    return;
  }
  const auto result = value.find("result");
  if (result == value.end()) return;
  read_as<ordano::mcp::InitializeResult>(*result);
  read_as<ordano::mcp::ListToolsResult>(*result);
  read_as<ordano::mcp::ListResourcesResult>(*result);
  read_as<ordano::mcp::ListResourceTemplatesResult>(*result);
  read_as<ordano::mcp::ReadResourceResult>(*result);
  try {
    (void)ordano::convert_call_tool_result(*result);
  } catch (const ordano::McpError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the chunk length the stream arrives in.
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  static const ordano::LoggingClientHandler handler({}, nullptr, [](const ordano::McpProgressUpdate&) {});
  ordano::McpLineFramer framer(kCap);
  std::size_t framed = 0;
  const auto on_line = [&](std::string_view line) {
    framed += line.size();
    message(line, handler);
  };
  const auto on_oversized = [&](std::size_t length) {
    if (length <= kCap) std::abort();
  };
  for (std::size_t at = 0; at < stream.size(); at += chunk) framer.feed(stream.substr(at, chunk), on_line, on_oversized);
  framer.finish(on_line, on_oversized);
  if (framed > stream.size()) std::abort();
  return 0;
}
