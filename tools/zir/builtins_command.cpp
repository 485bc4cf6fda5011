// zir builtins [NAME]: the function catalogue as JSON on stdout: every
// built-in in registry order, or the one named (in any letter case), each
// with its family, whether it can be called yet, its arguments and the facts
// the doctor, the warm-up analysis and `zir ta` read (look-back, look-ahead,
// result, effects, indicator form with defaults).
//
// Exit codes: 0 success; 1 a name that is no built-in, with one message on
// stderr; 2 a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "error_line.h"
#include "zir/functions/library/function_library.h"

namespace zir_tool {

int run_builtins_command(const std::vector<std::string>& args) {
  const auto usage = [](const std::string& problem) {
    std::fprintf(stderr, "zir builtins: %s\nusage: zir builtins [NAME]\n", problem.c_str());
    return 2;
  };
  if (args.size() > 1) return usage("one NAME only, not '" + args[0] + "' and '" + args[1] + "'");
  if (args.size() == 1 && (args[0].empty() || args[0][0] == '-')) return usage("unexpected argument '" + args[0] + "'");
  std::string json = args.empty() ? zir::catalogue_json() : zir::catalogue_entry_json(args[0]);
  if (json.empty()) {
    print_error_line("builtins", "unknown built-in '" + args[0] + "'");
    return 1;
  }
  json.push_back('\n');
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}

}  // namespace zir_tool
