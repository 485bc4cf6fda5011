#pragma once
// The live output of a command run: one chunk of one stream, as the event
// "exec_command_output_delta" carries it.
//
//   {"call_id": "c1", "stream": "stdout", "chunk": "aGkK"}
//
// Keys in this order, all written and all required; "stream" is "stdout"
// or "stderr"; "chunk" holds the raw bytes (not necessarily UTF-8) as
// padded base64 of the standard alphabet, in JSON and BSON alike. A chunk
// that is not such base64 fails with "invalid base64 in an output chunk".
// The event envelope (tag, submission id) is built around it by its users.

#include <stdexcept>
#include <string>

#include "common/base64.h"
#include "ordano/records/record_rules.h"

namespace ordano {

enum class ExecOutputStream { Stdout, Stderr };

constexpr auto enum_table(ExecOutputStream) {
  return quenlor::codec::enumeration<ExecOutputStream>(
      "ExecOutputStream",
      {{ExecOutputStream::Stdout, "Stdout", "stdout"}, {ExecOutputStream::Stderr, "Stderr", "stderr"}});
}

// Bytes that travel as base64 text.
struct OutputChunk {
  std::string bytes;

  using wire_type = std::string;
  std::string to_wire() const { return quenlor::to_base64(bytes); }
  static OutputChunk from_wire(std::string&& text) {
    auto bytes = quenlor::from_base64(text);
    if (!bytes) throw std::invalid_argument("invalid base64 in an output chunk");
    return {std::move(*bytes)};
  }
  bool operator==(const OutputChunk&) const = default;
};

struct ExecCommandOutputDeltaEvent {
  std::string call_id;
  ExecOutputStream stream = ExecOutputStream::Stdout;
  OutputChunk chunk;

  QUENLOR_RECORD(ExecCommandOutputDeltaEvent, QUENLOR_FIELD(call_id, "call_id"), QUENLOR_FIELD(stream, "stream"),
                 QUENLOR_FIELD(chunk, "chunk"))
  bool operator==(const ExecCommandOutputDeltaEvent&) const = default;
};

}  // namespace ordano
