// The plan and skill-creator system skills' scripts, run with python3 from
// the installed copy.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ordano/skills/skills.h"
#include "ordano/skills/system_skills.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Each test installs the system skills into its own temporary home and runs the scripts from
// there, so plans and skills made by one test are not seen by another.
class SystemSkillScripts : public ::testing::Test {
 protected:
  // The install returns an error or nothing, so a false result is success. A fatal failure here
  // keeps the test body from running against a missing installation.
  void SetUp() override { ASSERT_FALSE(ordano::install_system_skills(home_.path())); }

  // The script path is relative to the installed skills/.system folder and becomes the first
  // argument to python3, ahead of the script's own arguments. The caller keeps input alive for the
  // call, since it is passed by pointer.
  test_support::ToolRun python(const std::string& script, const std::vector<std::string>& args,
                               const std::string* input = nullptr) {
    std::vector<std::string> all{(home_ / "skills/.system" / script).string()};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::run_tool("/usr/bin/python3", all, input);
  }

  // Must stay declared before home_env_, whose initializer reads this folder's path; members are
  // built in declaration order.
  test_support::TempFolder home_;
  test_support::ScopedEnv home_env_{"QUENLOR_HOME", home_.path().string()};
  // Keeps python from writing __pycache__ folders beside the installed scripts when one imports
  // another.
  test_support::ScopedEnv no_bytecode_{"PYTHONDONTWRITEBYTECODE", "1"};
};

TEST_F(SystemSkillScripts, Plans) {
  const std::string body = "1. Read the code.\n2. Change it.\n";
  // The description holds a line feed on purpose: the listing below has one line per plan, and
  // must show it as "Fix the build".
  auto run = python("plan/scripts/create_plan.py", {"fix-build", "--description", "Fix the\nbuild"}, &body);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(home_ / "plans/fix-build.md"));
  run = python("plan/scripts/list_plans.py", {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // rfind with position 0 can match only at the start, so a result of 0 means that the output
  // begins with this plan's name and status.
  EXPECT_EQ(run.out.rfind("fix-build\tdraft\t", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\tFix the build\n"), std::string::npos) << run.out;
  run = python("plan/scripts/read_plan_frontmatter.py", {"fix-build"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\"status\": \"draft\""), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Read the code"), std::string::npos);  // the body is not read
  // A plan edited into another encoding is still listed, and does not
  // stop the listing of the others.
  std::ofstream(home_ / "plans/latin.md") << "---\nname: latin\ndescription: caf\xe9\nstatus: draft\n---\n";
  run = python("plan/scripts/list_plans.py", {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("fix-build\tdraft\t"), std::string::npos) << run.out;
  // The lone byte E9 is not valid UTF-8 and comes out as EF BF BD, the replacement character
  // U+FFFD. The third column is a question mark for this plan, whose front matter holds only a
  // name, description and status.
  EXPECT_NE(run.out.find("latin\tdraft\t?\tcaf\xef\xbf\xbd\n"), std::string::npos) << run.out;
  run = python("plan/scripts/read_plan_frontmatter.py", {"latin"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // A name never leaves the plans folder.
  const std::string empty;
  // Joined to the plans folder, this name would resolve to escape.md directly under the home,
  // which is where the check below looks.
  run = python("plan/scripts/create_plan.py", {"../escape", "--description", "x"}, &empty);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(home_ / "escape.md"));
  // Nor does a line feed get into a file name: the name check covers the
  // whole name.
  run = python("plan/scripts/create_plan.py", {"fix-build\n", "--description", "x"}, &empty);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(home_ / "plans/fix-build\n.md"));
  run = python("plan/scripts/read_plan_frontmatter.py", {"fix-build\n"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("invalid plan name"), std::string::npos) << run.err;
}

TEST_F(SystemSkillScripts, CreateValidateAndPackASkill) {
  const auto where = home_ / "work";
  auto run = python("skill-creator/scripts/init_skill.py",
                    {"demo", "--path", where.string(), "--resources", "scripts,references", "--examples"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(where / "demo/scripts/example.py"));
  // The same trailing line feed as for plan names, here in what would become a folder name.
  run = python("skill-creator/scripts/init_skill.py", {"other\n", "--path", where.string()});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(where / "other\n"));
  EXPECT_TRUE(fs::is_regular_file(where / "demo/references/example.md"));
  // The template is a skill the loader reads, named as its folder.
  const auto parsed = ordano::parse_skill_file(where / "demo/SKILL.md", ordano::SkillScope::User);
  // Parsing yields either metadata or another alternative; this must be settled before std::get,
  // which throws on the wrong one.
  ASSERT_TRUE(std::holds_alternative<ordano::SkillMetadata>(parsed));
  EXPECT_EQ(std::get<ordano::SkillMetadata>(parsed).name, "demo");

  run = python("skill-creator/scripts/quick_validate.py", {(where / "demo").string()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  run = python("skill-creator/scripts/package_skill.py", {(where / "demo").string(), (home_ / "out").string()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(fs::is_regular_file(home_ / "out/demo.skill"));

  // The validator gives the loader's texts.
  std::ofstream(where / "demo/SKILL.md") << "---\nname: " << std::string(65, 'x') << "\ndescription: d\n---\n";
  // The name has 65 characters, one more than the limit of 64.
  run = python("skill-creator/scripts/quick_validate.py", {(where / "demo").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "invalid name: exceeds maximum length of 64 characters\n");
  std::ofstream(where / "demo/SKILL.md") << "\n---\nname: demo\n---\n";
  // The blank first line is the point: a delimited block follows, but it does not start the file,
  // so it does not count as front matter.
  run = python("skill-creator/scripts/quick_validate.py", {(where / "demo").string()});
  EXPECT_EQ(run.out, "missing YAML frontmatter delimited by ---\n");
  // Each refused packing gets its own output folder, so the package made earlier in out cannot be
  // mistaken for a result of this call.
  run = python("skill-creator/scripts/package_skill.py", {(where / "demo").string(), (home_ / "out2").string()});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(home_ / "out2/demo.skill"));
  // A file that is not UTF-8 is refused with the loader's text, not a
  // traceback; so is packing it.
  std::ofstream(where / "demo/SKILL.md") << "---\nname: demo\ndescription: caf\xe9\n---\n";
  // Byte E9 again, but unlike the plan listing, which substitutes it, the validator refuses the
  // file.
  run = python("skill-creator/scripts/quick_validate.py", {(where / "demo").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "failed to read file: stream did not contain valid UTF-8\n");
  EXPECT_EQ(run.err, "");
  run = python("skill-creator/scripts/package_skill.py", {(where / "demo").string(), (home_ / "out3").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "failed to read file: stream did not contain valid UTF-8\n");
  EXPECT_FALSE(fs::exists(home_ / "out3/demo.skill"));
}

}  // namespace
