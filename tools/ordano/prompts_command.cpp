// ordano prompts: the custom prompts of the agent home's prompts folder
// (QUENLOR_HOME/prompts), as the list-custom-prompts payload
// {"custom_prompts":[{"name","path","content","description","argument_hint"}, ...]}.
//
// Exit codes: 0 done (no folder: an empty list), 2 usage.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "ordano/prompts/custom_prompts.h"

namespace ordano_tool {

int run_prompts_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: ordano prompts\n", stderr);
    return 2;
  }
  ordano::ListCustomPromptsResponseEvent payload;
  if (const auto dir = ordano::default_prompts_dir()) payload.custom_prompts = ordano::discover_prompts_in(*dir);
  const std::string text = quenlor::codec::to_json_text(payload);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace ordano_tool
