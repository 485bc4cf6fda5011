/*
 * Builds the argument list that makes sandbox-exec run a command under a profile derived from its
 * policy. The profile text is a fixed base, a read rule, a write rule worked out from the writable
 * roots and, with full network access, a network part. Paths stay out of that text: the rules name
 * parameters, and the values follow as -D arguments. The shorter overload looks up the user's
 * cache folder and hands over to the longer one, which does the assembly.
 */
#include "ordano/sandbox/seatbelt.h"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "common/codec/utf8.h"
#include "ordano/exec/exec.h"
#include "ordano/records/writable_roots.h"

namespace ordano {

namespace {

// Starts from a general denial, so an operation needs an allow rule here or in the parts appended
// later. File reads and writes to ordinary folders are not granted here;
// create_seatbelt_command_args adds those rules.
constexpr const char* kBaseProfile = R"((version 1)

; start with closed-by-default
(deny default)

; child processes inherit the policy of their parent
(allow process-exec)
(allow process-fork)
(allow signal (target same-sandbox))

; preferences and process information within the sandbox
(allow user-preference-read)
(allow process-info* (target same-sandbox))

; the null device may be written
(allow file-write-data
  (require-all
    (path "/dev/null")
    (vnode-type CHARACTER-DEVICE)))

; system information programs commonly read
(allow sysctl-read
  (sysctl-name "hw.activecpu")
  (sysctl-name "hw.busfrequency_compat")
  (sysctl-name "hw.byteorder")
  (sysctl-name "hw.cacheconfig")
  (sysctl-name "hw.cachelinesize_compat")
  (sysctl-name "hw.cpufamily")
  (sysctl-name "hw.cpufrequency_compat")
  (sysctl-name "hw.cputype")
  (sysctl-name "hw.l1dcachesize_compat")
  (sysctl-name "hw.l1icachesize_compat")
  (sysctl-name "hw.l2cachesize_compat")
  (sysctl-name "hw.l3cachesize_compat")
  (sysctl-name "hw.logicalcpu_max")
  (sysctl-name "hw.machine")
  (sysctl-name "hw.memsize")
  (sysctl-name "hw.ncpu")
  (sysctl-name "hw.nperflevels")
  (sysctl-name-prefix "hw.optional.arm.")
  (sysctl-name-prefix "hw.optional.armv8_")
  (sysctl-name "hw.packages")
  (sysctl-name "hw.pagesize_compat")
  (sysctl-name "hw.pagesize")
  (sysctl-name "hw.physicalcpu")
  (sysctl-name "hw.physicalcpu_max")
  (sysctl-name "hw.tbfrequency_compat")
  (sysctl-name "hw.vectorunit")
  (sysctl-name "kern.argmax")
  (sysctl-name "kern.hostname")
  (sysctl-name "kern.maxfilesperproc")
  (sysctl-name "kern.maxproc")
  (sysctl-name "kern.osproductversion")
  (sysctl-name "kern.osrelease")
  (sysctl-name "kern.ostype")
  (sysctl-name "kern.osvariant_status")
  (sysctl-name "kern.osversion")
  (sysctl-name "kern.secure_kernel")
  (sysctl-name "kern.usrstack64")
  (sysctl-name "kern.version")
  (sysctl-name "sysctl.proc_cputype")
  (sysctl-name "vm.loadavg")
  (sysctl-name-prefix "hw.perflevel")
  (sysctl-name-prefix "kern.proc.pgrp.")
  (sysctl-name-prefix "kern.proc.pid.")
  (sysctl-name-prefix "net.routetable."))

(allow sysctl-write
  (sysctl-name "kern.grade_cputype"))

(allow iokit-open
  (iokit-registry-entry-class "RootDomainUserClient"))

; user and group lookups
(allow mach-lookup
  (global-name "com.apple.system.opendirectoryd.libinfo"))

; POSIX semaphores
(allow ipc-posix-sem)

(allow mach-lookup
  (global-name "com.apple.PowerManagement.control"))

; pseudo-terminals
(allow pseudo-tty)
(allow file-read* file-write* file-ioctl (literal "/dev/ptmx"))
(allow file-read* file-write*
  (require-all
    (regex #"^/dev/ttys[0-9]+")
    (extension "com.apple.sandbox.pty")))
(allow file-ioctl (regex #"^/dev/ttys[0-9]+"))
)";

// Appended only under full network access. Its last rule also opens the cache folder for writing,
// so it depends on the DARWIN_USER_CACHE_DIR parameter that create_seatbelt_command_args passes.
constexpr const char* kNetworkProfile = R"((allow network-outbound)
(allow network-inbound)
(allow system-socket)

(allow mach-lookup
  (global-name "com.apple.bsd.dirhelper")
  (global-name "com.apple.system.opendirectoryd.membership")
  (global-name "com.apple.SecurityServer")
  (global-name "com.apple.networkd")
  (global-name "com.apple.ocspd")
  (global-name "com.apple.trustd.agent")
  (global-name "com.apple.SystemConfiguration.DNSConfiguration")
  (global-name "com.apple.SystemConfiguration.configd"))

(allow sysctl-read
  (sysctl-name-regex #"^net.routetable"))

(allow file-write*
  (subpath (param "DARWIN_USER_CACHE_DIR")))
)";

// The sandbox matches real paths, so a rule naming a link such as /var, which is /private/var on
// macOS, would not match. canonical fails for a path that does not exist, and the path is then
// used as given.
std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved;
}

}  // namespace

std::optional<std::filesystem::path> darwin_user_cache_dir() {
#ifdef _CS_DARWIN_USER_CACHE_DIR
  char buffer[1025];
  const std::size_t n = ::confstr(_CS_DARWIN_USER_CACHE_DIR, buffer, sizeof buffer);
  // confstr returns the size it needs with the closing NUL: 0 means no value, and more than the
  // buffer means the text was cut short. Either way no folder is reported.
  if (n == 0 || n > sizeof buffer) return std::nullopt;
  // The returned size counts the NUL, so one is taken off to get the text's length.
  const std::string_view text(buffer, n - 1);
  if (!quenlor::codec::is_valid_utf8(text)) return std::nullopt;
  return canonical_or_given(std::filesystem::path(std::string(text)));
#else
  return std::nullopt;
#endif
}

std::vector<std::string> create_seatbelt_command_args(std::vector<std::string> command, const SandboxPolicy& policy,
                                                      const std::filesystem::path& sandbox_policy_cwd,
                                                      const std::optional<std::filesystem::path>& agent_home) {
  return create_seatbelt_command_args(std::move(command), policy, sandbox_policy_cwd, agent_home,
                                      darwin_user_cache_dir());
}

std::vector<std::string> create_seatbelt_command_args(std::vector<std::string> command, const SandboxPolicy& policy,
                                                      const std::filesystem::path& sandbox_policy_cwd,
                                                      const std::optional<std::filesystem::path>& agent_home,
                                                      const std::optional<std::filesystem::path>& cache_dir) {
  // Names and values are gathered beside the rules. A quote or bracket in a path therefore stays
  // data and cannot alter the profile's syntax.
  std::vector<std::pair<std::string, std::filesystem::path>> parameters;
  std::string write_policy;
  // These two policies get a rule matching every absolute path; the others go through their
  // writable roots.
  const bool writes_everywhere = std::holds_alternative<SandboxPolicy::DangerFullAccess>(policy.value) ||
                                 std::holds_alternative<SandboxPolicy::ExternalSandbox>(policy.value);
  if (writes_everywhere) {
    write_policy = "(allow file-write* (regex #\"^/\"))";
  } else {
    std::vector<std::string> components;
    const auto roots = get_writable_roots_with_cwd(policy, sandbox_policy_cwd, agent_home);
    for (std::size_t i = 0; i < roots.size(); ++i) {
      // The index keeps names distinct, and the same name must appear in the rule and in the
      // parameter list.
      const std::string root_name = "WRITABLE_ROOT_" + std::to_string(i);
      parameters.emplace_back(root_name, canonical_or_given(roots[i].root_path.path()));
      const std::string subpath = "(subpath (param \"" + root_name + "\"))";
      // With no read-only folders the plain subpath is enough, and no require-all is needed.
      if (roots[i].read_only_dirs.empty()) {
        components.push_back(subpath);
        continue;
      }
      // A write must lie in the root and outside each read-only folder. Root 0 with one such
      // folder becomes (require-all (subpath (param "WRITABLE_ROOT_0")) (require-not (subpath
      // (param "WRITABLE_ROOT_0_RO_0"))) ).
      std::string component = "(require-all " + subpath;
      for (std::size_t j = 0; j < roots[i].read_only_dirs.size(); ++j) {
        const std::string ro_name = root_name + "_RO_" + std::to_string(j);
        parameters.emplace_back(ro_name, canonical_or_given(roots[i].read_only_dirs[j].path()));
        component += " (require-not (subpath (param \"" + ro_name + "\")))";
      }
      components.push_back(component + " )");
    }
    // With no roots the rule is left out altogether. An allow file-write* without a filter would
    // permit writing everywhere, while leaving it out keeps the base profile's denial.
    if (!components.empty()) {
      write_policy = "(allow file-write*\n";
      for (std::size_t i = 0; i < components.size(); ++i) write_policy += (i == 0 ? "" : " ") + components[i];
      write_policy += "\n)";
    }
  }
  const std::string read_policy = "; allow read-only file operations\n(allow file-read*)";
  // Anything short of full access adds nothing, so the network stays under the default denial.
  const std::string network_policy = has_full_network_access(policy) ? kNetworkProfile : "";
  const std::string profile =
      std::string(kBaseProfile) + "\n" + read_policy + "\n" + write_policy + "\n" + network_policy;
  if (cache_dir) parameters.emplace_back("DARWIN_USER_CACHE_DIR", *cache_dir);

  // The profile and parameters come before "--", which ends sandbox-exec's own options; a command
  // word starting with a dash is then not read as one of them.
  std::vector<std::string> args{"-p", profile};
  for (const auto& [name, value] : parameters) args.push_back("-D" + name + "=" + quenlor::codec::lossy_utf8(value.native()));
  args.emplace_back("--");
  for (auto& word : command) args.push_back(std::move(word));
  return args;
}

}  // namespace ordano
