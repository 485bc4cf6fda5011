// zir parse FILE | zir parse -e TEXT: the syntax tree of a script as JSON on
// stdout (exit 0), or the rendered parse error on stderr (exit 1). With -e,
// a text that is a single expression rather than a script (no ";") prints
// that expression's tree. Usage errors exit 2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "commands.h"
#include "script_file.h"
#include "zir/parser/parser.h"
#include "zir/parser/syntax_tree_json.h"

namespace zir_tool {
namespace {

int parse_usage() {
  std::fputs("usage: zir parse FILE\n       zir parse -e TEXT      (a script, or a single expression)\n", stderr);
  return 2;
}

}  // namespace

int run_parse_command(const std::vector<std::string>& args) {
  std::string source;
  std::optional<std::string> file;
  if (args.size() == 2 && args[0] == "-e") {
    source = args[1];
  } else if (args.size() == 1 && args[0] != "-e" && !args[0].empty()) {
    file = args[0];
    std::optional<std::string> content = read_script_file(*file);
    if (!content) {
      std::fprintf(stderr, "zir parse: cannot read %s: %s\n", file->c_str(), std::strerror(errno));
      return 1;
    }
    source = std::move(*content);
  } else {
    return parse_usage();
  }

  const zir::ParseResult parsed = zir::parse_statements(source);
  if (!parsed && !file) {
    // -e also takes a lone expression ("2^3^2"): show its tree.
    const zir::ExpressionParseResult expression = zir::parse_expression(source);
    if (expression) {
      const std::string json = zir::to_json(*expression.expression);
      std::fwrite(json.data(), 1, json.size(), stdout);
      std::fputc('\n', stdout);
      return 0;
    }
  }
  if (!parsed) {
    const zir::ZirError error = zir::to_parser_error(*parsed.failure, source, "Failed to parse script: ", file);
    std::fwrite(error.text().data(), 1, error.text().size(), stderr);
    return 1;
  }
  const std::string json = zir::to_json(parsed.statements);
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace zir_tool
