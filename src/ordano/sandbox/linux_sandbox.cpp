#include "ordano/sandbox/linux_sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "common/file_io.h"
#include "common/process/unique_fd.h"
#include "ordano/common/absolute_path.h"
#include "ordano/records/policies.h"
#include "ordano/records/writable_roots.h"
#include "ordano/sandbox/landlock_abi.h"

namespace ordano {

namespace {

using quenlor::process::UniqueFd;

// A failed step: its name and reason, printed as the program's last words.
struct StepFailure {
  std::string step;
  std::string reason;
};

[[noreturn]] void fail(std::string step, std::string reason) { throw StepFailure{std::move(step), std::move(reason)}; }
[[noreturn]] void fail_errno(std::string step, int code) { fail(std::move(step), std::strerror(code)); }

struct Arguments {
  std::string cwd;
  std::string policy;
  std::vector<std::string> command;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  bool have_cwd = false, have_policy = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if ((a == "--sandbox-policy-cwd" || a == "--sandbox-policy") && i + 1 < argc) {
      (a == "--sandbox-policy-cwd" ? args.cwd : args.policy) = argv[++i];
      (a == "--sandbox-policy-cwd" ? have_cwd : have_policy) = true;
      continue;
    }
    fail("arguments", "unexpected argument `" + std::string(a) + "`");
  }
  for (; i < argc; ++i) args.command.emplace_back(argv[i]);
  if (!have_cwd) fail("arguments", "missing --sandbox-policy-cwd");
  if (!have_policy) fail("arguments", "missing --sandbox-policy");
  if (args.command.empty()) fail("arguments", "missing the command after --");
  return args;
}

struct Confinement {
  SandboxPolicy policy;
  AbsolutePathBuf cwd;
  std::vector<WritableRoot> roots;
  bool confine_files = false;
  bool network_off = false;
};

Confinement read_policy(const Arguments& args) {
  Confinement c;
  try {
    c.cwd = AbsolutePathBuf::from_absolute_path(args.cwd);
    const AbsolutePathBase base(c.cwd);
    c.policy = quenlor::codec::read_json_text<SandboxPolicy>(args.policy);
  } catch (const std::exception& e) {
    fail("policy", e.what());
  }
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, SandboxPolicy::ReadOnly>) {
          c.confine_files = true;
          c.network_off = true;
        } else if constexpr (std::is_same_v<P, SandboxPolicy::WorkspaceWrite>) {
          c.confine_files = true;
          c.network_off = !p.network_access;
        } else if constexpr (std::is_same_v<P, SandboxPolicy::ExternalSandbox>) {
          c.network_off = p.network_access != NetworkAccess::Enabled;
        }
      },
      c.policy.value);
  if (c.confine_files) {
    try {
      c.roots = get_writable_roots_with_cwd(c.policy, c.cwd.path());
    } catch (const std::exception& e) {
      fail("policy", std::string("writable roots: ") + e.what());
    }
  }
  return c;
}

void write_file(const char* path, const std::string& text, const char* step) {
  UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (!fd) fail_errno(step, errno);
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail_errno(step, errno);
}

// Returns whether a user namespace was made.
bool enter_namespaces(const Confinement& c) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const bool root = uid == 0;
  int flags = CLONE_NEWNS | (c.network_off ? CLONE_NEWNET : 0);
  if (!root) flags |= CLONE_NEWUSER;
  if (::unshare(flags) != 0) fail_errno("namespaces", errno);
  if (!root) {
    // The command keeps its own ids inside; nothing else is mapped.
    write_file("/proc/self/setgroups", "deny", "namespaces: setgroups");
    write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n", "namespaces: uid map");
    write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n", "namespaces: gid map");
  }
  // Nothing mounted here reaches the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail_errno("namespaces: private mounts", errno);
  return !root;
}

// The flags of the mount holding `path` that a remount inside a user
// namespace has to keep (the kernel refuses to clear locked ones).
unsigned long locked_mount_flags(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) fail_errno("read-only: " + path, errno);
  unsigned long flags = 0;
  if (info.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (info.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (info.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (info.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (info.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (info.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

AbsolutePathBuf parent_of(const AbsolutePathBuf& path) {
  return AbsolutePathBuf::from_absolute_path(path.path().parent_path());
}

bool in_writable_root(const Confinement& c, const AbsolutePathBuf& path) {
  for (const auto& root : c.roots) {
    if (path.starts_with(root.root_path)) return true;
  }
  return false;
}

// The agent's home as the agent names it: QUENLOR_HOME (a relative value
// against the current directory), else the home folder's ".quenlor".
std::optional<AbsolutePathBuf> named_agent_home() {
  try {
    const char* env = std::getenv("QUENLOR_HOME");
    if (env != nullptr && *env != '\0') return AbsolutePathBuf::from_absolute_path(env);
    const auto home = quenlor::files::home_directory();
    if (!home || home->native().empty() || home->native().front() != '/') return std::nullopt;
    return AbsolutePathBuf::from_absolute_path(*home / ".quenlor");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A path the agent goes on using by name after the command (its working
// directory, its home, a root's .git) must not pass through a link that
// lies in a writable folder: a read-only folder is mounted where the link
// leads, and the command could replace the link itself with a folder of
// its own (hooks and configuration that git or the agent then use outside
// the sandbox).
void refuse_replaceable_links(const Confinement& c, const AbsolutePathBuf& named) {
  for (AbsolutePathBuf at = named; !at.is_root(); at = parent_of(at)) {
    struct stat info {};
    if (::lstat(at.native().c_str(), &info) == 0 && S_ISLNK(info.st_mode) && in_writable_root(c, parent_of(at))) {
      fail("read-only", at.native() + " is a symbolic link, which a command in the sandbox could replace");
    }
  }
}

// Where this program's executable really is.
AbsolutePathBuf own_executable() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.is_absolute()) fail("read-only", "cannot tell where this program lies: " + error.message());
  return AbsolutePathBuf::from_absolute_path(self);
}

void bind_read_only(const Confinement& c) {
  if (!c.roots.empty()) {
    refuse_replaceable_links(c, c.cwd);
    if (const auto agent_home = named_agent_home()) refuse_replaceable_links(c, *agent_home);
  }
  for (const auto& root : c.roots) {
    for (const char* name : {".git", ".ordano"}) refuse_replaceable_links(c, root.root_path.join(name));
  }
  // A read-only folder stays where it is only while no folder above it can
  // be moved: one whose parent is writable (the workspace inside another
  // writable root such as /tmp, a folder between a root and the agent's
  // home) could be moved aside and a folder of the command's own put in its
  // place. A mount point cannot be moved or removed, so each such folder is
  // bound onto itself, outermost first, before the read-only binds.
  std::vector<AbsolutePathBuf> kept;
  for (const auto& root : c.roots) kept.insert(kept.end(), root.read_only_dirs.begin(), root.read_only_dirs.end());
  // Every later command starts this program before it is confined: when it
  // lies in a writable root (an agent run from a build in its workspace or
  // under /tmp), a command that replaced it would run the next one free.
  if (!c.roots.empty()) {
    const AbsolutePathBuf self = own_executable();
    if (in_writable_root(c, self)) kept.push_back(self);
  }
  std::vector<std::string> present;
  std::set<std::string> pins;
  for (const auto& dir : kept) {
    struct stat info {};
    if (::lstat(dir.native().c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      fail_errno("read-only: " + dir.native(), errno);
    }
    present.push_back(dir.native());
    for (AbsolutePathBuf above = parent_of(dir); !above.is_root(); above = parent_of(above)) {
      if (in_writable_root(c, parent_of(above))) pins.insert(above.native());
    }
  }
  for (const std::string& path : pins) {
    const std::string step = "read-only: " + path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) fail_errno(step, errno);
    if (!S_ISDIR(info.st_mode)) fail(step, "not a folder, so it cannot be kept in place");
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail_errno(step, errno);
  }
  for (const std::string& path : present) {
    const std::string step = "read-only: " + path;
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail_errno(step, errno);
    const unsigned long keep = locked_mount_flags(path);
    if (::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | keep, nullptr) != 0) {
      fail_errno(step, errno);
    }
  }
}

// The inheritable and ambient sets emptied: a capability the caller
// handed down there would otherwise come back as the command's own when
// it is executed (as root, whatever the bounding set says).
void clear_inherited_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) fail_errno("capabilities", errno);
  for (auto& word : data) word.inheritable = 0;
  if (::syscall(SYS_capset, &header, data) != 0) fail_errno("capabilities", errno);
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    fail_errno("capabilities", errno);
  }
}

void drop_bounding_capabilities() {
  for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) fail_errno("capabilities", errno);
  }
}

// Every file-system right the running kernel knows: each bit it accepts in
// a ruleset on its own.
std::uint64_t known_fs_rights() {
  std::uint64_t known = 0;
  for (int bit = 0; bit < 64; ++bit) {
    landlock::RulesetAttr attr;
    attr.handled_access_fs = 1ull << bit;
    const int fd = landlock::create_ruleset(&attr, sizeof attr, 0);
    if (fd >= 0) {
      known |= attr.handled_access_fs;
      ::close(fd);
    }
  }
  return known;
}

void add_path_rule(int ruleset, const std::string& path, std::uint64_t access, bool required) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) {
    // What is not there cannot be written anyway; granting less is safe.
    if (!required) return;
    fail_errno("landlock: " + path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail_errno("landlock: " + path, errno);
  if (!S_ISDIR(info.st_mode)) access &= landlock::kAccessFsFileRights;
  if (access == 0) return;
  landlock::PathBeneathAttr rule;
  rule.allowed_access = access;
  rule.parent_fd = fd.get();
  if (landlock::add_rule(ruleset, landlock::kRulePathBeneath, &rule, 0) != 0) fail_errno("landlock: " + path, errno);
}

void restrict_with_landlock(const Confinement& c) {
  const char* forced = std::getenv("ORDANO_LINUX_SANDBOX_FORCE_NO_LANDLOCK");
  if (forced != nullptr && std::string_view(forced) == "1") {
    fail("landlock", "Landlock is not available (ORDANO_LINUX_SANDBOX_FORCE_NO_LANDLOCK=1)");
  }
  const int abi = landlock::abi_version();
  if (abi < 1) fail("landlock", std::string("Landlock is not available: ") + std::strerror(errno));

  landlock::RulesetAttr attr;
  attr.handled_access_fs = known_fs_rights();
  // Version 1 knows the first thirteen rights, and each later version adds
  // its own: fewer means the kernel would leave something unchecked.
  std::uint64_t expected = (landlock::kAccessFsMakeSym << 1) - 1;
  if (abi >= 2) expected |= landlock::kAccessFsRefer;
  if (abi >= 3) expected |= landlock::kAccessFsTruncate;
  if (abi >= 5) expected |= landlock::kAccessFsIoctlDev;
  if ((attr.handled_access_fs & expected) != expected) {
    fail("landlock", "the kernel's ruleset cannot handle every right of its version " + std::to_string(abi));
  }
  if (c.network_off && abi >= 4) attr.handled_access_net = landlock::kAccessNetBindTcp | landlock::kAccessNetConnectTcp;
  // Sockets named by a path are files, so only those under the writable
  // roots can be reached; the abstract namespace has no files, and with the
  // network on (no network namespace of its own) what listens there outside
  // (a display server, a session bus) would act for the command unconfined.
  // Every process of the user shares the command's user id, the agent
  // among them: a signal may reach only what the command started itself.
  if (abi >= 6) attr.scoped = landlock::kScopeAbstractUnixSocket | landlock::kScopeSignal;
  const UniqueFd ruleset(landlock::create_ruleset(&attr, sizeof attr, 0));
  if (!ruleset) fail_errno("landlock: ruleset", errno);

  const std::uint64_t all = attr.handled_access_fs;
  const std::uint64_t read = landlock::kAccessFsReadFile | landlock::kAccessFsReadDir | landlock::kAccessFsExecute;
  add_path_rule(ruleset.get(), "/", read, true);
  for (const auto& root : c.roots) add_path_rule(ruleset.get(), root.root_path.native(), all, false);
  const std::uint64_t device = (landlock::kAccessFsReadFile | landlock::kAccessFsWriteFile | landlock::kAccessFsReadDir |
                                landlock::kAccessFsTruncate | landlock::kAccessFsIoctlDev) &
                               all;
  for (const char* path : {"/dev/null", "/dev/tty", "/dev/ptmx", "/dev/pts"}) {
    add_path_rule(ruleset.get(), path, device, false);
  }
  if (landlock::restrict_self(ruleset.get(), 0) != 0) fail_errno("landlock: restrict", errno);
}

// The system calls a confined command may not make. Faking terminal input
// (TIOCSTI) or reaching the console (TIOCLINUX) through the terminal it
// shares with the agent would run keystrokes outside every sandbox, so
// they are refused whatever the policy; with the network off so are other
// sockets than AF_UNIX ones and io_uring, which can create sockets itself.
void filter_system_calls(bool network_off) {
  scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) fail("seccomp", "cannot create a filter");
  const auto check = [&](int rc, const char* what) {
    if (rc < 0) {
      ::seccomp_release(ctx);
      fail(std::string("seccomp: ") + what, std::strerror(-rc));
    }
  };
  // The request number is an int to the kernel: only its low 32 bits count.
  for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                             SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)),
          "ioctl");
  }
  if (network_off) {
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX)), "socket");
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socketpair), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX)),
          "socketpair");
    check(::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(io_uring_setup), 0), "io_uring_setup");
  }
  check(::seccomp_load(ctx), "load");
  ::seccomp_release(ctx);
}

[[noreturn]] void exec_command(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  fail_errno("exec " + command.front(), errno);
}

}  // namespace

int run_linux_sandbox(int argc, char** argv) {
  try {
    const Arguments args = parse_arguments(argc, argv);
    const Confinement c = read_policy(args);
    if (c.confine_files || c.network_off) {
      const bool user_namespace = enter_namespaces(c);
      bind_read_only(c);
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail_errno("no-new-privs", errno);
      if (!user_namespace) drop_bounding_capabilities();
      clear_inherited_capabilities();
      if (c.confine_files) restrict_with_landlock(c);
      filter_system_calls(c.network_off);
    }
    exec_command(args.command);
  } catch (const StepFailure& failure) {
    std::string line = std::string(kLinuxSandboxProgramName) + ": " + failure.step + ": " + failure.reason + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (const std::exception& e) {
    std::string line = std::string(kLinuxSandboxProgramName) + ": internal: " + e.what() + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  }
  return 1;
}

}  // namespace ordano
