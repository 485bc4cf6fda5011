/*
 * These tests build small folder trees and check which instruction documents are found, how they
 * are read into one text and how that text is joined with the user's own instructions and the
 * skills. The search goes from the repository root down to the working directory and takes at most
 * one document from each folder. Reading then applies the byte budget, skips blank files and links
 * that lead outside, and logs warnings. Tests that expect a warning install the log capture before
 * they read.
 */
#include "ordano/context/project_doc.h"

#include <gtest/gtest.h>

#include "common/log/log.h"
#include "common/log/log_setup.h"
#include "support/temp_folder.h"

namespace {

using test_support::TempFolder;

// Sends the log into `lines` for as long as the object lives. The log setup is shared by the whole
// process, so two captures at once would disturb each other.
struct ProjectDocLogCapture {
  std::vector<std::string> lines;
  ProjectDocLogCapture() {
    // The callback keeps `this`, so the object must not be copied or moved while it is installed.
    quenlor::log::setup({.default_level = quenlor::log::Level::warn,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) { lines.emplace_back(line); }});
  }
  ~ProjectDocLogCapture() {
    // Puts standard error back before `lines` is destroyed; otherwise a later warning would be
    // written into a dead object.
    quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  }
  // Looks for a part of a line, since a logged line may hold more than the message.
  bool has(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Only the directory is set. Tests that need another budget or other names change the result
// afterwards.
ordano::Config config_at(const std::filesystem::path& cwd) {
  ordano::Config c;
  c.cwd = cwd;
  return c;
}

TEST(ProjectDocs, ReadFromTheRepositoryRootDownToTheWorkingDirectory) {
  TempFolder t;
  t.folder("repo/.git");
  t.file("repo/AGENTS.md", "root");
  t.file("repo/a/AGENTS.md", "middle");
  t.file("repo/a/b/AGENTS.override.md", "override");
  t.file("repo/a/b/AGENTS.md", "hidden");
  t.file("AGENTS.md", "above the root");  // outside the repository: never read
  const auto cfg = config_at(t / "repo/a/b");
  // The outermost document comes first. In the last folder the override file takes the place of
  // AGENTS.md, so "hidden" appears neither here nor in the text.
  EXPECT_EQ(ordano::discover_project_doc_paths(cfg),
            (std::vector<std::filesystem::path>{t / "repo/AGENTS.md", t / "repo/a/AGENTS.md",
                                                t / "repo/a/b/AGENTS.override.md"}));
  EXPECT_EQ(ordano::read_project_docs(cfg), "root\n\nmiddle\n\noverride");
}

TEST(ProjectDocs, WithoutARepositoryOnlyTheWorkingDirectoryCounts) {
  TempFolder t;
  t.file("AGENTS.md", "parent");
  t.file("w/AGENTS.md", "here");
  EXPECT_EQ(ordano::read_project_docs(config_at(t / "w")), "here");
  // A .git file marks a root as well as a folder does.
  t.file(".git", "gitdir: elsewhere");
  // The new .git makes the parent the root, so the same call now starts one folder higher and its
  // document comes first.
  EXPECT_EQ(ordano::read_project_docs(config_at(t / "w")), "parent\n\nhere");
}

TEST(ProjectDocs, NamesInOrderAndFallbacks) {
  TempFolder t;
  t.folder("w/AGENTS.override.md");  // a folder: the next name is tried
  t.file("w/AGENTS.md", "agents");
  auto cfg = config_at(t / "w");
  EXPECT_EQ(ordano::read_project_docs(cfg), "agents");

  TempFolder u;
  u.file("w/GUIDE.md", "guide");
  u.file("w/OTHER.md", "other");
  cfg = config_at(u / "w");
  // The repeated standard name and the empty name add nothing. GUIDE.md comes before OTHER.md in
  // the list, and the first name found ends the search in that folder.
  cfg.project_doc_fallback_filenames = {"AGENTS.md", "", "GUIDE.md", "OTHER.md"};
  EXPECT_EQ(ordano::discover_project_doc_paths(cfg), (std::vector<std::filesystem::path>{u / "w/GUIDE.md"}));
}

TEST(ProjectDocs, BudgetCutsWarnsAndStops) {
  TempFolder t;
  t.folder(".git");
  t.file("AGENTS.md", "0123456789abcdefghijklmno");  // 25 bytes
  t.file("w/AGENTS.md", "never read");
  auto cfg = config_at(t / "w");
  // The root's 25 bytes are cut to 10, which leaves 0, so the document in w is not opened at all.
  cfg.project_doc_max_bytes = 10;
  ProjectDocLogCapture log;
  EXPECT_EQ(ordano::read_project_docs(cfg), "0123456789");
  EXPECT_TRUE(log.has("Project doc `" + (t / "AGENTS.md").string() +
                      "` exceeds remaining budget (10 bytes) - truncating."));

  // A budget of 0 turns the documents off. The result is no value, which is different from an
  // empty text.
  cfg.project_doc_max_bytes = 0;
  EXPECT_EQ(ordano::read_project_docs(cfg), std::nullopt);
}

TEST(ProjectDocs, BlankDocumentsCostNothingAndACutCharacterIsReplaced) {
  TempFolder t;
  t.folder(".git");
  // If blank files were charged, the 5 bytes here would use up the budget of 3 before the last
  // document was reached.
  t.file("AGENTS.md", " \n\t\n");
  // Unicode white space only (an ideographic space, a no-break space): as
  // blank as the ASCII kind.
  t.file("w/AGENTS.md", "\xe3\x80\x80\xc2\xa0\n");
  t.file("w/x/AGENTS.md", "ab\xc3\xa9");  // "abé": 4 bytes
  auto cfg = config_at(t / "w/x");
  // Three bytes reach "ab" and the first half of the "é". The broken half becomes U+FFFD, which
  // takes three bytes itself, so the result has 5 bytes although only 3 were read.
  cfg.project_doc_max_bytes = 3;
  ProjectDocLogCapture log;
  EXPECT_EQ(ordano::read_project_docs(cfg), "ab\xef\xbf\xbd");
}

TEST(ProjectDocs, LinksAreReadOnlyInsideTheProject) {
  TempFolder t;
  t.file("secret/id_rsa", "PRIVATE KEY");
  t.folder("repo/.git");
  t.file("repo/docs/shared.md", "shared");
  t.folder("repo/w");
  // A link is judged by where it leads. This one stays inside the repository and is read; the next
  // leads to a folder beside it and is skipped with a warning.
  std::filesystem::create_symlink(t / "repo/docs/shared.md", t / "repo/AGENTS.md");
  std::filesystem::create_symlink(t / "secret/id_rsa", t / "repo/w/AGENTS.md");
  auto cfg = config_at(t / "repo/w");
  ProjectDocLogCapture log;
  EXPECT_EQ(ordano::read_project_docs(cfg), "shared");
  EXPECT_TRUE(log.has("Project doc `" + (t / "repo/w/AGENTS.md").string() + "` points outside the project - skipped"));

  // Without a repository the working directory is the boundary; a link to
  // its parent's file is outside.
  TempFolder u;
  u.file("notes.md", "outside");
  u.file("w/inner.md", "inner");
  std::filesystem::create_symlink(u / "notes.md", u / "w/AGENTS.override.md");
  // inner.md is a plain file in the folder, but its name is not one that is looked for, so nothing
  // is left to read.
  EXPECT_EQ(ordano::read_project_docs(config_at(u / "w")), std::nullopt);
  std::filesystem::remove(u / "w/AGENTS.override.md");
  // A relative target is resolved from the link's own folder, here w, so it stays inside the
  // boundary.
  std::filesystem::create_symlink("inner.md", u / "w/AGENTS.override.md");
  EXPECT_EQ(ordano::read_project_docs(config_at(u / "w")), "inner");
  // A working directory reached through a link: the boundary is its real path.
  std::filesystem::create_directory_symlink(u / "w", u / "via");
  EXPECT_EQ(ordano::read_project_docs(config_at(u / "via")), "inner");
}

TEST(ProjectDocs, DanglingLinksAreSkipped) {
  TempFolder t;
  t.folder("w");
  std::filesystem::create_symlink(t / "w/missing.md", t / "w/AGENTS.override.md");
  t.file("w/AGENTS.md", "not reached");  // the dangling link took the folder's one document
  // Discovery still lists the broken link, and reading then finds no file behind it. The result is
  // no value and not an error.
  EXPECT_EQ(ordano::read_project_docs(config_at(t / "w")), std::nullopt);
}

TEST(UserInstructions, Assembly) {
  // The parts are joined by an empty line, and only when both are present, so a single part gets
  // no stray line breaks.
  EXPECT_EQ(ordano::merge_project_docs_with_skills(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(ordano::merge_project_docs_with_skills("d", std::nullopt), "d");
  EXPECT_EQ(ordano::merge_project_docs_with_skills(std::nullopt, "s"), "s");
  EXPECT_EQ(ordano::merge_project_docs_with_skills("d", "s"), "d\n\ns");

  TempFolder t;
  t.file("w/AGENTS.md", "docs");
  auto cfg = config_at(t / "w");
  EXPECT_EQ(ordano::get_user_instructions(cfg, std::nullopt), "docs");
  cfg.user_instructions = "mine";
  // The separator line marks where the user's own text ends. Without such text, as in the check
  // before, it is left out.
  EXPECT_EQ(ordano::get_user_instructions(cfg, std::nullopt), "mine\n\n--- project-doc ---\n\ndocs");
  EXPECT_EQ(ordano::get_user_instructions(cfg, "## Skills"), "mine\n\n--- project-doc ---\n\ndocs\n\n## Skills");
  cfg.project_doc_max_bytes = 0;
  // The separator follows the user's text even when skills are all that comes after it.
  EXPECT_EQ(ordano::get_user_instructions(cfg, "## Skills"), "mine\n\n--- project-doc ---\n\n## Skills");
  cfg.user_instructions.reset();
  // With no user text, no documents and no skills there is no value, so a caller can leave the
  // message out.
  EXPECT_EQ(ordano::get_user_instructions(cfg, std::nullopt), std::nullopt);
}

TEST(UserInstructions, ADiscoveryErrorKeepsTheUsersOwnAlone) {
  TempFolder t;
  t.file("w/AGENTS.md", "docs");
  // A ".git" that cannot be looked at (a link to itself) is an error, not
  // an absent root.
  std::filesystem::create_symlink(".git", t / "w/.git");
  auto cfg = config_at(t / "w");
  // Discovery itself throws; the function below has to catch this, log it and carry on.
  EXPECT_THROW(ordano::discover_project_doc_paths(cfg), std::system_error);
  cfg.user_instructions = "mine";
  ProjectDocLogCapture log;
  // After the error only the user's own text is returned, without the separator and without the
  // skills that were passed in.
  EXPECT_EQ(ordano::get_user_instructions(cfg, "## Skills"), "mine");
  EXPECT_TRUE(log.has("error trying to find project doc: "));
}

}  // namespace
