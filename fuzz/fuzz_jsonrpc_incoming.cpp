// libFuzzer target for reading one JSON-RPC message as a server does: any
// input ends in a message or a MessageParseError, never a crash or a
// sanitizer report. What is read must agree with itself: the id's text reads
// back to the id, a reply written with it is JSON with that id, and every
// repeated key names an object of the message that holds the key. The
// scans of a message too deep to read (its depth, its top-level id) stay
// within any text, and on a message that reads they agree with the reading.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/jsonrpc/jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor::jsonrpc;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The scans a client makes of a message too deep to read take any text.
  const std::size_t depth = nesting_depth(text);
  if (const auto member = top_level_member_text(text, "id")) {
    if (member->data() < text.data() || member->data() + member->size() > text.data() + text.size()) std::abort();
  }
  Incoming incoming;
  try {
    incoming = parse_incoming(text);
  } catch (const MessageParseError&) {
    return 0;
  }
  if (incoming.value != parse_message(text)) std::abort();
  // A wider bound reads the same; the depth scan bounds what was read.
  if (parse_message(text, 256) != incoming.value || depth > 128) std::abort();
  if (const Json id = id_of(incoming.value); id.is_number_integer()) {
    const auto member = top_level_member_text(text, "id");
    if (!member || parse_message(*member) != id) std::abort();
  }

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
