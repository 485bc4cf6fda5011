// `ordano project-doc` end to end: the home's own instructions joined with
// the project's documents, a link leading outside the project skipped, and
// the skills section a session adds after them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

// Runs `project-doc` and `context initial` as child processes over a temporary home and project,
// and compares the text they assemble for a session. The first test keeps one home and changes its
// files between runs, so each expectation depends on what was added or removed before it. The
// second reads the output as one JSON item per line, with the instructions ahead of the
// environment description.
TEST(ProjectDocCommand, JoinsTheHomesInstructionsWithTheProjectDocuments) {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env("QUENLOR_HOME", home.path().native());
  test_support::ScopedEnv no_managed("ORDANO_MANAGED_CONFIG_PATH", std::nullopt);
  test_support::TempFolder project;
  project.folder(".git");
  project.file("AGENTS.md", "X");
  project.file("secret.txt", "do not send");
  project.folder("sub");
  // The link is made before its target exists, which a symbolic link allows; the next line writes
  // the target. It leads into the home, which lies outside the project.
  std::filesystem::create_symlink(home.path() / "config.toml", project.path() / "sub/AGENTS.md");
  home.file("config.toml", "model = \"m\"\n[features]\nskills = false\n");

  // Starting in `sub` still finds the X one folder up, while the linked document there adds
  // nothing but a note on standard error and leaves the exit code at 0.
  auto run = test_support::run_tool(ORDANO_TOOL, {"project-doc", "--cwd", (project.path() / "sub").native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"user_instructions", "X"}}));
  EXPECT_NE(run.err.find("` points outside the project - skipped"), std::string::npos) << run.err;

  home.file("AGENTS.md", "mine\n");
  run = test_support::run_tool(ORDANO_TOOL, {"project-doc", "--cwd", project.path().native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The home's text comes first and loses its final line break, so `mine\n` is followed by exactly
  // one blank line before the separator.
  EXPECT_EQ(nlohmann::json::parse(run.out),
            (nlohmann::json{{"user_instructions", "mine\n\n--- project-doc ---\n\nX"}}));

  test_support::TempFolder empty;
  // With the home's document gone and an empty folder as the project, no source is left, and the
  // answer is null, not an empty string.
  std::filesystem::remove(home.path() / "AGENTS.md");
  run = test_support::run_tool(ORDANO_TOOL, {"project-doc", "--cwd", empty.path().native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"user_instructions", nullptr}}));

  // With skills on (the default) the section follows the documents.
  home.file("config.toml", "model = \"m\"\n");
  const auto skill = home.file("skills/deploy/SKILL.md", "---\nname: deploy\ndescription: Ship it.\n---\n");
  run = test_support::run_tool(ORDANO_TOOL, {"project-doc", "--cwd", project.path().native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string text = nlohmann::json::parse(run.out)["user_instructions"];
  EXPECT_TRUE(text.starts_with("X\n\n## Skills\n")) << text;
  // The section prints the resolved path, so the expected one is made canonical in case the
  // temporary folder is reached through a link.
  EXPECT_NE(text.find("\n- deploy: Ship it. (file: " + std::filesystem::canonical(skill).native() + ")\n"),
            std::string::npos)
      << text;

  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"project-doc", "--bogus"}).exit_code, 2);
}

TEST(ContextCommand, InitialItemsEndWithTheEnvironmentContext) {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env("QUENLOR_HOME", home.path().native());
  test_support::ScopedEnv no_managed("ORDANO_MANAGED_CONFIG_PATH", std::nullopt);
  // Turning skills off keeps their section out of the first item, whose text is compared in full
  // below.
  home.file("config.toml", "[features]\nskills = false\n");
  test_support::TempFolder project;
  project.file("AGENTS.md", "X");
  auto run = test_support::run_tool(ORDANO_TOOL, {"context", "initial", "--cwd", project.path().native(), "--approval",
                                                  "on-request", "--sandbox", "workspace-write"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<nlohmann::json> items;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) items.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["content"][0]["text"],
            "# AGENTS.md instructions for " + project.path().native() + "\n\n<INSTRUCTIONS>\nX\n</INSTRUCTIONS>");
  const std::string env = items[1]["content"][0]["text"];
  EXPECT_TRUE(env.starts_with("<environment_context>\n  <cwd>" + project.path().native() + "</cwd>\n")) << env;
  // The match stops at `<shell>` because what follows depends on the machine.
  EXPECT_NE(env.find("\n  <approval_policy>on-request</approval_policy>\n  <sandbox_mode>workspace-write</sandbox_mode>\n"
                     "  <network_access>restricted</network_access>\n  <shell>"),
            std::string::npos);
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"context", "initial", "--sandbox", "bogus"}).exit_code, 2);
}

}  // namespace
