// The list-skills operation: the skills the session's folder sees (or the
// folders asked for), one entry each, with the files that failed to load.
#include <fstream>

#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;

// Asks a running session for its skills and reads the answer from its event stream. Each test
// writes one loadable skill and one without front matter before spawning the session, takes the
// first event, then submits the operation and reads on to list_skills_response. With the feature
// on, the broken file shows up as an error beside the good skill; with it off, both lists are
// empty but each folder still gets its entry.
struct ListSkillsTest : SessionFixture {};

TEST_F(ListSkillsTest, TheSessionsFolderOrTheOnesAskedFor) {
  write_config();
  std::filesystem::create_directories(home / "skills/demo");
  std::ofstream(home / "skills/demo/SKILL.md") << "---\nname: demo\ndescription: a demo skill\n---\nDo it.\n";
  std::filesystem::create_directories(home / "skills/broken");
  std::ofstream(home / "skills/broken/SKILL.md") << "no front matter\n";
  spawn(build_config());
  ASSERT_TRUE(next());

  const std::string id = submit(Op{Op::ListSkills{}});
  const auto events = until("list_skills_response");
  const json& answer = events.back();
  EXPECT_EQ(answer["id"], id);
  ASSERT_EQ(answer["msg"]["skills"].size(), 1u);
  const json& entry = answer["msg"]["skills"][0];
  EXPECT_EQ(entry["cwd"], workspace.string());
  bool demo = false;
  // Searches by name, so the test holds even if other skills are listed too.
  for (const auto& skill : entry["skills"]) {
    if (skill["name"] == "demo") demo = skill["description"] == "a demo skill";
  }
  EXPECT_TRUE(demo) << entry.dump();
  ASSERT_EQ(entry["errors"].size(), 1u) << entry.dump();
  EXPECT_NE(entry["errors"][0]["path"].get<std::string>().find("broken"), std::string::npos);

  // Folders named in the operation replace the default of the session's own, so two folders give
  // two entries.
  submit(Op{Op::ListSkills{{folder.path(), workspace}, true}});
  const auto two = until("list_skills_response");
  EXPECT_EQ(two.back()["msg"]["skills"].size(), 2u);
}

TEST_F(ListSkillsTest, WithSkillsOffEveryFolderIsAnsweredEmpty) {
  write_config("[features]\nskills = false\n");
  std::filesystem::create_directories(home / "skills/demo");
  std::ofstream(home / "skills/demo/SKILL.md") << "---\nname: demo\ndescription: a demo skill\n---\nDo it.\n";
  std::filesystem::create_directories(home / "skills/broken");
  std::ofstream(home / "skills/broken/SKILL.md") << "no front matter\n";
  spawn(build_config());
  ASSERT_TRUE(next());

  submit(Op{Op::ListSkills{{folder.path(), workspace}, true}});
  const auto events = until("list_skills_response");
  const json& entries = events.back()["msg"]["skills"];
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  // Entries follow the order in which the folders were asked for.
  EXPECT_EQ(entries[0]["cwd"], folder.path().string());
  EXPECT_EQ(entries[1]["cwd"], workspace.string());
  for (const json& entry : entries) {
    EXPECT_TRUE(entry["skills"].empty()) << entry.dump();
    EXPECT_TRUE(entry["errors"].empty()) << entry.dump();
  }
}

}  // namespace
}  // namespace session_test
