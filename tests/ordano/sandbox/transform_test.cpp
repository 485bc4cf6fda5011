// The sandbox transform and the macOS profile builder, on their text (the
// profile is never run here).
#include <stdlib.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/codec/record.h"
#include "ordano/sandbox/seatbelt.h"
#include "ordano/sandbox/transform.h"
#include "support/temp_folder.h"

namespace {

using ordano::CommandSpec;
using ordano::ExecEnv;
using ordano::SandboxKind;
using ordano::SandboxManager;
using ordano::SandboxPolicy;
using ordano::SandboxTransformError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// These tests feed small policies to the transform and to the profile builder and compare the
// resulting argument list, environment and profile text. The fixture supplies a fresh temporary
// folder, a fixed command to wrap and a helper that unpacks the transform's result, so each
// expected list can be spelled out in full. Cases that need real folders or links create them
// under that folder first, because the roots and their read-only subfolders are expected to follow
// what is on disk. The last test needs no folder and checks only which sandbox kind a policy
// selects.
class Workspace : public ::testing::Test {
 protected:
  // The argument with a space shows that arguments stay separate elements and are never joined or
  // split. The single variable lets a test compare the whole environment and so notice any
  // addition.
  CommandSpec spec() const {
    CommandSpec s;
    s.program = "ls";
    s.args = {"-l", "x y"};
    s.cwd = dir_;
    s.env = {{"A", "1"}};
    return s;
  }

  // Takes the result by value so that the success case can be moved out. An error is recorded as a
  // non-fatal failure and an empty ExecEnv comes back, so the calling test keeps running and its
  // later checks will fail as well.
  static ExecEnv env_of(std::variant<ExecEnv, SandboxTransformError> r) {
    if (auto* e = std::get_if<SandboxTransformError>(&r)) {
      ADD_FAILURE() << e->message();
      return {};
    }
    return std::get<ExecEnv>(std::move(r));
  }

  // A workspace-write policy over two roots, the second holding a .git and
  // a .ordano folder; no temporary folders.
  SandboxPolicy two_roots() {
    std::filesystem::create_directories(dir_ / "one");
    std::filesystem::create_directories(dir_ / "two" / ".git");
    std::filesystem::create_directories(dir_ / "two" / ".ordano");
    SandboxPolicy::WorkspaceWrite ww;
    // Only "one" is listed. "two" becomes a root when the test passes it as the policy's working
    // directory, and it is then numbered after the listed roots.
    ww.writable_roots = {ordano::AbsolutePathBuf::from_absolute_path(dir_ / "one")};
    // With both temporary folders excluded, the host's own settings can't add roots, so the
    // parameter list stays exactly predictable.
    ww.exclude_slash_tmp = true;
    ww.exclude_tmpdir_env_var = true;
    return SandboxPolicy{ww};
  }

  test_support::TempFolder folder_;
  // Must stay declared after folder_: members are initialised in declaration order, and this
  // reference is bound through folder_.
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(Workspace, WithoutASandboxOnlyTheNetworkNoteIsAdded) {
  const ExecEnv env = env_of(SandboxManager::transform(spec(), SandboxPolicy{SandboxPolicy::ReadOnly{}}, SandboxKind::None, dir_,
                                                       std::nullopt, std::nullopt));
  EXPECT_THAT(env.params.command, ElementsAre("ls", "-l", "x y"));
  EXPECT_EQ(env.params.arg0, std::nullopt);
  // Comparing the whole map proves that the command's own variable survives and that exactly one
  // is added. The note follows the policy, not the sandbox kind: read-only gets it even with no
  // sandbox, while full access below does not.
  EXPECT_EQ(env.params.env, (std::map<std::string, std::string>{{"A", "1"}, {"ORDANO_SANDBOX_NETWORK_DISABLED", "1"}}));
  EXPECT_EQ(env.params.cwd, dir_);
  EXPECT_EQ(env.sandbox, SandboxKind::None);

  const ExecEnv open = env_of(SandboxManager::transform(spec(), SandboxPolicy{SandboxPolicy::DangerFullAccess{}},
                                                        SandboxKind::None, dir_, std::nullopt, std::nullopt));
  EXPECT_EQ(open.params.env, (std::map<std::string, std::string>{{"A", "1"}}));
}

TEST_F(Workspace, TheLinuxSandboxWrapsTheCommandWithItsPolicy) {
  const SandboxPolicy policy{SandboxPolicy::ReadOnly{}};
  // Without the path of the sandbox program the transform returns an error; it does not fall back
  // to running the command unconfined.
  const auto missing =
      SandboxManager::transform(spec(), policy, SandboxKind::LinuxSandbox, dir_, std::nullopt, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SandboxTransformError>(missing));
  EXPECT_EQ(std::get<SandboxTransformError>(missing).message(), "ordano-linux-sandbox was required but not provided");

  const ExecEnv env = env_of(SandboxManager::transform(spec(), policy, SandboxKind::LinuxSandbox, dir_,
                                                       std::filesystem::path("/opt/ordano"), std::nullopt));
  // The sandbox program's own options come first and "--" ends them, so the "-l" after it belongs
  // to ls. The policy travels as one JSON argument.
  EXPECT_THAT(env.params.command, ElementsAre("/opt/ordano", "--sandbox-policy-cwd", dir_.string(), "--sandbox-policy",
                                              R"({"type":"read-only"})", "--", "ls", "-l", "x y"));
  // The agent's home goes to the sandbox from the agent, never from the
  // command's environment.
  const ExecEnv homed = env_of(SandboxManager::transform(spec(), policy, SandboxKind::LinuxSandbox, dir_,
                                                         std::filesystem::path("/opt/ordano"),
                                                         std::filesystem::path("/home/u/.quenlor")));
  EXPECT_THAT(homed.params.command,
              ElementsAre("/opt/ordano", "--sandbox-policy-cwd", dir_.string(), "--sandbox-policy",
                          R"({"type":"read-only"})", "--agent-home", "/home/u/.quenlor", "--", "ls", "-l", "x y"));
  // arg0 is set apart from the command: the file to execute is still /opt/ordano, but it is
  // started under this name.
  EXPECT_EQ(env.params.arg0, "ordano-linux-sandbox");
  EXPECT_EQ(env.sandbox, SandboxKind::LinuxSandbox);
  EXPECT_EQ(env.params.env.at("ORDANO_SANDBOX_NETWORK_DISABLED"), "1");

  // The byte 0xFF can't occur in valid UTF-8. The bad path is the policy's working directory; the
  // command's own cwd is still the valid fixture folder.
  const auto not_text =
      SandboxManager::transform(spec(), policy, SandboxKind::LinuxSandbox, std::filesystem::path("/tmp/\xFF"),
                                std::filesystem::path("/opt/ordano"), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SandboxTransformError>(not_text));
  EXPECT_EQ(std::get<SandboxTransformError>(not_text).message(), "cwd must be valid UTF-8");
}

TEST_F(Workspace, SeatbeltParametersFollowTheRootsAndTheirReadOnlyFolders) {
  const SandboxPolicy policy = two_roots();
  const ExecEnv env = env_of(
      SandboxManager::transform(spec(), policy, SandboxKind::Seatbelt, dir_ / "two", std::nullopt, std::nullopt));
  EXPECT_EQ(env.params.env.at("ORDANO_SANDBOX"), "seatbelt");
  EXPECT_EQ(env.params.env.at("ORDANO_SANDBOX_NETWORK_DISABLED"), "1");
  EXPECT_EQ(env.params.arg0, std::nullopt);
  const auto& c = env.params.command;
  // Fatal on purpose: the indexing and the begin() + 3 below would run out of range on a shorter
  // list.
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c[0], "/usr/bin/sandbox-exec");
  EXPECT_EQ(c[1], "-p");
  const std::string& profile = c[2];
  // Each -D option defines a value that the profile looks up by the same name through (param ...).
  // The first number is the root and the one after RO counts the read-only folders inside it, so
  // root 1 yields RO_0 for .git and RO_1 for .ordano.
  EXPECT_THAT(std::vector<std::string>(c.begin() + 3, c.end()),
              ElementsAre("-DWRITABLE_ROOT_0=" + (dir_ / "one").string(), "-DWRITABLE_ROOT_1=" + (dir_ / "two").string(),
                          "-DWRITABLE_ROOT_1_RO_0=" + (dir_ / "two" / ".git").string(),
                          "-DWRITABLE_ROOT_1_RO_1=" + (dir_ / "two" / ".ordano").string(), "--", "ls", "-l", "x y"));
  // A root with nothing to protect is a bare subpath. One with read-only folders becomes a
  // require-all, which grants writing only inside the root and outside each excluded folder.
  EXPECT_THAT(profile, HasSubstr("(allow file-write*\n(subpath (param \"WRITABLE_ROOT_0\")) (require-all (subpath (param "
                                 "\"WRITABLE_ROOT_1\")) (require-not (subpath (param \"WRITABLE_ROOT_1_RO_0\"))) "
                                 "(require-not (subpath (param \"WRITABLE_ROOT_1_RO_1\"))) )\n)"));
  EXPECT_THAT(profile, HasSubstr("; allow read-only file operations\n(allow file-read*)"));
  EXPECT_THAT(profile, Not(HasSubstr("network-outbound")));
}

TEST_F(Workspace, SeatbeltProfilesByPolicy) {
  const auto args = [&](const SandboxPolicy& policy, std::optional<std::filesystem::path> cache) {
    return ordano::create_seatbelt_command_args({"true"}, policy, dir_, std::nullopt, cache);
  };
  // Full access: writing everywhere and the network, the cache folder the
  // only parameter.
  const auto open = args(SandboxPolicy{SandboxPolicy::DangerFullAccess{}}, std::filesystem::path("/cache"));
  // The wildcard stands for the profile text, which is checked separately through open[1].
  EXPECT_THAT(open, ElementsAre("-p", ::testing::_, "-DDARWIN_USER_CACHE_DIR=/cache", "--", "true"));
  // The pattern matches every absolute path, so no writable-root parameters are needed.
  EXPECT_THAT(open[1], HasSubstr("(allow file-write* (regex #\"^/\"))"));
  EXPECT_THAT(open[1], HasSubstr("(allow network-outbound)"));
  EXPECT_THAT(open[1], HasSubstr("(subpath (param \"DARWIN_USER_CACHE_DIR\"))"));
  // The base profile, in its order.
  const std::string& text = open[1];
  // Each search starts where the previous rule was found, so a rule that is present but out of
  // order fails like a missing one. The assertion stops at the first such rule and prints it.
  std::size_t at = 0;
  for (const char* rule : {"(version 1)", "(deny default)", "(allow process-exec)", "(allow process-fork)",
                           "(allow signal (target same-sandbox))", "(allow user-preference-read)",
                           "(allow process-info* (target same-sandbox))", "(path \"/dev/null\")",
                           "(sysctl-name \"hw.activecpu\")", "(sysctl-name-prefix \"net.routetable.\")",
                           "(sysctl-name \"kern.grade_cputype\")", "RootDomainUserClient",
                           "com.apple.system.opendirectoryd.libinfo", "(allow ipc-posix-sem)",
                           "com.apple.PowerManagement.control", "(allow pseudo-tty)", "(literal \"/dev/ptmx\")",
                           "(extension \"com.apple.sandbox.pty\")", "(allow file-ioctl (regex #\"^/dev/ttys[0-9]+\"))"}) {
    const auto found = text.find(rule, at);
    ASSERT_NE(found, std::string::npos) << rule;
    at = found;
  }

  // Read-only: no write rule, no network, the cache folder alone.
  const auto read_only = args(SandboxPolicy{SandboxPolicy::ReadOnly{}}, std::filesystem::path("/cache"));
  EXPECT_THAT(read_only, ElementsAre("-p", ::testing::_, "-DDARWIN_USER_CACHE_DIR=/cache", "--", "true"));
  // The newline matters: it picks out the form that lists writable roots, as in the
  // workspace-write test. The next check rules out the full-access form, which continues on the
  // same line with a regex.
  EXPECT_THAT(read_only[1], Not(HasSubstr("(allow file-write*\n")));
  EXPECT_THAT(read_only[1], Not(HasSubstr("(regex #\"^/\")")));
  EXPECT_THAT(read_only[1], Not(HasSubstr("network-outbound")));
  // Without a cache folder the parameter is left out.
  EXPECT_THAT(args(SandboxPolicy{SandboxPolicy::ReadOnly{}}, std::nullopt), ElementsAre("-p", ::testing::_, "--", "true"));
}

TEST_F(Workspace, SeatbeltTakesALinkedRootAsItsRealPath) {
  std::filesystem::create_directories(dir_ / "real");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
  SandboxPolicy::WorkspaceWrite ww;
  ww.exclude_slash_tmp = true;
  ww.exclude_tmpdir_env_var = true;
  // No roots are listed, so the working directory itself becomes root 0. It is given as the link,
  // yet the parameter must hold the target, since the macOS sandbox matches resolved paths and a
  // rule on the link's path would not cover the writes.
  const auto args = ordano::create_seatbelt_command_args({"true"}, SandboxPolicy{ww}, dir_ / "link", std::nullopt);
  EXPECT_THAT(args, ::testing::Contains("-DWRITABLE_ROOT_0=" + (dir_ / "real").string()));
}

// The expected kinds are those of a Linux build. The choice depends on the policy's alternative
// alone here, with default settings throughout; an external sandbox gets None just as full access
// does.
TEST(PlatformSandbox, LinuxForTheConfiningPoliciesNoneOtherwise) {
  EXPECT_EQ(ordano::platform_sandbox_kind(SandboxPolicy{SandboxPolicy::ReadOnly{}}), SandboxKind::LinuxSandbox);
  EXPECT_EQ(ordano::platform_sandbox_kind(SandboxPolicy{SandboxPolicy::WorkspaceWrite{}}), SandboxKind::LinuxSandbox);
  EXPECT_EQ(ordano::platform_sandbox_kind(SandboxPolicy{SandboxPolicy::DangerFullAccess{}}), SandboxKind::None);
  EXPECT_EQ(ordano::platform_sandbox_kind(SandboxPolicy{SandboxPolicy::ExternalSandbox{}}), SandboxKind::None);
}

}  // namespace
