#pragma once
// `quenlor dev bridge-commands`: the bridge command schemas from outside,
// one JSON line in, one out ("bridge": "tws" or "futu"):
//   {"op":"encode","bridge":B,"command":C}  -> {"bytes":[...]}
//       C the command in flatc's JSON, as an object or as its text
//   {"op":"check","bridge":B,"bytes":[...]} -> {"type":T} or {"error":E}
//       T the command type's text, E the check's refusal (bridge_commands.h)
//   {"op":"text","bridge":B,"bytes":[...]}  -> {"text":J} or {"error":E}
//       J the command as compact flatc JSON
// A bad line (no such op or bridge, bytes that are not 0-255) throws
// std::invalid_argument, answered as {"error": ...}.

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

codec::JsonValue bridge_commands_dev_op(const codec::JsonValue& line);

}  // namespace quenlor::app
