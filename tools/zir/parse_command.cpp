#include <cstdio>

#include "commands.h"

namespace zir_tool {

// Replaced by the real command when the parser lands.
int run_parse_command(const std::vector<std::string>&) {
  std::fputs("zir parse: not built yet\n", stderr);
  return 2;
}

}  // namespace zir_tool
