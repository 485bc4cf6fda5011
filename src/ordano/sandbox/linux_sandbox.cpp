#include "ordano/sandbox/linux_sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
#include "ordano/sandbox/process_bound.h"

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
  std::optional<std::string> agent_home;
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
    if (a == "--agent-home" && i + 1 < argc && !args.agent_home) {
      args.agent_home = argv[++i];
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
  std::optional<AbsolutePathBuf> agent_home;
  std::vector<WritableRoot> roots;
  bool confine_files = false;
  bool network_off = false;
};

// `path` and the folders above it that are missing, each 0700.
void make_private_folders(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path at = path; !at.empty() && !std::filesystem::exists(at, error); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) fail_errno("read-only: " + it->native(), errno);
  }
}

// The agent's own folder: the one the agent named (--agent-home, from its
// configuration), else the user's ".quenlor" in the home folder the user
// database gives. Never a value of the environment: that is the command's,
// and a command that names no home there must not get the real one
// writable.
std::optional<AbsolutePathBuf> agent_home_of(const Arguments& args, const AbsolutePathBuf& cwd) {
  try {
    if (args.agent_home) {
      if (args.agent_home->empty()) return std::nullopt;
      return AbsolutePathBuf::resolve_path_against_base(*args.agent_home, cwd);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return std::nullopt;
    }
    return AbsolutePathBuf::from_absolute_path(std::filesystem::path(found->pw_dir) / ".quenlor");
  } catch (const std::exception& e) {
    fail("policy", std::string("agent home: ") + e.what());
  }
}

Confinement read_policy(const Arguments& args) {
  Confinement c;
  try {
    c.cwd = AbsolutePathBuf::from_absolute_path(args.cwd);
    const AbsolutePathBase base(c.cwd);
    c.policy = quenlor::codec::read_json_text<SandboxPolicy>(args.policy);
  } catch (const std::exception& e) {
    fail("policy", e.what());
  }
  c.agent_home = agent_home_of(args, c.cwd);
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
    const std::optional<std::filesystem::path> home =
        c.agent_home ? std::optional<std::filesystem::path>(c.agent_home->path()) : std::nullopt;
    try {
      c.roots = get_writable_roots_with_cwd(c.policy, c.cwd.path(), home);
      // A home not made yet where the command may write would be the
      // command's to make: it is made now, so that it is kept read-only.
      std::error_code missing;
      if (home && !std::filesystem::exists(*home, missing) && is_path_writable_in_any(c.roots, *home)) {
        make_private_folders(*home);
        c.roots = get_writable_roots_with_cwd(c.policy, c.cwd.path(), home);
      }
    } catch (const StepFailure&) {
      throw;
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
  // The command's processes get a namespace of process ids of their own:
  // when its first process ends, the kernel ends every other one.
  int flags = CLONE_NEWNS | CLONE_NEWPID | (c.network_off ? CLONE_NEWNET : 0);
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
    if (c.agent_home) refuse_replaceable_links(c, *c.agent_home);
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

void print_failure(const StepFailure& failure) {
  std::string line = std::string(kLinuxSandboxProgramName) + ": " + failure.step + ": " + failure.reason + "\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

// The most processes a command may hold: kSandboxMaxProcesses, or fewer
// when ORDANO_LINUX_SANDBOX_MAX_PROCESSES asks for fewer (never more).
unsigned max_processes() {
  unsigned most = kSandboxMaxProcesses;
  if (const char* asked = std::getenv("ORDANO_LINUX_SANDBOX_MAX_PROCESSES"); asked != nullptr) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(asked, &end, 10);
    if (end != asked && *end == '\0' && value > 0 && value < most) most = static_cast<unsigned>(value);
  }
  return most;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The first process of the command's namespace of process ids, which the
// kernel treats as that namespace's init: it confines itself, starts the
// command (which inherits the confinement) and reaps every process left to
// it. When the command ends it hands the command's wait status to the
// supervisor and ends, and the kernel ends whatever the command left
// running (setsid, nohup and daemons included). It ends with the
// supervisor too (the parent-death signal), whoever kills that.
[[noreturn]] void run_init(const Confinement& c, const Arguments& args, bool user_namespace, int go, int status) {
  try {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail_errno("namespaces: parent-death signal", errno);
    // The supervisor places this process under the bound first; it gone
    // (the pipe at its end) means nobody waits for the command.
    char ready = 0;
    if (!read_all(go, &ready, 1)) ::_exit(1);
    ::close(go);
    // Process ids as the namespace sees them, for ps and /proc/$$ inside;
    // where the kernel refuses a new /proc (a user namespace without a
    // whole /proc to copy) the command still runs, seeing the outer one.
    ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail_errno("no-new-privs", errno);
    if (!user_namespace) drop_bounding_capabilities();
    clear_inherited_capabilities();
    if (c.confine_files) restrict_with_landlock(c);
    filter_system_calls(c.network_off);
    // A user other than root is held to the bound by its own count of
    // processes in the command's user namespace, whatever the groups did.
    if (user_namespace) {
      struct rlimit limit {};
      if (::getrlimit(RLIMIT_NPROC, &limit) == 0) {
        const rlim_t most = max_processes();
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most) limit.rlim_cur = most;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NPROC, &limit);
      }
    }
  } catch (const StepFailure& failure) {
    print_failure(failure);
    ::_exit(1);
  }
  const pid_t command = ::fork();
  if (command < 0) {
    print_failure(StepFailure{"exec " + args.command.front(), std::strerror(errno)});
    ::_exit(1);
  }
  if (command == 0) {
    ::close(status);
    try {
      exec_command(args.command);
    } catch (const StepFailure& failure) {
      print_failure(failure);
    }
    ::_exit(1);
  }
  for (;;) {
    int wait_status = 0;
    const pid_t ended = ::waitpid(-1, &wait_status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) ::_exit(1);
    if (ended == command) {
      write_all(status, &wait_status, sizeof wait_status);
      ::_exit(0);
    }
  }
}

void ignore_quietly(int) {}

// Ends this process as the command ended: with its exit code, or killed
// by the same signal (without a core file of this program).
int end_as(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    return 128 + sig;
  }
  return 1;
}

// The supervisor: the process the agent started, which stays outside the
// command's namespace of process ids, waits for its init and ends as the
// command did. It outlives keys typed at a terminal (interrupt, quit,
// suspend go to the command); killing it ends the command's namespace.
int supervise(const Confinement& c, const Arguments& args, bool user_namespace) {
  std::optional<ProcessBound> bound = ProcessBound::make(max_processes());
  int go[2], status[2];
  if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) fail_errno("namespaces: pipe", errno);
  const pid_t init = ::fork();
  if (init < 0) fail_errno("namespaces: first process", errno);
  if (init == 0) {
    ::close(go[1]);
    ::close(status[0]);
    run_init(c, args, user_namespace, go[0], status[1]);
  }
  ::close(go[0]);
  ::close(status[1]);
  if (bound && !bound->hold(init)) bound.reset();
  const char ready = 1;
  write_all(go[1], &ready, 1);
  ::close(go[1]);
  struct sigaction quiet {};
  quiet.sa_handler = ignore_quietly;
  sigemptyset(&quiet.sa_mask);
  for (const int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &quiet, nullptr);
  int init_status = 0;
  while (::waitpid(init, &init_status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  int command_status = 0;
  const bool told = read_all(status[0], &command_status, sizeof command_status);
  ::close(status[0]);
  bound.reset();
  // Without the command's status its init ended first: a step failed (its
  // line is written) or it was killed.
  return end_as(told ? command_status : init_status);
}

}  // namespace

int run_linux_sandbox(int argc, char** argv) {
  // Once the namespaces are made the process ends at once with its code:
  // what would run at a normal exit (a leak checker that stops the world
  // through a process it starts, which the new namespace of process ids
  // takes) has no business in the supervisor.
  bool entered = false;
  try {
    const Arguments args = parse_arguments(argc, argv);
    const Confinement c = read_policy(args);
    if (!c.confine_files && !c.network_off) exec_command(args.command);
    entered = true;
    const bool user_namespace = enter_namespaces(c);
    bind_read_only(c);
    ::_exit(supervise(c, args, user_namespace));
  } catch (const StepFailure& failure) {
    print_failure(failure);
  } catch (const std::exception& e) {
    std::string line = std::string(kLinuxSandboxProgramName) + ": internal: " + e.what() + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  }
  if (entered) ::_exit(1);
  return 1;
}

}  // namespace ordano
