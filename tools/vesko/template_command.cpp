// vesko template NAME [VARS]: the prompt template reference of NAME with the
// variables VARS (JSON text; an empty object when not given), {"reference"}.
#include <string>
#include <vector>

#include "commands.h"
#include "edge.h"
#include "vesko/prompt_template_ref.h"

namespace vesko_tool {

int run_template_command(const std::vector<std::string>& args) {
  constexpr const char* kUsage = "vesko template NAME [VARS]    (VARS: JSON text, {} when not given)";
  if (args.empty() || args.size() > 2) return usage_error("template", "template NAME [VARS]", kUsage);
  JsonValue vars = JsonValue::object();
  if (args.size() == 2) {
    try {
      vars = quenlor::codec::read_json_text<JsonValue>(args[1]);
    } catch (const quenlor::codec::CodecError& error) {
      return fail("template", "JsonError", error.message());
    }
  }
  print_json_line(one_member("reference", vesko::prompt_template_ref(args[0], std::move(vars))));
  return 0;
}

}  // namespace vesko_tool
