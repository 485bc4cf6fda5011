#pragma once
// One failure, one line on stderr: "ordano COMMAND: message" (see
// common/tool_edge.h).
#include <set>
#include <string>
#include <string_view>

#include "common/tool_edge.h"

namespace ordano_tool {

inline void print_error_line(std::string_view command, std::string_view message) {
  quenlor::tool_edge::print_error_line("ordano", command, message);
}

// For a flag that takes one value: true the first time it is met; after
// that false, with "ordano COMMAND: FLAG given twice". The last of two
// values silently winning would let an appended --sandbox or --decide
// override the one a script meant.
inline bool first_time(std::string_view command, std::set<std::string>& seen, const std::string& flag) {
  if (seen.insert(flag).second) return true;
  print_error_line(command, flag + " given twice");
  return false;
}

}  // namespace ordano_tool
