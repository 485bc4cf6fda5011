// `ordano skills` end to end against a temporary agent home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

TEST(SkillsCommand, ListsEachDirectory) {
  test_support::TempFolder home;
  test_support::TempFolder work;
  test_support::ScopedEnv home_env("QUENLOR_HOME", home.path().native());
  home.file("skills/mine/SKILL.md", "---\nname: mine\ndescription: Mine.\nmetadata:\n  short-description: \"\"\n---\n");
  home.file("skills/bad/SKILL.md", "\n---\nname: bad\n---\n");
  work.file(".ordano/skills/mine/SKILL.md", "---\nname: mine\ndescription: The repository's.\n---\n");

  auto run = test_support::run_tool(ORDANO_TOOL, {"skills", "--cwd", work.path().native(), "--cwd", home.path().native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto payload = nlohmann::json::parse(run.out);
  ASSERT_EQ(payload["skills"].size(), 2u);
  const auto& first = payload["skills"][0];
  EXPECT_EQ(first["cwd"], work.path().native());
  std::vector<std::string> names;
  for (const auto& skill : first["skills"]) names.push_back(skill["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"mine", "plan", "skill-creator", "skill-installer"}));
  // The repository's skill hides the user's; an empty short description is left out.
  EXPECT_EQ(first["skills"][0],
            (nlohmann::json{{"name", "mine"},
                            {"description", "The repository's."},
                            {"path", (work / ".ordano/skills/mine/SKILL.md").native()},
                            {"scope", "repo"}}));
  EXPECT_EQ(first["skills"][1]["scope"], "system");
  EXPECT_EQ(first["errors"], (nlohmann::json::array({{{"path", (home / "skills/bad/SKILL.md").native()},
                                                      {"message", "missing YAML frontmatter delimited by ---"}}})));
  EXPECT_EQ(payload["skills"][1]["skills"][0]["description"], "Mine.");
  EXPECT_EQ(payload["skills"][1]["skills"][0].count("short_description"), 0u);
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"skills", "--cwd"}).exit_code, 2);
}

}  // namespace
