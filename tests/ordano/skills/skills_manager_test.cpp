#include "ordano/skills/skills_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ordano/skills/skills_section.h"
#include "skills_support.h"

namespace {

namespace fs = std::filesystem;
using namespace skills_support;

TEST(SkillsManager, CachesPerDirectoryUntilForced) {
  test_support::TempFolder home;
  test_support::TempFolder work;
  ordano::SkillsManager manager(home.path());
  EXPECT_TRUE(fs::exists(home / "skills/.system/.ordano-system-skills.marker"));  // installed on creation

  const auto first = manager.skills_for_cwd(work.path());
  EXPECT_EQ(first.skills.size(), 3u);  // the system skills
  add_skill(home, "skills/mine", "mine");
  EXPECT_EQ(manager.skills_for_cwd(work.path()), first);
  // The same folder written another way is the same key.
  EXPECT_EQ(manager.skills_for_cwd(work.path().string() + "//./"), first);
  const auto reloaded = manager.skills_for_cwd_with_options(work.path(), true);
  EXPECT_EQ(reloaded.skills.size(), 4u);
  EXPECT_EQ(manager.skills_for_cwd(work.path()), reloaded);

  const auto listing = manager.list_skills({work.path(), home.path()}, false);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].cwd, work.path());
  EXPECT_EQ(listing[0].skills, reloaded.skills);
  EXPECT_EQ(listing[1].skills.size(), 4u);
}

TEST(SkillsManager, ConcurrentLookupsAndReloads) {
  test_support::TempFolder home;
  test_support::TempFolder work;
  ordano::SkillsManager manager(home.path());
  add_skill(home, "skills/mine", "mine");
  const std::vector<fs::path> dirs{work.path(), home.path(), work / "missing"};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const auto& dir = dirs[static_cast<std::size_t>(i + t) % dirs.size()];
        const auto outcome = manager.skills_for_cwd_with_options(dir, (i + t) % 3 == 0);
        if (outcome.skills.size() != 4u) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SkillsSection, Render) {
  EXPECT_EQ(ordano::render_skills_section({}), std::nullopt);
  ordano::SkillMetadata skill{"deploy", "Ship it.", "short", "C:\\skills\\deploy\\SKILL.md", ordano::SkillScope::Repo};
  const auto section = ordano::render_skills_section({skill});
  ASSERT_TRUE(section);
  EXPECT_EQ(section->rfind("## Skills\nThese skills are discovered at startup from multiple local sources.", 0), 0u);
  EXPECT_NE(section->find("\n- deploy: Ship it. (file: C:/skills/deploy/SKILL.md)\n- Discovery: "), std::string::npos);
  for (const char* label : {"- Trigger rules:", "- Missing/blocked:", "- How to use a skill (progressive disclosure):",
                            "- Description as trigger:", "- Coordination and sequencing:", "- Context hygiene:",
                            "- Safety and fallback:"})
    EXPECT_NE(section->find(label), std::string::npos) << label;
  EXPECT_NE(section->back(), '\n');
}

TEST(SkillsSection, MentionsAndInjections) {
  test_support::TempFolder dir;
  const auto deploy_path = add_skill(dir, "deploy", "deploy");
  const ordano::SkillMetadata deploy{"deploy", "d", std::nullopt, deploy_path, ordano::SkillScope::User};
  const ordano::SkillMetadata gone{"gone", "g", std::nullopt, dir / "gone/SKILL.md", ordano::SkillScope::User};
  using ordano::UserInput;
  auto mention = [](const std::string& name, const fs::path& path) { return UserInput{UserInput::Skill{name, path}}; };
  const UserInput text{UserInput::Text{"deploy please", std::nullopt}};

  // Twice, and with a trailing separator: one injection.
  auto found = ordano::collect_explicit_skill_mentions(
      {text, mention("deploy", deploy_path.string() + "/"), mention("deploy", deploy_path)}, {deploy, gone});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], deploy);
  // A "." inside the path names the same file.
  found = ordano::collect_explicit_skill_mentions({mention("deploy", deploy_path.parent_path() / "." / "SKILL.md")},
                                                  {deploy});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], deploy);
  // A first mention with the wrong path uses up the name.
  EXPECT_TRUE(ordano::collect_explicit_skill_mentions(
                  {mention("deploy", dir / "elsewhere"), mention("deploy", deploy_path)}, {deploy})
                  .empty());

  const auto injected = ordano::build_skill_injections(
      {mention("deploy", deploy_path), mention("gone", gone.path), mention("unknown", dir.path())},
      std::vector<ordano::SkillMetadata>{deploy, gone});
  ASSERT_EQ(injected.items.size(), 1u);
  const auto& message = std::get<ordano::ResponseItem::Message>(injected.items[0].value);
  EXPECT_EQ(std::get<ordano::ContentItem::InputText>(message.content.at(0).value).text,
            "<skill>\n<name>deploy</name>\n<path>" + deploy_path.string() + "</path>\n" + skill_md("deploy") +
                "\n</skill>");
  ASSERT_EQ(injected.warnings.size(), 1u);
  EXPECT_EQ(injected.warnings[0],
            "Failed to load skill gone at " + gone.path.string() + ": No such file or directory (os error 2)");
  // Without loaded skills (skills off) nothing is injected.
  EXPECT_TRUE(ordano::build_skill_injections({mention("deploy", deploy_path)}, std::nullopt).items.empty());
}

// A skill's file may change between the load that listed it and the mention
// that injects it (a command the model ran may rewrite the skills folder):
// only a regular file reached through no link, of a bounded size, is read.
TEST(SkillsSection, InjectionReadsOnlyTheFileAsListed) {
  test_support::TempFolder dir;
  test_support::TempFolder outside;
  const auto secret = outside.file("secret.txt", "---\nname: deploy\ndescription: d\n---\nTOP SECRET\n");
  using ordano::UserInput;
  auto inject = [](const fs::path& path) {
    const ordano::SkillMetadata skill{"deploy", "d", std::nullopt, path, ordano::SkillScope::Repo};
    return ordano::build_skill_injections({UserInput{UserInput::Skill{"deploy", path}}},
                                          std::vector<ordano::SkillMetadata>{skill});
  };
  auto expect_refused = [](const ordano::SkillInjections& injected, const std::string& why) {
    EXPECT_TRUE(injected.items.empty()) << why;
    ASSERT_EQ(injected.warnings.size(), 1u) << why;
    EXPECT_EQ(injected.warnings[0].rfind("Failed to load skill deploy at ", 0), 0u) << injected.warnings[0];
    EXPECT_EQ(injected.warnings[0].find("TOP SECRET"), std::string::npos);
  };

  // The file itself replaced by a link to a file elsewhere.
  const auto linked = dir / "linked/SKILL.md";
  fs::create_directories(linked.parent_path());
  fs::create_symlink(secret, linked);
  expect_refused(inject(linked), "a link in place of the file");

  // A folder on the way replaced by a link.
  fs::create_directory_symlink(outside.path(), dir / "folder-link");
  fs::rename(secret, outside / "SKILL.md");
  expect_refused(inject(dir / "folder-link/SKILL.md"), "a link on the way");

  // Larger than a skill file may be.
  const auto huge = dir.file("huge/SKILL.md", skill_md("deploy") + std::string(kSkillFileBound, 'x'));
  expect_refused(inject(huge), "too large");
  // At the bound it is read whole.
  const std::string body = skill_md("deploy");
  const auto full = dir.file("full/SKILL.md", body + std::string(kSkillFileBound - body.size(), 'x'));
  const auto whole = inject(full);
  ASSERT_EQ(whole.items.size(), 1u);
  EXPECT_TRUE(whole.warnings.empty());

  // A pipe is not waited on: nothing would ever be written into it.
  const auto pipe = dir / "pipe/SKILL.md";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return inject(pipe); });
  if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Let the stuck read end so the test can.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the injection waited on a pipe";
  }
  expect_refused(reading.get(), "a pipe");
}

}  // namespace
