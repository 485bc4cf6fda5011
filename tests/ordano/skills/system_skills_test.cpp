#include "ordano/skills/system_skills.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "ordano/skills/skills.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

const char* const kFiles[] = {
    "plan/SKILL.md", "plan/LICENSE.txt", "plan/scripts/create_plan.py", "plan/scripts/list_plans.py",
    "plan/scripts/plan_utils.py", "plan/scripts/read_plan_frontmatter.py", "skill-creator/SKILL.md",
    "skill-creator/license.txt", "skill-creator/scripts/init_skill.py", "skill-creator/scripts/package_skill.py",
    "skill-creator/scripts/quick_validate.py", "skill-installer/SKILL.md", "skill-installer/LICENSE.txt",
    "skill-installer/scripts/github_utils.py", "skill-installer/scripts/install-skill-from-github.py",
    "skill-installer/scripts/list-curated-skills.py",
};

TEST(SystemSkills, EmbeddedSet) {
  EXPECT_EQ(ordano::embedded_fingerprint(ordano::system_skills_dir()), "943a84e4f6d9a846");
  test_support::TempFolder home;
  ASSERT_FALSE(ordano::install_system_skills(home.path()));
  const fs::path cache = home / "skills/.system";
  EXPECT_EQ(ordano::system_cache_root_dir(home.path()), cache);
  EXPECT_EQ(read(cache / ".ordano-system-skills.marker"), "943a84e4f6d9a846\n");
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(cache))
    if (entry.is_regular_file()) ++files;
  EXPECT_EQ(files, std::size(kFiles) + 1);  // and the marker
  for (const char* file : kFiles) EXPECT_TRUE(fs::is_regular_file(cache / file)) << file;
  // The licences are the Apache License 2.0 text.
  for (const char* licence : {"plan/LICENSE.txt", "skill-creator/license.txt", "skill-installer/LICENSE.txt"}) {
    const std::string text = read(cache / licence);
    EXPECT_EQ(text.size(), 11358u) << licence;
    EXPECT_NE(text.find("Apache License\n                           Version 2.0, January 2004"), std::string::npos);
  }
  // Each skill loads under the system scope, named as its folder, with a
  // short description.
  const auto outcome = ordano::load_skills_from_roots({{cache, ordano::SkillScope::System}});
  ASSERT_EQ(outcome.skills.size(), 3u);
  for (const auto& skill : outcome.skills) {
    EXPECT_EQ(skill.path.parent_path().filename(), skill.name);
    EXPECT_EQ(skill.scope, ordano::SkillScope::System);
    EXPECT_TRUE(skill.short_description) << skill.name;
  }
  EXPECT_EQ(outcome.skills[0].name, "plan");
  EXPECT_EQ(outcome.skills[2].name, "skill-installer");
}

TEST(SystemSkills, MarkerDecidesReinstall) {
  test_support::TempFolder home;
  ASSERT_FALSE(ordano::install_system_skills(home.path()));
  const fs::path cache = home / "skills/.system";
  // Unchanged set: nothing is written, whatever the user did inside.
  home.file("skills/.system/plan/SKILL.md", "edited");
  fs::remove(cache / "skill-creator/license.txt");
  home.file("skills/.system/.ordano-system-skills.marker", "  943a84e4f6d9a846 \n\n");
  ASSERT_FALSE(ordano::install_system_skills(home.path()));
  EXPECT_EQ(read(cache / "plan/SKILL.md"), "edited");
  EXPECT_FALSE(fs::exists(cache / "skill-creator/license.txt"));

  // Without the marker everything is rewritten and strays go.
  home.file("skills/.system/mine.txt", "x");
  fs::remove(cache / ".ordano-system-skills.marker");
  ASSERT_FALSE(ordano::install_system_skills(home.path()));
  EXPECT_NE(read(cache / "plan/SKILL.md"), "edited");
  EXPECT_TRUE(fs::exists(cache / "skill-creator/license.txt"));
  EXPECT_FALSE(fs::exists(cache / "mine.txt"));

  // A pipe at the marker's place is not waited on: it counts as no marker.
  fs::remove(cache / ".ordano-system-skills.marker");
  ASSERT_EQ(::mkfifo((cache / ".ordano-system-skills.marker").c_str(), 0600), 0);
  auto install = std::async(std::launch::async, [&] { return ordano::install_system_skills(home.path()); });
  if (install.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the waiting open go on, so that the test ends.
    const int writer = ::open((cache / ".ordano-system-skills.marker").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the install waited on a pipe at the marker";
  }
  EXPECT_FALSE(install.get());
  EXPECT_EQ(read(cache / ".ordano-system-skills.marker"), "943a84e4f6d9a846\n");

  // A wrong marker reinstalls too.
  home.file("skills/.system/.ordano-system-skills.marker", "0\n");
  home.file("skills/.system/plan/SKILL.md", "edited");
  ASSERT_FALSE(ordano::install_system_skills(home.path()));
  EXPECT_NE(read(cache / "plan/SKILL.md"), "edited");
}

TEST(SystemSkills, WhatStandsAtTheCacheRoot) {
  // A plain file: the removal refuses it.
  test_support::TempFolder home;
  home.file("skills/.system", "not a folder");
  const auto error = ordano::install_system_skills(home.path());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "io error while remove existing system skills dir: Not a directory (os error 20)");

  // A link: removed itself, its target untouched.
  test_support::TempFolder other;
  const auto kept = other.file("target/keep.txt", "keep");
  test_support::TempFolder linked;
  linked.folder("skills");
  fs::create_directory_symlink(other / "target", linked / "skills/.system");
  ASSERT_FALSE(ordano::install_system_skills(linked.path()));
  EXPECT_FALSE(fs::is_symlink(linked / "skills/.system"));
  EXPECT_TRUE(fs::is_regular_file(linked / "skills/.system/plan/SKILL.md"));
  EXPECT_EQ(read(kept), "keep");
  EXPECT_FALSE(fs::exists(other / "target/plan"));

  // A home under a file cannot hold the skills root.
  const auto file = home.file("plain", "x");
  const auto blocked = ordano::install_system_skills(file);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->message().rfind("io error while create skills root dir: ", 0), 0u) << blocked->message();
}

// Sessions of one program, or two programs, may start at the same time:
// each installs the system skills, and none may leave the set half written
// under a marker that says it is complete.
TEST(SystemSkills, ConcurrentInstallsLeaveACompleteSet) {
  for (int round = 0; round < 20; ++round) {
    test_support::TempFolder home;
    std::vector<std::future<std::optional<ordano::SystemSkillsError>>> installs;
    for (int i = 0; i < 6; ++i)
      installs.push_back(std::async(std::launch::async, [&] { return ordano::install_system_skills(home.path()); }));
    for (auto& install : installs) {
      const auto error = install.get();
      EXPECT_FALSE(error) << error->message();
    }
    const fs::path cache = home / "skills/.system";
    EXPECT_EQ(read(cache / ".ordano-system-skills.marker"), "943a84e4f6d9a846\n");
    for (const char* file : kFiles) EXPECT_TRUE(fs::is_regular_file(cache / file)) << round << " " << file;
    if (HasFailure()) break;
  }
}

}  // namespace
