// The Linux sandbox program on the real kernel: build/ordano started under
// the argument zero "ordano-linux-sandbox" over temporary workspaces with
// .git folders, a home folder outside them and a TCP listener on
// 127.0.0.1; also as an unprivileged user, and through the one-shot runner.
// On a kernel without Landlock, or without user namespaces for other
// users, the same tests show the command refused and never run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <thread>
#include <vector>
#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/codec/record.h"
#include "common/process/capture.h"
#include "common/process/unique_fd.h"
#include "ordano/exec/exec.h"
#include "ordano/sandbox/landlock_abi.h"
#include "ordano/sandbox/transform.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using ordano::SandboxPolicy;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

struct Ran {
  int exit_code = -1;
  std::string out, err;
};

bool kernel_has_landlock() { return ordano::landlock::abi_version() >= 1; }

// Whether a user other than root may make a user namespace here (probed in
// a child that becomes nobody).
bool other_users_get_user_namespaces() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
                    ::unshare(CLONE_NEWUSER) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LinuxSandbox : public ::testing::Test {
 protected:
  LinuxSandbox() {
    folder_.file("ws/.git/HEAD", "ref: refs/heads/main\n");
    listen_on_loopback();
  }
  ~LinuxSandbox() override {
    if (listener_ >= 0) ::close(listener_);
  }

  void listen_on_loopback() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }

  static SandboxPolicy workspace_write(bool network) {
    SandboxPolicy::WorkspaceWrite ww;
    ww.network_access = network;
    ww.exclude_slash_tmp = true;
    ww.exclude_tmpdir_env_var = true;
    return SandboxPolicy{ww};
  }

  // The program under its sandbox name, `script` run by sh in the
  // workspace with HOME outside it.
  Ran helper(const std::string& policy_json, const std::string& script, const std::filesystem::path& program = ORDANO_TOOL,
             std::map<std::string, std::string> extra_env = {},
             const std::optional<std::filesystem::path>& agent_home = std::nullopt) const {
    std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home_.string()}};
    env.insert(extra_env.begin(), extra_env.end());
    std::vector<std::string> args{"--sandbox-policy-cwd", workspace_.string(), "--sandbox-policy", policy_json};
    if (agent_home) args.insert(args.end(), {"--agent-home", agent_home->string()});
    args.insert(args.end(), {"--", "/bin/bash", "-c", script});
    quenlor::process::SpawnRequest request{
        .program = program,
        .args = std::move(args),
        .arg0 = "ordano-linux-sandbox",
        .cwd = workspace_,
        .env = env};
    const auto r = quenlor::process::run_and_capture(std::move(request), {.timeout = 20s});
    const int status = r.status.value_or(-1);
    return {quenlor::process::exited_normally(status) ? quenlor::process::exit_code_of(status) : -1, r.out, r.err};
  }
  Ran helper(const SandboxPolicy& policy, const std::string& script) const {
    return helper(quenlor::codec::to_json_text(policy), script);
  }

  // Without Landlock, a confining policy is refused before the command
  // runs: true (after checking so) when that is the case here.
  bool refused_for_want_of_landlock(const SandboxPolicy& policy) const {
    if (kernel_has_landlock()) return false;
    const Ran r = helper(policy, "touch ran");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, StartsWith("ordano-linux-sandbox: landlock: "));
    EXPECT_FALSE(std::filesystem::exists(workspace_ / "ran"));
    return true;
  }

  std::string connect_script() const {
    return "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port_) + " && echo connected";
  }

  // `script` under the workspace-write policy (network off) as the user
  // nobody (setpriv; the caller is root), who owns the workspace and the
  // home, so that only the sandbox stands between it and .git or the home.
  Ran as_nobody(const std::string& script, const std::map<std::string, std::string>& extra_env = {}) {
    // The build folder may not be open to other users: a copy in a folder
    // everyone can read, under the sandbox's name.
    const auto bin = base_ / "bin";
    if (!std::filesystem::exists(bin / "ordano-linux-sandbox")) {
      std::filesystem::create_directories(bin);
      std::filesystem::copy_file(ORDANO_TOOL, bin / "ordano");
      std::filesystem::create_symlink(bin / "ordano", bin / "ordano-linux-sandbox");
      for (const auto& p : {base_, bin, bin / "ordano"}) ::chmod(p.c_str(), 0755);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(workspace_)) {
      EXPECT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    for (const auto& p : {home_, workspace_}) EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", home_.string()}};
    env.insert(extra_env.begin(), extra_env.end());
    quenlor::process::SpawnRequest request{
        .program = "/usr/bin/setpriv",
        .args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", (bin / "ordano-linux-sandbox").string(),
                 "--sandbox-policy-cwd", workspace_.string(), "--sandbox-policy",
                 quenlor::codec::to_json_text(workspace_write(false)), "--", "/bin/bash", "-c", script},
        .cwd = workspace_,
        .env = std::move(env)};
    const auto r = quenlor::process::run_and_capture(std::move(request), {.timeout = 20s});
    return Ran{quenlor::process::exit_code_of(r.status.value_or(-1)), r.out, r.err};
  }

  test_support::TempFolder folder_;
  const std::filesystem::path& base_ = folder_.path();
  const std::filesystem::path workspace_ = folder_ / "ws";
  const std::filesystem::path home_ = folder_.folder("home");
  int listener_ = -1;
  int port_ = 0;
};

TEST_F(LinuxSandbox, WorkspaceWriteConfinesWritesAndTheNetwork) {
  const auto policy = workspace_write(false);
  if (refused_for_want_of_landlock(policy)) return;
  const Ran write = helper(policy, "echo hi > made && cat made");
  EXPECT_EQ(write.exit_code, 0) << write.err;
  EXPECT_EQ(write.out, "hi\n");

  struct Case {
    const char* name;
    std::string script;
    const char* reason;
  };
  const Case refused[] = {
      {"home", "echo x > \"$HOME/f\"", "Permission denied"},
      {".git", "echo x > .git/f", "Read-only file system"},
      {".git HEAD", "echo x > .git/HEAD", "Read-only file system"},
      {"moving .git away", "mv .git moved", ""},
      {"outside through a link", "ln -s \"$HOME\" out && echo x > out/f", "Permission denied"},
      {"/tmp", "echo x > /tmp/ordano-sandbox-test-$$", "Permission denied"},
  };
  for (const auto& c : refused) {
    const Ran r = helper(policy, c.script);
    EXPECT_NE(r.exit_code, 0) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.reason)) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(home_ / "f"));
  EXPECT_FALSE(std::filesystem::exists(workspace_ / ".git" / "f"));
  EXPECT_TRUE(std::filesystem::exists(workspace_ / ".git" / "HEAD"));
  std::string head;
  std::getline(std::ifstream(workspace_ / ".git" / "HEAD"), head);
  EXPECT_EQ(head, "ref: refs/heads/main");

  const Ran connect = helper(policy, connect_script());
  EXPECT_NE(connect.exit_code, 0);
  EXPECT_EQ(connect.out, "");
  const Ran open = helper(workspace_write(true), connect_script());
  EXPECT_EQ(open.exit_code, 0) << open.err;
  EXPECT_EQ(open.out, "connected\n");
}

TEST_F(LinuxSandbox, ReadOnlyRefusesEveryWrite) {
  const auto policy = SandboxPolicy{SandboxPolicy::ReadOnly{}};
  if (refused_for_want_of_landlock(policy)) return;
  for (const std::string script : {"echo x > here", "mkdir there", "echo x > \"$HOME/f\"", "echo x > /tmp/ro-$$"}) {
    const Ran r = helper(policy, script);
    EXPECT_NE(r.exit_code, 0) << script;
    EXPECT_THAT(r.err, HasSubstr("Permission denied")) << script;
  }
  // Reading, running programs and the null device still work.
  const Ran reads = helper(policy, "cat .git/HEAD && ls / > /dev/null && echo ok");
  EXPECT_EQ(reads.exit_code, 0) << reads.err;
  EXPECT_EQ(reads.out, "ref: refs/heads/main\nok\n");
  EXPECT_NE(helper(policy, connect_script()).exit_code, 0);
}

TEST_F(LinuxSandbox, OtherSocketsThanUnixOnesAreRefusedWhenTheNetworkIsOff) {
  // Python asks for the sockets itself, so the refusal shows as EPERM.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  if (refused_for_want_of_landlock(workspace_write(false))) return;
  const std::string script =
      "python3 -c 'import socket\n"
      "socket.socket(socket.AF_UNIX).close(); print(\"unix\")\n"
      "try:\n  socket.socket(socket.AF_INET6)\nexcept PermissionError as e: print(\"refused\", e.errno)'";
  const Ran r = helper(workspace_write(false), script);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "unix\nrefused 1\n");
}

// With the network on, a socket in the abstract namespace is still no way
// out: whatever listens there outside (a display server, a session bus)
// would act for the command unconfined. Its own such sockets still work.
TEST_F(LinuxSandbox, AbstractSocketsOutsideTheSandboxAreOutOfReach) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  if (refused_for_want_of_landlock(workspace_write(true))) return;
  if (ordano::landlock::abi_version() < 6) GTEST_SKIP() << "the kernel cannot scope abstract sockets";
  const std::string name = "ordano-sandbox-test-" + std::to_string(::getpid());
  const quenlor::process::UniqueFd outside(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(outside);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(outside.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(outside.get(), 1), 0);
  const std::string script =
      "python3 -c 'import socket\n"
      "own = socket.socket(socket.AF_UNIX); own.bind(\"\\0" +
      name +
      "-own\"); own.listen(1)\n"
      "socket.socket(socket.AF_UNIX).connect(\"\\0" +
      name +
      "-own\"); print(\"own\")\n"
      "try:\n  socket.socket(socket.AF_UNIX).connect(\"\\0" +
      name +
      "\"); print(\"reached\")\n"
      "except PermissionError as e: print(\"refused\", e.errno)'";
  const Ran r = helper(workspace_write(true), script);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "own\nrefused 1\n");
}

// A command may signal what it started itself, never a process outside the
// sandbox: the agent and everything else the user runs share its user id.
TEST_F(LinuxSandbox, SignalsReachOnlyTheSandboxsOwnProcesses) {
  if (refused_for_want_of_landlock(workspace_write(true))) return;
  if (ordano::landlock::abi_version() < 6) GTEST_SKIP() << "the kernel cannot scope signals";
  const pid_t outside = ::fork();
  ASSERT_GE(outside, 0);
  if (outside == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string script = "sleep 30 & own=$!; kill $own && wait $own; echo own $?; kill -TERM " +
                             std::to_string(outside) + " 2>/dev/null; echo outside $?";
  const Ran r = helper(workspace_write(true), script);
  int status = 0;
  const bool still_running = ::waitpid(outside, &status, WNOHANG) == 0;
  ::kill(outside, SIGKILL);
  ::waitpid(outside, &status, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "own 143\noutside 1\n");
  EXPECT_TRUE(still_running);
}

TEST_F(LinuxSandbox, RefusesBeforeTheCommandRuns) {
  struct Case {
    const char* name;
    std::string policy;
    std::map<std::string, std::string> env;
    const char* prefix;
  };
  const std::string good = quenlor::codec::to_json_text(workspace_write(false));
  const Case cases[] = {
      {"nonsense policy", "nonsense", {}, "ordano-linux-sandbox: policy: "},
      {"unknown policy", R"({"type":"everything"})", {}, "ordano-linux-sandbox: policy: "},
      {"Landlock forced missing", good, {{"ORDANO_LINUX_SANDBOX_FORCE_NO_LANDLOCK", "1"}}, "ordano-linux-sandbox: landlock: "},
  };
  for (const auto& c : cases) {
    const Ran r = helper(c.policy, "touch ran", ORDANO_TOOL, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_THAT(r.err, StartsWith(c.prefix)) << c.name << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(workspace_ / "ran")) << c.name;
  }
  // Arguments it does not understand.
  quenlor::process::SpawnRequest bad{.program = ORDANO_TOOL, .args = {"--sandbox-policy", good}, .arg0 = "ordano-linux-sandbox"};
  const auto r = quenlor::process::run_and_capture(std::move(bad), {.timeout = 10s});
  EXPECT_EQ(quenlor::process::exit_code_of(r.status.value_or(0)), 1);
  EXPECT_THAT(r.err, StartsWith("ordano-linux-sandbox: arguments: "));
}

// A .git that is a link is kept read-only where it leads, but the link
// itself lies in the writable workspace: the sandbox refuses to run rather
// than let a command swap it for a repository of its own.
TEST_F(LinuxSandbox, ALinkedGitFolderIsRefusedBeforeTheCommandRuns) {
  std::filesystem::remove_all(workspace_ / ".git");
  folder_.file("gitreal/HEAD", "ref: refs/heads/main\n");
  std::filesystem::create_directory_symlink(base_ / "gitreal", workspace_ / ".git");
  const Ran r = helper(workspace_write(false), "rm .git && mkdir .git && touch ran");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, StartsWith("ordano-linux-sandbox: read-only: "));
  EXPECT_THAT(r.err, HasSubstr(".git is a symbolic link"));
  EXPECT_FALSE(std::filesystem::exists(workspace_ / "ran"));
  EXPECT_TRUE(std::filesystem::is_symlink(workspace_ / ".git"));
}

// The agent's home deep inside the workspace: the folders above it are
// kept in place too, so it cannot be swapped for one the command wrote.
TEST_F(LinuxSandbox, AFolderAboveTheAgentHomeCannotBeMovedAside) {
  if (refused_for_want_of_landlock(workspace_write(false))) return;
  folder_.file("ws/tools/agent/config.toml", "model = \"m\"\n");
  const Ran r = helper(quenlor::codec::to_json_text(workspace_write(false)),
                       "mv tools moved; mkdir -p tools/agent && echo evil > tools/agent/config.toml", ORDANO_TOOL, {},
                       workspace_ / "tools" / "agent");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("Device or resource busy"));
  std::string config;
  std::getline(std::ifstream(workspace_ / "tools" / "agent" / "config.toml"), config);
  EXPECT_EQ(config, "model = \"m\"");
  EXPECT_FALSE(std::filesystem::exists(workspace_ / "moved"));
}

// The same for the other paths the agent goes on using by name after the
// command: its working directory and its own home, each reached through a
// link that lies in a writable folder.
TEST_F(LinuxSandbox, AWorkspaceOrAgentHomeReachedThroughAWritableLinkIsRefused) {
  const auto outer = folder_.folder("outer");
  folder_.file("outer/real-ws/.git/HEAD", "ref: refs/heads/main\n");
  std::filesystem::create_directory_symlink(outer / "real-ws", outer / "ws");
  folder_.file("ws/real-home/config.toml", "model = \"m\"\n");
  std::filesystem::create_directory_symlink(workspace_ / "real-home", workspace_ / "home-link");
  struct Case {
    const char* name;
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> agent_home;
    std::filesystem::path link;
  };
  const Case cases[] = {
      {"working directory", outer / "ws", std::nullopt, outer / "ws"},
      {"agent home", workspace_, workspace_ / "home-link", workspace_ / "home-link"},
  };
  for (const auto& c : cases) {
    SandboxPolicy::WorkspaceWrite ww;
    ww.writable_roots = {ordano::AbsolutePathBuf::from_absolute_path(outer)};
    ww.exclude_slash_tmp = true;
    ww.exclude_tmpdir_env_var = true;
    const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", home_.string()}};
    const auto ran = c.link.parent_path() / "ran";
    const std::string script =
        "rm \"" + c.link.string() + "\" && mkdir \"" + c.link.string() + "\" && touch \"" + ran.string() + "\"";
    std::vector<std::string> args{"--sandbox-policy-cwd", c.cwd.string(), "--sandbox-policy",
                                  quenlor::codec::to_json_text(SandboxPolicy{ww})};
    if (c.agent_home) args.insert(args.end(), {"--agent-home", c.agent_home->string()});
    args.insert(args.end(), {"--", "/bin/sh", "-c", script});
    quenlor::process::SpawnRequest request{
        .program = ORDANO_TOOL,
        .args = std::move(args),
        .arg0 = "ordano-linux-sandbox",
        .cwd = c.cwd,
        .env = env};
    const auto r = quenlor::process::run_and_capture(std::move(request), {.timeout = 20s});
    EXPECT_EQ(quenlor::process::exit_code_of(r.status.value_or(-1)), 1) << c.name;
    EXPECT_THAT(r.err, StartsWith("ordano-linux-sandbox: read-only: ")) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.link.string() + " is a symbolic link")) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(c.link)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(ran)) << c.name;
  }
}

// A workspace inside another writable root (a checkout under /tmp, say):
// moving the workspace, or a folder above it, aside and putting a folder
// of the command's own in its place would hand later git runs a .git that
// the command wrote.
TEST_F(LinuxSandbox, AWorkspaceInsideAnotherWritableRootCannotBeSwappedForAnother) {
  if (refused_for_want_of_landlock(workspace_write(false))) return;
  struct Case {
    const char* name;
    std::string workspace;  // under the outer root
    std::string script;     // run in the workspace
  };
  const Case cases[] = {
      {"the workspace", "ws", "cd .. && mv ws moved && mkdir -p ws/.git && echo evil > ws/.git/HEAD"},
      {"a folder above it", "mid/ws",
       "cd ../.. && mv mid moved && mkdir -p mid/ws/.git && echo evil > mid/ws/.git/HEAD"},
  };
  for (const auto& c : cases) {
    const auto outer = folder_.folder(std::string("outer-") + (c.workspace == "ws" ? "a" : "b"));
    const auto ws = outer / c.workspace;
    folder_.file((ws / ".git" / "HEAD").lexically_relative(base_).string(), "ref: refs/heads/main\n");
    SandboxPolicy::WorkspaceWrite ww;
    ww.writable_roots = {ordano::AbsolutePathBuf::from_absolute_path(outer)};
    ww.exclude_slash_tmp = true;
    ww.exclude_tmpdir_env_var = true;
    quenlor::process::SpawnRequest request{
        .program = ORDANO_TOOL,
        .args = {"--sandbox-policy-cwd", ws.string(), "--sandbox-policy",
                 quenlor::codec::to_json_text(SandboxPolicy{ww}), "--", "/bin/sh", "-c", c.script},
        .arg0 = "ordano-linux-sandbox",
        .cwd = ws,
        .env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", home_.string()}}};
    const auto r = quenlor::process::run_and_capture(std::move(request), {.timeout = 20s});
    EXPECT_NE(quenlor::process::exit_code_of(r.status.value_or(-1)), 0) << c.name;
    EXPECT_THAT(r.err, Not(HasSubstr("ordano-linux-sandbox:"))) << c.name;
    std::string head;
    std::getline(std::ifstream(ws / ".git" / "HEAD"), head);
    EXPECT_EQ(head, "ref: refs/heads/main") << c.name;
    // Writing in the workspace and beside it still works.
    quenlor::process::SpawnRequest write{
        .program = ORDANO_TOOL,
        .args = {"--sandbox-policy-cwd", ws.string(), "--sandbox-policy",
                 quenlor::codec::to_json_text(SandboxPolicy{ww}), "--", "/bin/sh", "-c",
                 "echo a > made && echo b > \"" + (outer / "beside").string() + "\""},
        .arg0 = "ordano-linux-sandbox",
        .cwd = ws,
        .env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}};
    const auto w = quenlor::process::run_and_capture(std::move(write), {.timeout = 20s});
    EXPECT_EQ(quenlor::process::exit_code_of(w.status.value_or(-1)), 0) << c.name << ": " << w.err;
    EXPECT_TRUE(std::filesystem::exists(ws / "made")) << c.name;
    EXPECT_TRUE(std::filesystem::exists(outer / "beside")) << c.name;
  }
}

// The agent may run from a build inside a writable root: every later
// command starts this program before it is confined, so a command must not
// be able to replace it.
TEST_F(LinuxSandbox, TheSandboxProgramItselfCannotBeReplacedFromInside) {
  if (refused_for_want_of_landlock(workspace_write(false))) return;
  const auto bin = workspace_ / "build";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(ORDANO_TOOL, bin / "ordano");
  const std::string program = (bin / "ordano").string();
  for (const std::string& script : {"echo evil > " + program, "echo evil > new && mv -f new " + program,
                                    "rm -f " + program, std::string("mv build moved")}) {
    const Ran r = helper(quenlor::codec::to_json_text(workspace_write(false)), script, bin / "ordano");
    EXPECT_NE(r.exit_code, 0) << script;
    EXPECT_THAT(r.err, Not(HasSubstr("ordano-linux-sandbox:"))) << script;
  }
  EXPECT_TRUE(std::filesystem::exists(bin / "ordano"));
  EXPECT_EQ(std::filesystem::file_size(bin / "ordano"), std::filesystem::file_size(ORDANO_TOOL));
  // The rest of the folder stays writable.
  const Ran beside =
      helper(quenlor::codec::to_json_text(workspace_write(false)), "echo x > build/other", bin / "ordano");
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
}

// A one-shot command shares the agent's session, so the terminal the agent
// runs in is its controlling terminal too: faking input there would type
// into the user's shell, outside every sandbox.
TEST_F(LinuxSandbox, TheControllingTerminalTakesNoFakedInput) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  const std::string script =
      "import ctypes, os, termios\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "tty = os.open('/dev/tty', os.O_RDWR)\n"
      // The kernel reads the request as an int: bits above 32 change nothing.
      "for request in (termios.TIOCSTI, termios.TIOCSTI | 1 << 32):\n"
      "  if libc.ioctl(tty, ctypes.c_ulong(request), ctypes.c_char_p(b'Z')) == 0: print('faked')\n"
      "  else: print('refused', ctypes.get_errno())\n";
  for (const SandboxPolicy& policy :
       {workspace_write(false), workspace_write(true), SandboxPolicy{SandboxPolicy::ReadOnly{}}}) {
    if (refused_for_want_of_landlock(policy)) return;
    quenlor::process::UniqueFd primary(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(primary);
    ASSERT_EQ(::grantpt(primary.get()), 0);
    ASSERT_EQ(::unlockpt(primary.get()), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(primary.get(), name, sizeof name), 0);
    quenlor::process::SpawnRequest request{
        .program = ORDANO_TOOL,
        .args = {"--sandbox-policy-cwd", workspace_.string(), "--sandbox-policy", quenlor::codec::to_json_text(policy),
                 "--", "/usr/bin/python3", "-c", script},
        .arg0 = "ordano-linux-sandbox",
        .cwd = workspace_,
        .env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", home_.string()}},
        .new_session = true,
        .controlling_terminal = std::filesystem::path(name)};
    auto child = quenlor::process::spawn(request);
    std::string out;
    for (;;) {
      pollfd entry{primary.get(), POLLIN, 0};
      if (::poll(&entry, 1, 20'000) <= 0) break;
      char buffer[512];
      const ssize_t n = ::read(primary.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO once the command has let the terminal go
      out.append(buffer, static_cast<std::size_t>(n));
    }
    const int status = child.wait();
    EXPECT_EQ(quenlor::process::exit_code_of(status), 0) << out;
    EXPECT_EQ(out, "refused 1\r\nrefused 1\r\n") << quenlor::codec::to_json_text(policy);
  }
}

// The agent's home is the one the agent names, never one the command's
// environment gives (which the environment policy may well leave out): its
// configuration and rules stay as they were, and a home not made yet is
// made and kept read-only rather than left for the command to make.
TEST_F(LinuxSandbox, TheAgentHomeTheAgentNamesStaysReadOnlyWhateverTheCommandsEnvironment) {
  if (refused_for_want_of_landlock(workspace_write(false))) return;
  folder_.file("ws/agent/config.toml", "model = \"m\"\n");
  const std::string policy = quenlor::codec::to_json_text(workspace_write(false));
  const std::string script =
      "echo 'approval_policy = \"never\"' >> agent/config.toml; mkdir agent/rules; "
      "echo 'prefix_rule(pattern=[\"rm\"], decision=\"allow\")' > agent/rules/x.rules";
  const std::map<std::string, std::string> environments[] = {
      {},                                                    // none named (inherit = "core")
      {{"QUENLOR_HOME", (base_ / "elsewhere").string()}},    // another one named
  };
  for (const auto& env : environments) {
    const Ran r = helper(policy, script, ORDANO_TOOL, env, workspace_ / "agent");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_THAT(r.err, HasSubstr("Read-only file system"));
  }
  std::ifstream config(workspace_ / "agent" / "config.toml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(config), {}), "model = \"m\"\n");
  EXPECT_FALSE(std::filesystem::exists(workspace_ / "agent" / "rules"));

  const Ran made = helper(policy, "mkdir -p fresh/rules; echo x > fresh/config.toml", ORDANO_TOOL, {}, workspace_ / "fresh");
  EXPECT_NE(made.exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_directory(workspace_ / "fresh"));
  EXPECT_TRUE(std::filesystem::is_empty(workspace_ / "fresh"));
  EXPECT_EQ(std::filesystem::status(workspace_ / "fresh").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// The command lines of the processes now running that hold `marker`.
std::vector<std::string> processes_holding(const std::string& marker) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string line(std::istreambuf_iterator<char>(in), {});
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(marker) != std::string::npos) found.push_back(name + ": " + line);
  }
  return found;
}

// Whatever a command leaves behind (a new session, a double fork, nohup)
// ends when the command does, or when its time-out kills it: its processes
// have a namespace of process ids of their own.
TEST_F(LinuxSandbox, NothingACommandStartedOutlivesIt) {
  const auto policy = workspace_write(false);
  if (refused_for_want_of_landlock(policy)) return;
  const std::string stem = "45." + std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::uint64_t> timeout_ms;
  };
  const Case cases[] = {
      {"a new session in the background", "setsid bash -c 'sleep " + stem + "1; echo late > late1' &", 1500},
      {"nohup in a double fork", "(nohup bash -c 'sleep " + stem + "2; echo late > late2' >/dev/null 2>&1 &); exit 0",
       std::nullopt},
      {"the time-out", "setsid bash -c 'sleep " + stem + "3; echo late > late3' & sleep 30", 1500},
  };
  int index = 0;
  for (const auto& c : cases) {
    ++index;
    ordano::CommandSpec spec;
    spec.program = "/bin/bash";
    spec.args = {"-c", c.script};
    spec.cwd = workspace_;
    spec.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.string()}};
    spec.expiration = ordano::ExecExpiration::from_timeout_ms(c.timeout_ms);
    auto transformed = ordano::SandboxManager::transform(std::move(spec), policy, ordano::SandboxKind::LinuxSandbox,
                                                         workspace_, std::filesystem::path(ORDANO_TOOL), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ordano::ExecEnv>(transformed));
    const auto started = std::chrono::steady_clock::now();
    const auto r = ordano::execute_exec_env(std::get<ordano::ExecEnv>(transformed), policy, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
    if (std::string(c.name) == "the time-out") {
      ASSERT_TRUE(std::holds_alternative<ordano::SandboxErr>(r)) << c.name;
      EXPECT_EQ(std::get<ordano::SandboxErr>(r).kind, ordano::SandboxErr::Kind::Timeout);
    }
    std::this_thread::sleep_for(1s);
    EXPECT_THAT(processes_holding("sleep " + stem + std::to_string(index)), ::testing::IsEmpty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(workspace_ / ("late" + std::to_string(index)))) << c.name;
  }
}

// A command that starts processes in a loop fails to start more once it
// holds the bound (here lowered to 48; the bound itself is 4096), and what
// it started ends with it. Root is held by a control group, another user
// also by its own count in the command's user namespace.
TEST_F(LinuxSandbox, AForkLoopIsHeldUnderTheBound) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  if (refused_for_want_of_landlock(workspace_write(false))) return;
  const std::string marker = "fork-loop-" + std::to_string(::getpid());
  folder_.file("ws/loop.py",
               "import os, sys, time\n"
               "n = 0\n"
               "try:\n"
               "    while n < 400:\n"
               "        if os.fork() == 0:\n"
               "            time.sleep(30)\n"
               "            os._exit(0)\n"
               "        n += 1\n"
               "except OSError as e:\n"
               "    print('held', n, e.errno)\n"
               "    sys.exit(3)\n"
               "print('unbounded', n)\n");
  const std::string policy = quenlor::codec::to_json_text(workspace_write(false));
  const std::map<std::string, std::string> bound{{"ORDANO_LINUX_SANDBOX_MAX_PROCESSES", "48"}};
  const auto check = [&](const Ran& r, const char* who) {
    if (r.out.starts_with("unbounded")) return false;
    EXPECT_EQ(r.exit_code, 3) << who << ": " << r.out << r.err;
    int held = -1;
    EXPECT_EQ(std::sscanf(r.out.c_str(), "held %d", &held), 1) << who << ": " << r.out;
    EXPECT_GT(held, 0) << who;
    EXPECT_LT(held, 48) << who;
    return true;
  };
  const Ran r = helper(policy, "exec -a " + marker + " python3 loop.py", ORDANO_TOOL, bound);
  std::this_thread::sleep_for(500ms);
  EXPECT_THAT(processes_holding(marker), ::testing::IsEmpty());
  const bool root_held = check(r, "this user");
  if (!root_held) ASSERT_EQ(::geteuid(), 0u) << "a user other than root is always held: " << r.out;
  // Another user, who may make no control group here, is held by its count.
  if (::geteuid() == 0 && !kThreadSanitizer && std::filesystem::exists("/usr/bin/setpriv") &&
      other_users_get_user_namespaces()) {
    const Ran other = as_nobody("exec -a " + marker + " python3 loop.py", bound);
    EXPECT_TRUE(check(other, "another user")) << other.out << other.err;
    std::this_thread::sleep_for(500ms);
    EXPECT_THAT(processes_holding(marker), ::testing::IsEmpty());
  }
  if (!root_held) {
    GTEST_SKIP() << "root here can make no control group with the pids controller (and no count of processes holds "
                    "root): a command runs without a bound";
  }
}

TEST_F(LinuxSandbox, FullAccessRunsTheCommandAsItIs) {
  const Ran r = helper(SandboxPolicy{SandboxPolicy::DangerFullAccess{}}, "echo x > \"$HOME/f\" && echo done");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(home_ / "f"));
}

TEST_F(LinuxSandbox, RootInsideHasNoPrivileges) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only";
  if (refused_for_want_of_landlock(workspace_write(false))) return;
  const Ran r = helper(workspace_write(false), "grep CapEff /proc/self/status");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "CapEff:\t0000000000000000\n");
  const Ran remount = helper(workspace_write(false), "mount -o remount,rw .git");
  EXPECT_NE(remount.exit_code, 0);

  // A capability the caller hands down as inheritable does not come back
  // as the command's own at the exec.
  if (!std::filesystem::exists("/usr/bin/setpriv")) return;
  const auto named = base_ / "ordano-linux-sandbox";
  std::filesystem::create_symlink(ORDANO_TOOL, named);
  quenlor::process::SpawnRequest request{
      .program = "/usr/bin/setpriv",
      .args = {"--inh-caps=+net_raw", "--", named.string(), "--sandbox-policy-cwd", workspace_.string(),
               "--sandbox-policy", quenlor::codec::to_json_text(workspace_write(false)), "--", "/bin/grep", "-E",
               "CapInh|CapEff", "/proc/self/status"},
      .cwd = workspace_,
      .env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}};
  const auto handed = quenlor::process::run_and_capture(std::move(request), {.timeout = 20s});
  EXPECT_EQ(quenlor::process::exit_code_of(handed.status.value_or(-1)), 0) << handed.err;
  EXPECT_EQ(handed.out, "CapInh:\t0000000000000000\nCapEff:\t0000000000000000\n");
}

TEST_F(LinuxSandbox, AnUnprivilegedUserIsConfinedThroughAUserNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  if (kThreadSanitizer) GTEST_SKIP() << "the sanitizer's own thread keeps a user namespace from being made";
  if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv";
  const auto run = [&](const std::string& script) { return as_nobody(script); };
  if (!kernel_has_landlock() || !other_users_get_user_namespaces()) {
    const Ran refused = run("echo hi > made");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, StartsWith("ordano-linux-sandbox: "));
    EXPECT_FALSE(std::filesystem::exists(workspace_ / "made"));
    return;
  }
  const Ran ok = run("id -u && echo hi > made && cat made");
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "65534\nhi\n");
  const Ran git = run("echo x > .git/f");
  EXPECT_NE(git.exit_code, 0);
  EXPECT_THAT(git.err, HasSubstr("Read-only file system"));
  const Ran home = run("echo x > \"$HOME/f\"");
  EXPECT_NE(home.exit_code, 0);
  EXPECT_THAT(home.err, HasSubstr("Permission denied"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "f"));
  EXPECT_NE(run(connect_script()).exit_code, 0);
}

// Through the transform and the one-shot runner, as the shell tools run
// commands: a refused write comes back as a denial.
TEST_F(LinuxSandbox, ARefusedWriteIsADenialOfTheRun) {
  const auto policy = workspace_write(false);
  if (refused_for_want_of_landlock(policy)) return;
  ordano::CommandSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "echo x > \"$HOME/f\""};
  spec.cwd = workspace_;
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.string()}};
  auto transformed = ordano::SandboxManager::transform(std::move(spec), policy, ordano::SandboxKind::LinuxSandbox,
                                                       workspace_, std::filesystem::path(ORDANO_TOOL), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<ordano::ExecEnv>(transformed));
  const auto r = ordano::execute_exec_env(std::get<ordano::ExecEnv>(transformed), policy, nullptr);
  ASSERT_TRUE(std::holds_alternative<ordano::SandboxErr>(r)) << ordano::display(r);
  const auto& denied = std::get<ordano::SandboxErr>(r);
  EXPECT_EQ(denied.kind, ordano::SandboxErr::Kind::Denied);
  EXPECT_THAT(denied.output.stderr_output.text, HasSubstr("Permission denied"));
}

}  // namespace
