// zir lib list: the keys of the built-in script library, one per line.
// zir lib show KEY: the text of one library script (exit 1 when unknown).
#include <algorithm>
#include <cstdio>
#include <string>

#include "commands.h"
#include "zir/scripts/scripts.h"

namespace zir_tool {
namespace {

int lib_usage() {
  std::fputs("usage: zir lib list\n       zir lib show KEY\n", stderr);
  return 2;
}

}  // namespace

int run_lib_command(const std::vector<std::string>& args) {
  const zir::Scripts scripts;
  if (args.size() == 1 && args[0] == "list") {
    std::vector<std::string> keys = scripts.keys();
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) std::printf("%s\n", key.c_str());
    return 0;
  }
  if (args.size() == 2 && args[0] == "show") {
    try {
      const std::string text = scripts.get(args[1]);
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    } catch (const zir::ScriptError& error) {
      std::fprintf(stderr, "zir lib: %s\n", error.what());
      return 1;
    }
  }
  return lib_usage();
}

}  // namespace zir_tool
