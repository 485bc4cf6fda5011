#pragma once
// What every record of the agent core shares. Each record is a plain value
// declared once for the record codec (common/codec/record.h): its JSON text,
// JSON value and BSON forms, its readers (object and positional forms, from
// JSON text, JSON values and BSON through buffered content) and its exact
// failure messages all follow from that declaration.
//
// Errors: every reader throws quenlor::codec::CodecError, whose message is
// the exact text of the failure (JSON text readers append " at line L column
// C"). Writing never fails, except BSON writes of an unsigned integer above
// 9223372036854775807 and writes of a path that is not UTF-8.
//
// Diagnostic text (quenlor::codec::debug_text) of every record here, and of
// lists and maps of them, is cut after kDebugTextLimit bytes with "…": the
// records keep whatever a model or a tool server sent, however large, but no
// log line carries all of it.

#include <cstddef>

#include "common/codec/record.h"

namespace ordano {

inline constexpr std::size_t kDebugTextLimit = 4096;
QUENLOR_DEBUG_TEXT_LIMIT(kDebugTextLimit)

namespace mcp {
// The records of the tool-server protocol share the limit.
using ::ordano::quenlor_debug_text_limit;
}  // namespace mcp

}  // namespace ordano
