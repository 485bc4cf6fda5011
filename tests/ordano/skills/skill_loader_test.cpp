#include <gtest/gtest.h>

#include "ordano/skills/skills.h"
#include "ordano/skills/system_skills.h"
#include "skills_support.h"

namespace {

namespace fs = std::filesystem;
using namespace skills_support;

using ordano::SkillRoot;
using ordano::SkillScope;

std::string names(const ordano::SkillLoadOutcome& outcome) {
  std::string out;
  for (const auto& skill : outcome.skills) {
    if (!out.empty()) out += ' ';
    out += skill.name + "@" + std::string(enum_table(SkillScope{}).entries[static_cast<int>(skill.scope)].wire);
  }
  return out;
}

TEST(SkillLoader, WalkDedupeAndOrder) {
  test_support::TempFolder repo;
  test_support::TempFolder user;
  test_support::TempFolder elsewhere;
  add_skill(repo, "deploy", "deploy", "repo version");
  add_skill(user, "deploy", "deploy", "user version");
  add_skill(user, "deep/er/still", "apple");
  add_skill(user, "Zeta", "Zeta");            // upper case sorts first
  add_skill(user, ".hidden", "hidden");       // dot folders are not walked
  user.file("lower/skill.md", skill_md("lower"));  // the name is case-sensitive
  add_skill(elsewhere, "linked", "linked");
  fs::create_directory_symlink(elsewhere / "linked", user / "via-link");  // links are not followed
  const auto broken = user.file("broken/SKILL.md", "no front matter");

  const auto outcome = ordano::load_skills_from_roots(
      {SkillRoot{repo.path(), SkillScope::Repo}, SkillRoot{user.path(), SkillScope::User},
       SkillRoot{user / "missing", SkillScope::Admin}});
  EXPECT_EQ(names(outcome), "Zeta@user apple@user deploy@repo");
  EXPECT_EQ(outcome.skills[2].description, "repo version");
  EXPECT_EQ(outcome.skills[2].path, repo / "deploy/SKILL.md");
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_EQ(outcome.errors[0].path, broken);
  EXPECT_EQ(outcome.errors[0].message, "missing YAML frontmatter delimited by ---");
  const auto info = ordano::errors_to_info(outcome.errors);
  EXPECT_EQ(info.at(0).path, broken);
  EXPECT_EQ(info.at(0).message, outcome.errors[0].message);
}

TEST(SkillLoader, RootsThroughLinksAndSystemScopeSilence) {
  test_support::TempFolder dir;
  add_skill(dir, "real/one", "one");
  fs::create_directory_symlink(dir / "real", dir / "root-link");
  dir.file("sys/bad/SKILL.md", "---\nname: x\n---\n");
  dir.file("usr/bad/SKILL.md", "---\nname: x\n---\n");
  const auto outcome = ordano::load_skills_from_roots({SkillRoot{dir / "root-link", SkillScope::User},
                                                       SkillRoot{dir / "sys", SkillScope::System},
                                                       SkillRoot{dir / "usr", SkillScope::User}});
  EXPECT_EQ(names(outcome), "one@user");
  EXPECT_EQ(outcome.skills[0].path, dir / "real/one/SKILL.md");  // the canonical path
  ASSERT_EQ(outcome.errors.size(), 1u);  // only the user root's
  EXPECT_EQ(outcome.errors[0].path, dir / "usr/bad/SKILL.md");
  EXPECT_EQ(outcome.errors[0].message, "invalid YAML: missing field `description`");
}

// Only the front matter is needed, but a file is read whole: one far larger
// than any skill (a repository's, say) is refused instead of held in memory.
TEST(SkillLoader, FileSizeBound) {
  test_support::TempFolder dir;
  const std::string head = skill_md("big");
  const auto at_bound = dir.file("fits/SKILL.md", head + std::string(kSkillFileBound - head.size(), 'x'));
  const auto over = dir.file("over/SKILL.md", head + std::string(kSkillFileBound - head.size() + 1, 'x'));
  const auto fits = ordano::parse_skill_file(at_bound, SkillScope::User);
  ASSERT_TRUE(std::holds_alternative<ordano::SkillMetadata>(fits));
  EXPECT_EQ(std::get<ordano::SkillMetadata>(fits).name, "big");
  const auto refused = ordano::parse_skill_file(over, SkillScope::User);
  ASSERT_TRUE(std::holds_alternative<ordano::SkillParseError>(refused));
  EXPECT_EQ(std::get<ordano::SkillParseError>(refused).kind, ordano::SkillParseError::Kind::Read);
  EXPECT_EQ(std::get<ordano::SkillParseError>(refused).message,
            "failed to read file: the file is larger than the 1048576 bytes a skill file may hold");
}

TEST(SkillLoader, RootsForWorkingDirectory) {
  test_support::TempFolder home;
  test_support::TempFolder work;
  const auto tail = [&](std::vector<SkillRoot> roots) {
    roots.push_back({home / "skills", SkillScope::User});
    roots.push_back({ordano::system_cache_root_dir(home.path()), SkillScope::System});
    roots.push_back({"/etc/ordano/skills", SkillScope::Admin});
    return roots;
  };
  // Outside a project, without a skills folder of its own: user, system, admin.
  work.folder("plain");
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), work / "plain"), tail({}));
  work.folder("plain/.ordano/skills");
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), work / "plain"),
            tail({{work / "plain/.ordano/skills", SkillScope::Repo}}));

  // Inside a project: the nearest skills folder on the way up to the root.
  git_init(work / "proj");
  work.folder("proj/.ordano/skills");
  work.folder("proj/sub/.ordano/skills");
  work.folder("proj/sub/deeper/deepest");
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), work / "proj/sub/deeper/deepest"),
            tail({{work / "proj/sub/.ordano/skills", SkillScope::Repo}}));
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), work / "proj"), tail({{work / "proj/.ordano/skills", SkillScope::Repo}}));
  // A file as the working directory: its folder is the base.
  const auto file = work.file("proj/sub/deeper/notes.txt", "x");
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), file), tail({{work / "proj/sub/.ordano/skills", SkillScope::Repo}}));
  // The walk stops at the project root: a skills folder above it is not used.
  work.folder(".ordano/skills");
  git_init(work / "other");
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), work / "other"), tail({}));
}

// The repository's skills folder comes with the working copy: a link there
// that leads out of the project would have the loader walk (and list to the
// model) whatever folder the repository names, "/" included.
TEST(SkillLoader, RepositorySkillsFolderStaysInTheProject) {
  test_support::TempFolder home;
  test_support::TempFolder work;
  test_support::TempFolder outside;
  add_skill(outside, "skills/private", "private");
  const std::vector<SkillRoot> tail{{home / "skills", SkillScope::User},
                                    {ordano::system_cache_root_dir(home.path()), SkillScope::System},
                                    {"/etc/ordano/skills", SkillScope::Admin}};

  git_init(work / "proj");
  work.folder("proj/.ordano");
  fs::create_directory_symlink(outside / "skills", work / "proj/.ordano/skills");
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), work / "proj"), tail);
  // The same through a linked ".ordano" folder, and without a project.
  fs::create_directories(outside / "dot/skills");
  work.folder("plain");
  fs::create_directory_symlink(outside / "dot", work / "plain/.ordano");
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), work / "plain"), tail);

  // A link that stays inside the project is a skills folder like any other.
  git_init(work / "inner");
  add_skill(work, "inner/shared/skills/team", "team");
  work.folder("inner/sub/.ordano");
  fs::create_directory_symlink(work / "inner/shared/skills", work / "inner/sub/.ordano/skills");
  auto roots = tail;
  roots.insert(roots.begin(), SkillRoot{work / "inner/sub/.ordano/skills", SkillScope::Repo});
  EXPECT_EQ(ordano::skill_roots_for_cwd(home.path(), work / "inner/sub"), roots);
}

}  // namespace
