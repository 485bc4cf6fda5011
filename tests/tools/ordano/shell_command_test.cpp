// `ordano shell` end to end: the plain commands of an invocation (or null),
// the safety judgement, and usage errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

test_support::ToolRun ordano_shell(std::vector<std::string> args) {
  args.insert(args.begin(), "shell");
  return test_support::run_tool(ORDANO_TOOL, args, nullptr);
}

TEST(OrdanoShell, CommandsAndChecks) {
  struct Case {
    std::vector<std::string> args;
    const char* json;
  };
  const Case cases[] = {
      {{"commands", "--", "bash", "-lc", "ls && pwd"}, R"([["ls"],["pwd"]])"},
      {{"commands", "--", "bash", "-lc", "ls > out.txt"}, "null"},
      {{"commands", "--", "bash", "-lc", " "}, "[]"},
      {{"commands", "--", "pwsh", "-NonInteractive", "-Command", "dir"}, "null"},
      {{"check", "--", "zsh", "-lc", "ls && pwd"}, R"({"known_safe":true,"dangerous":false})"},
      {{"check", "--", "git", "-C", "r", "reset", "--hard"}, R"({"known_safe":false,"dangerous":true})"},
      {{"check", "--", "git", "branch", "-D", "x"}, R"({"known_safe":false,"dangerous":false})"},
      {{"summary", "--", "bash", "-lc", "cd src && cat main.rs"},
       R"([{"type":"read","cmd":"cat main.rs","name":"main.rs","path":"src/main.rs"}])"},
      {{"summary", "--", "rg", "--files"}, R"([{"type":"search","cmd":"rg --files","path":null,"query":null}])"},
  };
  for (const auto& c : cases) {
    const auto run = ordano_shell(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out, nullptr, false), nlohmann::json::parse(c.json)) << c.args.back();
  }
}

TEST(OrdanoShell, UsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"commands"}, {"commands", "bash"}, {"nonsense", "--", "ls"}}) {
    EXPECT_EQ(ordano_shell(args).exit_code, 2);
  }
}

}  // namespace
