#pragma once
// One failure, one line on stderr: "ordano COMMAND: message" (see
// common/tool_edge.h).
#include <string_view>

#include "common/tool_edge.h"

namespace ordano_tool {

inline void print_error_line(std::string_view command, std::string_view message) {
  quenlor::tool_edge::print_error_line("ordano", command, message);
}

}  // namespace ordano_tool
