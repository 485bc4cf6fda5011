#include "script_file.h"

#include <fstream>
#include <sstream>

namespace zir_tool {

std::optional<std::string> read_script_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

}  // namespace zir_tool
