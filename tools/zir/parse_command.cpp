// zir parse [--pretty] FILE | -e TEXT: the syntax tree of a script as JSON
// on stdout (exit 0), or the rendered parse error on stderr (exit 1). With
// -e, a text that is a single expression rather than a script (no ";")
// prints that expression's tree. The JSON is one line, whose size grows with
// the script's alone; --pretty indents it, which grows with the nesting
// depth too. Usage errors exit 2.
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "error_line.h"
#include "script_file.h"
#include "zir/parser/parser.h"
#include "zir/parser/syntax_tree_json.h"

namespace zir_tool {
namespace {

int parse_usage() {
  std::fputs("usage: zir parse [--pretty] FILE\n       zir parse [--pretty] -e TEXT      (a script, or a single expression)\n",
             stderr);
  return 2;
}

}  // namespace

int run_parse_command(const std::vector<std::string>& all_args) {
  zir::JsonLayout layout = zir::JsonLayout::Compact;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < all_args.size(); ++i) {
    // The text after -e is taken as it is, even when it reads --pretty.
    const bool text_of_e = i > 0 && all_args[i - 1] == "-e" && args.size() == 1;
    if (all_args[i] == "--pretty" && !text_of_e) {
      layout = zir::JsonLayout::Pretty;
    } else {
      args.push_back(all_args[i]);
    }
  }
  std::string source;
  std::optional<std::string> file;
  if (args.size() == 2 && args[0] == "-e") {
    source = args[1];
  } else if (args.size() == 1 && args[0] != "-e" && !args[0].empty()) {
    file = args[0];
    FileText content = read_script_file(*file);
    if (!content.bytes) {
      print_error_line("parse", "cannot read " + *file + ": " + content.error);
      return 1;
    }
    source = std::move(*content.bytes);
  } else {
    return parse_usage();
  }

  const zir::ParseResult parsed = zir::parse_statements(source);
  if (!parsed && !file) {
    // -e also takes a lone expression ("2^3^2"): show its tree.
    const zir::ExpressionParseResult expression = zir::parse_expression(source);
    if (expression) {
      const std::string json = zir::to_json(*expression.expression, layout);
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
  const std::string json = zir::to_json(parsed.statements, layout);
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace zir_tool
