// zir parse [--pretty] FILE | -e TEXT: the syntax tree of a script as JSON
// on stdout (exit 0), or the rendered parse error on stderr (exit 1). With
// -e, a text that is a single expression rather than a script (no ";")
// prints that expression's tree. The JSON is one line, whose size grows with
// the script's alone; --pretty indents it, which grows with the nesting
// depth too. Usage errors exit 2.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "commands.h"
#include "error_line.h"
#include "script_file.h"
#include "zir/parser/parser.h"
#include "zir/parser/syntax_tree_json.h"

namespace zir_tool {
namespace {

int parse_usage(const std::string& problem) {
  std::fprintf(stderr, "zir parse: %s\n", problem.c_str());
  std::fputs("usage: zir parse [--pretty] FILE\n       zir parse [--pretty] -e TEXT      (a script, or a single expression)\n",
             stderr);
  return 2;
}

}  // namespace

int run_parse_command(const std::vector<std::string>& all_args) {
  zir::JsonLayout layout = zir::JsonLayout::Compact;
  std::optional<std::string> text;
  std::optional<std::string> file;
  for (std::size_t i = 0; i < all_args.size(); ++i) {
    const std::string& arg = all_args[i];
    if (arg == "-e") {
      // The text after -e is taken as it is, even when it reads --pretty.
      if (text) return parse_usage("option -e given twice");
      if (i + 1 >= all_args.size()) return parse_usage("-e needs a value");
      text = all_args[++i];
    } else if (arg == "--pretty") {
      layout = zir::JsonLayout::Pretty;
    } else if (arg.empty() || arg.starts_with("--")) {
      return parse_usage("unexpected argument '" + arg + "'");
    } else if (file) {
      return parse_usage("one FILE only, not '" + *file + "' and '" + arg + "'");
    } else {
      file = arg;
    }
  }
  if (file && text) return parse_usage("give either FILE or -e TEXT");
  if (!file && !text) return parse_usage("missing FILE or -e TEXT");
  std::string source;
  if (text) {
    source = std::move(*text);
  } else {
    FileText content = read_script_file(*file);
    if (!content.bytes) {
      print_error_line("parse", "cannot read " + *file + ": " + content.error);
      return 1;
    }
    source = std::move(*content.bytes);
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
