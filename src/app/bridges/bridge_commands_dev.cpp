/*
 * Answers one developer request per call by running the bridge command codec on it. The op name
 * picks the branch; each branch first reads the schema and its input from the line, then hands
 * them to the codec. A malformed line throws, while a command that `check` or `text` refuses comes
 * back as an "error" member of a normal answer.
 */
#include "app/bridges/bridge_commands_dev.h"

#include <stdexcept>
#include <string>

#include "app/bridges/bridge_commands.h"

namespace quenlor::app {
namespace bridge_commands_dev_detail {

// A missing, non-string or unknown name gets the same message, so the caller sees one rule for the
// field.
BridgeSchema schema_of_line(const codec::JsonValue& line) {
  const auto found = line.find("bridge");
  if (found == line.end() || !found->is_string()) throw std::invalid_argument("`bridge` must be \"tws\" or \"futu\"");
  const auto schema = bridge_schema_named(found->get<std::string>());
  if (!schema) throw std::invalid_argument("`bridge` must be \"tws\" or \"futu\"");
  return *schema;
}

// The range is tested on the wide integer before the cast, because a cast would wrap: 255 is kept,
// while 256 would turn into 0 and so throws instead. An empty array gives an empty command, which
// is left for the codec to judge.
CommandBytes bytes_of_line(const codec::JsonValue& line) {
  const auto found = line.find("bytes");
  if (found == line.end() || !found->is_array()) throw std::invalid_argument("`bytes` must be an array of 0-255");
  CommandBytes bytes;
  bytes.reserve(found->size());
  for (const codec::JsonValue& value : *found) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255) {
      throw std::invalid_argument("`bytes` must be an array of 0-255");
    }
    bytes.push_back(static_cast<std::byte>(value.get<std::int64_t>()));
  }
  return bytes;
}

}  // namespace bridge_commands_dev_detail

using namespace bridge_commands_dev_detail;

codec::JsonValue bridge_commands_dev_op(const codec::JsonValue& line) {
  const auto op = line.find("op");
  // A missing or non-string op becomes an empty name, matches no branch and ends at the throw
  // below.
  const std::string name = op != line.end() && op->is_string() ? op->get<std::string>() : std::string();
  codec::JsonValue out = codec::JsonValue::object();
  if (name == "encode") {
    const BridgeSchema schema = schema_of_line(line);
    const auto command = line.find("command");
    if (command == line.end() || !(command->is_string() || command->is_object())) {
      throw std::invalid_argument("`command` must be the command's JSON, as an object or a text");
    }
    // A text is taken as it stands, since dumping it would add quotes and escapes; an object is
    // serialised, so both forms reach the encoder as plain JSON text.
    const std::string text = command->is_string() ? command->get<std::string>() : command->dump();
    const CommandBytes bytes = encode_command_text(schema, text);
    codec::JsonValue list = codec::JsonValue::array();
    for (const std::byte b : bytes) list.push_back(static_cast<int>(b));
    out["bytes"] = std::move(list);
    return out;
  }
  if (name == "check") {
    const BridgeSchema schema = schema_of_line(line);
    const CommandBytes bytes = bytes_of_line(line);
    auto checked = check_bridge_command(schema, bytes);
    if (checked) {
      out["type"] = checked->type_text;
    } else {
      out["error"] = checked.error();
    }
    return out;
  }
  if (name == "text") {
    const BridgeSchema schema = schema_of_line(line);
    const CommandBytes bytes = bytes_of_line(line);
    // command_text refuses by throwing, unlike the check, which returns its refusal. Only
    // std::invalid_argument becomes an answer; other exceptions pass through.
    try {
      out["text"] = command_text(schema, bytes);
    } catch (const std::invalid_argument& e) {
      out["error"] = e.what();
    }
    return out;
  }
  throw std::invalid_argument("unknown op `" + name + "` (known: encode, check, text)");
}

}  // namespace quenlor::app
