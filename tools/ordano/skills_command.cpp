// ordano skills [--cwd DIR]... [--force-reload]: the skills of each working
// directory (the current one when none is named) as the list-skills
// payload {"skills":[{"cwd","skills":[...],"errors":[...]}, ...]}, one entry
// per directory in the order given. Like a session, it first installs the
// system skills into QUENLOR_HOME/skills/.system when they are missing or
// out of date.
//
// Exit codes: 0 done, 1 no agent home, 2 usage.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/skills/skills_manager.h"

namespace ordano_tool {

int run_skills_command(const std::vector<std::string>& args) {
  std::vector<std::filesystem::path> cwds;
  bool force_reload = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force-reload") {
      force_reload = true;
    } else if (args[i] == "--cwd" && i + 1 < args.size()) {
      cwds.emplace_back(args[++i]);
    } else {
      std::fputs("usage: ordano skills [--cwd DIR]... [--force-reload]\n", stderr);
      return 2;
    }
  }
  std::filesystem::path home;
  try {
    home = ordano::find_ordano_home();
  } catch (const ordano::ConfigError& e) {
    print_error_line("skills", e.message());
    return 1;
  }
  if (cwds.empty()) {
    std::error_code ec;
    cwds.push_back(std::filesystem::current_path(ec));
    if (ec) {
      print_error_line("skills", "cannot read the working directory: " + ec.message());
      return 1;
    }
  }
  ordano::SkillsManager manager(home);
  ordano::ListSkillsResponseEvent payload;
  payload.skills = manager.list_skills(cwds, force_reload);
  const std::string text = quenlor::codec::to_json_text(payload);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace ordano_tool
