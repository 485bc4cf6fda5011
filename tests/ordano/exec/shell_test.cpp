// Shell kinds from paths, the arguments that run a script, and where each
// shell is found: the login shell, the search path, fallbacks, a path the
// model names.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ordano/exec/shell.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using ordano::Shell;
using ordano::ShellType;

TEST(ShellKind, FromPaths) {
  struct Case {
    const char* path;
    std::optional<ShellType> kind;
  };
  // The whole name has to match, in lower case: zsh5 and ZSH have no kind, while a folder in front
  // or an .exe behind does no harm. A path without a file name has no kind either.
  const Case cases[] = {
      {"zsh", ShellType::Zsh},
      {"/bin/zsh", ShellType::Zsh},
      {"/usr/local/bin/pwsh", ShellType::PowerShell},
      {"powershell.exe", ShellType::PowerShell},
      {"C:/Windows/System32/cmd.exe", ShellType::Cmd},
      {"/bin/sh", ShellType::Sh},
      {"bash", ShellType::Bash},
      {"/bin/zsh5", std::nullopt},
      {"ZSH", std::nullopt},
      {"/usr/bin/fish", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ordano::detect_shell_type(c.path), c.kind) << c.path;
}

TEST(ShellArguments, ByKindAndLoginFlag) {
  struct Case {
    ShellType kind;
    bool login;
    std::vector<std::string> args;
  };
  // For PowerShell the login flag works the other way round: a login run adds nothing, and a run
  // without it adds -NoProfile.
  const Case cases[] = {
      {ShellType::Bash, true, {"/x/shell", "-lc", "echo hi"}},
      {ShellType::Zsh, false, {"/x/shell", "-c", "echo hi"}},
      {ShellType::Sh, true, {"/x/shell", "-lc", "echo hi"}},
      {ShellType::PowerShell, true, {"/x/shell", "-Command", "echo hi"}},
      {ShellType::PowerShell, false, {"/x/shell", "-NoProfile", "-Command", "echo hi"}},
      {ShellType::Cmd, true, {"/x/shell", "/c", "echo hi"}},
  };
  for (const auto& c : cases) {
    const Shell shell{c.kind, "/x/shell", nullptr};
    EXPECT_EQ(shell.derive_exec_args("echo hi", c.login), c.args) << ordano::shell_type_debug_name(c.kind);
  }
}

// The shells found on the PATH stand in a folder the agent may take
// programs from.
class ShellLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!folder_.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  }
  std::filesystem::path program(const std::string& name) {
    const auto path = folder_.file(name, "#!/bin/sh\n");
    // A new file is not executable by itself; the owner's execute bit lets it pass for a program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  test_support::StandInFolder folder_;
  // Initialised before SetUp can skip, so it has to ask made() itself.
  const std::filesystem::path dir_ = folder_.made() ? folder_.path() : std::filesystem::path();
};

TEST_F(ShellLookup, TheLoginShellDecidesWhenItsKindIsKnown) {
  // The login shell is taken by its kind, existing or not.
  const Shell zsh = ordano::default_user_shell(std::filesystem::path("/bin/zsh"));
  EXPECT_EQ(zsh.shell_type, ShellType::Zsh);
  EXPECT_EQ(zsh.shell_path, "/bin/zsh");
  EXPECT_EQ(zsh.shell_snapshot, nullptr);

  // An unknown login shell: zsh from the search path first.
  const auto fake_zsh = program("zsh");
  {
    test_support::ScopedEnv path("PATH", dir_.string());
    const Shell found = ordano::default_user_shell(std::filesystem::path("/usr/bin/fish"));
    EXPECT_EQ(found.shell_type, ShellType::Zsh);
    EXPECT_EQ(found.shell_path, fake_zsh);
  }
  std::filesystem::remove(fake_zsh);
  if (!std::filesystem::exists("/bin/zsh")) {
    test_support::ScopedEnv path("PATH", dir_.string());
    const Shell bash = ordano::default_user_shell(std::filesystem::path("/usr/bin/fish"));
    EXPECT_EQ(bash.shell_type, ShellType::Bash);
    EXPECT_EQ(bash.shell_path, "/bin/bash");
  }
}

TEST_F(ShellLookup, AShellTheModelNames) {
  const auto bash = program("bash");
  const Shell named = ordano::get_shell_by_model_provided_path(bash, std::nullopt);
  EXPECT_EQ(named.shell_type, ShellType::Bash);
  EXPECT_EQ(named.shell_path, bash);

  // Missing: the login shell when it is a bash, else the search path.
  const auto missing = dir_ / "opt" / "bash";
  // The login path is taken because its kind matches, without having to exist on this machine.
  const Shell login = ordano::get_shell_by_model_provided_path(missing, std::filesystem::path("/usr/local/bin/bash"));
  EXPECT_EQ(login.shell_path, "/usr/local/bin/bash");
  {
    test_support::ScopedEnv path("PATH", dir_.string());
    EXPECT_EQ(ordano::get_shell_by_model_provided_path(missing, std::filesystem::path("/bin/zsh")).shell_path, bash);
  }

  // A path of unknown kind gives plain sh, whatever program it names.
  const Shell fish = ordano::get_shell_by_model_provided_path("/usr/bin/fish", std::nullopt);
  EXPECT_EQ(fish.shell_type, ShellType::Sh);
  EXPECT_EQ(fish.shell_path, "/bin/sh");
}

TEST_F(ShellLookup, FileExistsTakesRegularFilesThroughLinks) {
  const auto file = program("real");
  std::filesystem::create_symlink(file, dir_ / "link");
  // The link's own path comes back, not its target. A folder exists too, but is not a regular file
  // and gives nothing.
  EXPECT_EQ(ordano::file_exists(dir_ / "link"), dir_ / "link");
  EXPECT_EQ(ordano::file_exists(dir_), std::nullopt);
  EXPECT_EQ(ordano::file_exists(dir_ / "none"), std::nullopt);
}

TEST(UserShell, IsTheUserDatabasesEntry) {
  const auto path = ordano::get_user_shell_path();
  // Stops the test here, since the next line dereferences the value. The account running the tests
  // needs an entry with a shell.
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute()) << *path;
}

}  // namespace
