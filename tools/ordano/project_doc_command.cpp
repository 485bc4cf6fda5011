// ordano project-doc [--cwd DIR]: the user instructions a session in DIR
// starts with (the configured instructions and the project documents), as
// {"user_instructions": text or null}. Warnings (a document cut to the
// budget, a link leading outside the project) go to standard error.
//
// Exit codes: 0 done, 1 the configuration failed to load, 2 usage.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/skills/skills_manager.h"
#include "ordano/skills/skills_section.h"

namespace ordano_tool {

namespace {

using ContextJson = nlohmann::ordered_json;

void print_context_json(const ContextJson& value) {
  const std::string text = value.dump(-1, ' ', false, ContextJson::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int project_doc_usage() {
  std::fputs("usage: ordano project-doc [--cwd DIR]\n", stderr);
  return 2;
}

}  // namespace

int run_project_doc_command(const std::vector<std::string>& args) {
  ordano::ConfigOverrides overrides;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--cwd" || i + 1 >= args.size()) return project_doc_usage();
    overrides.cwd = args[++i];
  }
  try {
    const ordano::Config config = ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build();
    ordano::SkillsManager skills(config.ordano_home);
    const auto instructions = ordano::session_user_instructions(config, skills);
    print_context_json(
        ContextJson{{"user_instructions", instructions ? ContextJson(*instructions) : ContextJson(nullptr)}});
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("project-doc", e.message());
    return 1;
  }
}

}  // namespace ordano_tool
