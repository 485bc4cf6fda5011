// zir parquet cat FILE | from-csv CSV OUT: the parquet subcommands, each in
// its own parquet_<name>_command.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace zir_tool {

int run_parquet_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "cat") return run_parquet_cat_command(rest);
    if (args[0] == "from-csv") return run_parquet_from_csv_command(rest);
  }
  std::fputs("usage: zir parquet cat FILE\n       zir parquet from-csv CSV OUT\n", stderr);
  return 2;
}

}  // namespace zir_tool
