// libFuzzer target for reading one JSON-RPC message as a server does: any
// input ends in a message or a MessageParseError, never a crash or a
// sanitizer report. What is read must agree with itself: the id's text reads
// back to the id, a reply written with it is JSON with that id, and every
// repeated key names an object of the message that holds the key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/jsonrpc/jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor::jsonrpc;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Incoming incoming;
  try {
    incoming = parse_incoming(text);
  } catch (const MessageParseError&) {
    return 0;
  }
  if (incoming.value != parse_message(text)) std::abort();

  const Json id = id_of(incoming.value);
  if (incoming.id_text) {
    if (!id.is_number() || parse_message(*incoming.id_text) != id) std::abort();
  } else if (id.is_number()) {
    std::abort();
  }
  const std::string line = to_line(success_reply(id, Json::object()), incoming.id_text);
  if (line.find('\n') != std::string::npos || id_of(parse_message(line)) != id) std::abort();

  for (const RepeatedKey& key : incoming.repeated_keys) {
    const Json::json_pointer pointer(key.object);
    if (!incoming.value.contains(pointer)) std::abort();
    const Json& object = incoming.value.at(pointer);
    if (!object.is_object() || !object.contains(key.key)) std::abort();
  }
  return 0;
}
