// libFuzzer target for the application's bridge command check, which every
// command buffer from the web view passes before it is logged or sent: any
// bytes, under either schema, must end in a verdict, never a crash or a
// sanitizer report; the check must refuse, by name, every buffer the
// FlatBuffers library refuses, and refuse a buffer the library takes only
// for a string that is not UTF-8 or a vector of 8-byte values off its
// alignment; a buffer it takes must read back as text.
//
// Input: byte 0 chooses the schema (even: twslink's, odd: futulink's), the
// rest is the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "app/bridges/bridge_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace quenlor::app;
  const BridgeSchema schema = (data[0] & 1) == 0 ? BridgeSchema::Tws : BridgeSchema::Futu;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data + 1), size - 1);
  const bool library = library_verifies(schema, bytes);
  const auto walked = walk_bridge_command(schema, bytes);
  if (!library && (!walked || walked->empty())) std::abort();
  if (library && walked && walked->rfind("invalid UTF-8 in string at ", 0) != 0 &&
      walked->rfind("misaligned ", 0) != 0) {
    std::abort();
  }
  const auto checked = check_bridge_command(schema, bytes);
  if (checked.ok() != (library && !walked)) std::abort();
  if (checked) {
    if (checked->type_text.empty()) std::abort();
    const std::string text = command_text(schema, bytes);
    if (text.empty() || text.front() != '{') std::abort();
  }
  return 0;
}
