#pragma once
// One failure, one line on stderr: "zir COMMAND: message" (see
// common/tool_edge.h).
#include <string_view>

#include "common/tool_edge.h"

namespace zir_tool {

inline void print_error_line(std::string_view command, std::string_view message) {
  quenlor::tool_edge::print_error_line("zir", command, message);
}

}  // namespace zir_tool
