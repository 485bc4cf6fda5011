// Writable roots on real folders: every root and every path asked about is
// taken where it leads through links; ".git" stays read-only as a folder or
// a file, ".ordano" as a folder; roots that lead to "/" are left out.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/log/log_setup.h"
#include "ordano/records/writable_roots.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using ordano::AbsolutePathBuf;
using ordano::SandboxPolicy;
using ordano::WritableRoot;

namespace fs = std::filesystem;

SandboxPolicy workspace(std::vector<std::string> roots = {}, bool exclude_tmp = true) {
  SandboxPolicy::WorkspaceWrite write;
  for (const auto& root : roots) write.writable_roots.push_back(AbsolutePathBuf::from_absolute_path(root));
  write.exclude_slash_tmp = exclude_tmp;
  write.exclude_tmpdir_env_var = exclude_tmp;
  return SandboxPolicy{write};
}

std::vector<std::string> texts(const std::vector<WritableRoot>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    std::string line = root.root_path.native();
    for (const auto& dir : root.read_only_dirs) line += " ro:" + dir.native();
    out.push_back(line);
  }
  return out;
}

bool writable(const std::vector<WritableRoot>& roots, const fs::path& path) {
  for (const auto& root : roots) {
    if (root.is_path_writable(path)) return true;
  }
  return false;
}

class WritableRoots : public testing::Test {
 protected:
  test_support::TempFolder dir;
  std::string ws = (dir / "ws").native();
  void SetUp() override { dir.folder("ws"); }
};

TEST_F(WritableRoots, OtherPoliciesGiveNoRoots) {
  for (const char* json : {R"({"type":"read-only"})", R"({"type":"danger-full-access"})", R"({"type":"external-sandbox"})"}) {
    EXPECT_TRUE(ordano::get_writable_roots_with_cwd(quenlor::codec::read_json_text<SandboxPolicy>(json), ws, std::nullopt).empty()) << json;
  }
}

TEST_F(WritableRoots, TheWorkingDirectoryAloneWhenTheTemporaryFoldersAreExcluded) {
  EXPECT_EQ(texts(ordano::get_writable_roots_with_cwd(workspace(), ws, std::nullopt)), std::vector<std::string>{ws});
}

TEST_F(WritableRoots, GitFolderOrFileAndOrdanoFolderStayReadOnly) {
  dir.folder("ws/.git");
  dir.folder("ws/.ordano");
  dir.file("wt/.git", "gitdir: " + ws + "/.git/worktrees/wt\n");
  dir.file("other/.ordano", "not a folder");
  const auto roots = ordano::get_writable_roots_with_cwd(workspace({(dir / "wt").native(), (dir / "other").native()}), ws, std::nullopt);
  EXPECT_EQ(texts(roots), (std::vector<std::string>{(dir / "wt").native() + " ro:" + (dir / "wt/.git").native(),
                                                    (dir / "other").native(),
                                                    ws + " ro:" + ws + "/.git ro:" + ws + "/.ordano"}));
  const std::vector<std::pair<std::string, bool>> cases = {
      {ws, true},
      {ws + "/src/a.txt", true},
      {ws + "//src/./b.txt", true},
      {ws + "/.git", false},
      {ws + "/.git/config", false},
      {ws + "/.ordano/config.toml", false},
      {ws + "/.gitignore", true},
      {ws + "x/a.txt", false},
      {(dir / "wt/.git").native(), false},
      {(dir / "wt/file").native(), true},
      {(dir / "other/.ordano").native(), true},
      {ws + "/../elsewhere", false},
      {ws + "/new/../../ws/ok", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(writable(roots, path), expected) << path;
}

// The agent's own folder (its rules, configuration and shell snapshots,
// which decide what later runs without asking and outside the sandbox)
// stays read-only in any root that holds it: the folder its configuration
// names, whatever the environment says.
TEST_F(WritableRoots, TheAgentHomeStaysReadOnly) {
  dir.folder("ws/agent/rules");
  dir.folder("user/.quenlor");
  dir.folder("elsewhere");
  {
    // Another QUENLOR_HOME in the environment changes nothing.
    test_support::ScopedEnv agent("QUENLOR_HOME", (dir / "elsewhere").native());
    const auto roots = ordano::get_writable_roots_with_cwd(workspace({(dir / "elsewhere").native()}), ws,
                                                           fs::path(ws + "/agent"));
    EXPECT_EQ(texts(roots), (std::vector<std::string>{(dir / "elsewhere").native(), ws + " ro:" + ws + "/agent"}));
    EXPECT_FALSE(writable(roots, ws + "/agent/rules/x.rules"));
    EXPECT_TRUE(writable(roots, ws + "/agent-notes.txt"));
  }
  {
    test_support::ScopedEnv agent("QUENLOR_HOME", std::nullopt);
    const auto roots = ordano::get_writable_roots_with_cwd(workspace(), (dir / "user").native(), dir / "user/.quenlor");
    EXPECT_EQ(texts(roots),
              std::vector<std::string>{(dir / "user").native() + " ro:" + (dir / "user/.quenlor").native()});
    EXPECT_FALSE(writable(roots, dir / "user/.quenlor/config.toml"));
    // Without a home to keep, nothing of it is read-only.
    EXPECT_EQ(texts(ordano::get_writable_roots_with_cwd(workspace(), (dir / "user").native(), std::nullopt)),
              std::vector<std::string>{(dir / "user").native()});
  }
  EXPECT_TRUE(ordano::path_leads_into(ws + "/agent/rules/x.rules", ws + "/agent"));
  EXPECT_FALSE(ordano::path_leads_into(ws + "/agent-notes.txt", ws + "/agent"));
  EXPECT_TRUE(ordano::path_leads_into(ws + "/rules/../agent/config.toml", ws + "/agent"));
}

TEST_F(WritableRoots, LinksAreFollowedForRootsAndForPaths) {
  dir.folder("target/.git");
  fs::create_symlink("/etc", ws + "/etc-link");
  fs::create_symlink(dir / "target", dir / "root-link");
  fs::create_symlink(ws + "/.git", ws + "/git-alias");
  dir.folder("ws/.git");
  fs::create_symlink(dir / "nowhere/new.txt", ws + "/dangling");
  const auto roots = ordano::get_writable_roots_with_cwd(workspace({(dir / "root-link").native()}), ws, std::nullopt);
  EXPECT_EQ(texts(roots), (std::vector<std::string>{(dir / "target").native() + " ro:" + (dir / "target/.git").native(),
                                                    ws + " ro:" + ws + "/.git"}));
  const std::vector<std::pair<std::string, bool>> cases = {
      {ws + "/etc-link/passwd", false},                      // leads to /etc
      {ws + "/etc-link", false},
      {ws + "/git-alias/config", false},                     // leads into .git
      {ws + "/dangling", false},                             // writing it creates a file outside
      {(dir / "root-link/file").native(), true},
      {(dir / "root-link/.git/HEAD").native(), false},
      {(dir / "target/file").native(), true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(writable(roots, path), expected) << path;
}

// ".." is taken as the system takes it: from where the components before
// it lead. ws/deep -> outside/a/b makes ws/deep/../x the file outside/a/x,
// which no reading of the text finds.
TEST_F(WritableRoots, ParentStepsAfterALinkLeaveFromItsTarget) {
  dir.folder("outside/a/b");
  dir.folder("ws/.git");
  fs::create_symlink(dir / "outside/a/b", ws + "/deep");
  fs::create_symlink(ws + "/.git", ws + "/sub-git");
  const auto roots = ordano::get_writable_roots_with_cwd(workspace(), ws, std::nullopt);
  const std::vector<std::pair<std::string, bool>> cases = {
      {ws + "/deep/../x", false},          // outside/a/x
      {ws + "/deep/../b/passwd", false},   // outside/a/b/passwd
      {ws + "/deep/../../../ws/x", true},  // outside/a, outside, then back into ws
      {ws + "/sub-git/../x", true},        // ws/.git/.. is ws
      {ws + "/.git/../x", true},
      {ws + "/new/../x", true},  // a folder yet to be made
      {ws + "/x/..", true},
      {ws + "/../ws/x", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(writable(roots, path), expected) << path;
}

TEST_F(WritableRoots, TemporaryFoldersAndTmpdir) {
  dir.folder("tmpdir");
  {
    test_support::ScopedEnv tmpdir("TMPDIR", (dir / "tmpdir").native());
    const auto roots = texts(ordano::get_writable_roots_with_cwd(workspace({}, false), ws, std::nullopt));
    const std::string real_tmp = fs::canonical("/tmp").native();
    EXPECT_EQ(roots, (std::vector<std::string>{ws, real_tmp, (dir / "tmpdir").native()}));
  }
  {
    // A TMPDIR that does not exist is still a root; an empty one adds nothing.
    test_support::ScopedEnv tmpdir("TMPDIR", (dir / "missing").native());
    SandboxPolicy policy = workspace({}, false);
    std::get<SandboxPolicy::WorkspaceWrite>(policy.value).exclude_slash_tmp = true;
    EXPECT_EQ(texts(ordano::get_writable_roots_with_cwd(policy, ws, std::nullopt)),
              (std::vector<std::string>{ws, (dir / "missing").native()}));
    test_support::ScopedEnv empty("TMPDIR", std::string());
    EXPECT_EQ(texts(ordano::get_writable_roots_with_cwd(policy, ws, std::nullopt)), std::vector<std::string>{ws});
  }
}

// TMPDIR=/ or a root linked to "/" would make everything writable: such a
// root is left out with a warning. The home folder is kept, with a warning.
TEST_F(WritableRoots, RootsThatLeadToTheFileSystemRootAreLeftOut) {
  std::vector<std::string> warnings;
  quenlor::log::setup({.default_level = quenlor::log::Level::warn,
                       .output = quenlor::log::Output::callback,
                       .callback = [&](quenlor::log::Level, std::string_view line) { warnings.emplace_back(line); }});
  fs::create_symlink("/", dir / "slash");
  dir.folder("home/user");
  {
    test_support::ScopedEnv tmpdir("TMPDIR", std::string("/"));
    test_support::ScopedEnv home("HOME", (dir / "home/user").native());
    SandboxPolicy policy = workspace({(dir / "slash").native(), (dir / "home").native()}, false);
    std::get<SandboxPolicy::WorkspaceWrite>(policy.value).exclude_slash_tmp = true;
    const auto roots = ordano::get_writable_roots_with_cwd(policy, ws, std::nullopt);
    EXPECT_EQ(texts(roots), (std::vector<std::string>{(dir / "home").native(), ws}));
    EXPECT_FALSE(writable(roots, "/etc/passwd"));
  }
  quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("Ignoring sandbox writable root \"" + (dir / "slash").native() + "\": it leads to the file-system root"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("the home folder or one of its parents"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[2].find("Ignoring sandbox writable root \"/\""), std::string::npos) << warnings[2];
}

// The system takes a path only up to its first NUL byte: "/\0x" passes
// every check made on its text and still names "/" to a sandbox that opens
// it. Such a root is left out, and no such path is writable.
TEST_F(WritableRoots, PathsWithANulByteAreNeitherRootsNorWritable) {
  using namespace std::string_literals;
  const std::string nul_root = "/\0x"s;
  const std::string nul_cwd = "/\0"s + ws;
  const auto roots = ordano::get_writable_roots_with_cwd(workspace({nul_root, ws}), nul_cwd, std::nullopt);
  EXPECT_EQ(texts(roots), std::vector<std::string>{ws});
  for (const auto& root : roots) {
    EXPECT_EQ(root.root_path.native().find('\0'), std::string::npos) << root.root_path.native();
  }
  EXPECT_TRUE(writable(roots, ws + "/a.txt"));
  // Read as text this lies in the workspace; opened, it is /etc/passwd.
  EXPECT_FALSE(writable(roots, "/etc/passwd\0/../.."s + ws + "/a.txt"));
  EXPECT_FALSE(writable(roots, ws + "/a\0.txt"s));
}

TEST_F(WritableRoots, RelativePathsAreTakenAgainstTheProcessDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto roots = ordano::get_writable_roots_with_cwd(workspace(), "ws", std::nullopt);
  EXPECT_EQ(texts(roots), std::vector<std::string>{ws});
  EXPECT_TRUE(writable(roots, "ws/a.txt"));
  EXPECT_FALSE(writable(roots, "a.txt"));
  fs::current_path(before);
}

}  // namespace
