/*
 * Renders a script position as text; a file name that is set but empty still gives ":3:7".
 */
#include "zir/error/location.h"

namespace zir {

std::string to_string(const Location& location) {
  const std::string line = std::to_string(location.line);
  const std::string column = std::to_string(location.column);
  if (location.file) return *location.file + ":" + line + ":" + column;
  return "line " + line + " column " + column;
}

}  // namespace zir
