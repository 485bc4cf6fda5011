#pragma once
// The kernel's Landlock interface as this program uses it, declared here
// because the system headers of older distributions stop at its first
// versions (no TCP rights, no port rules, no truncation or device ioctl
// rights). Values are the kernel's user-space ABI (landlock(7)).
//
// ABI versions: 1 the first file-system rights; 2 REFER; 3 TRUNCATE; 4 TCP
// bind and connect; 5 IOCTL_DEV; 6 scoping; 7 logging flags.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace ordano::landlock {

inline constexpr std::uint64_t kAccessFsExecute = 1ull << 0;
inline constexpr std::uint64_t kAccessFsWriteFile = 1ull << 1;
inline constexpr std::uint64_t kAccessFsReadFile = 1ull << 2;
inline constexpr std::uint64_t kAccessFsReadDir = 1ull << 3;
inline constexpr std::uint64_t kAccessFsRemoveDir = 1ull << 4;
inline constexpr std::uint64_t kAccessFsRemoveFile = 1ull << 5;
inline constexpr std::uint64_t kAccessFsMakeChar = 1ull << 6;
inline constexpr std::uint64_t kAccessFsMakeDir = 1ull << 7;
inline constexpr std::uint64_t kAccessFsMakeReg = 1ull << 8;
inline constexpr std::uint64_t kAccessFsMakeSock = 1ull << 9;
inline constexpr std::uint64_t kAccessFsMakeFifo = 1ull << 10;
inline constexpr std::uint64_t kAccessFsMakeBlock = 1ull << 11;
inline constexpr std::uint64_t kAccessFsMakeSym = 1ull << 12;
inline constexpr std::uint64_t kAccessFsRefer = 1ull << 13;     // ABI 2
inline constexpr std::uint64_t kAccessFsTruncate = 1ull << 14;  // ABI 3
inline constexpr std::uint64_t kAccessFsIoctlDev = 1ull << 15;  // ABI 5

// The rights a rule on a file (not a folder) may carry.
inline constexpr std::uint64_t kAccessFsFileRights =
    kAccessFsExecute | kAccessFsWriteFile | kAccessFsReadFile | kAccessFsTruncate | kAccessFsIoctlDev;

inline constexpr std::uint64_t kAccessNetBindTcp = 1ull << 0;     // ABI 4
inline constexpr std::uint64_t kAccessNetConnectTcp = 1ull << 1;  // ABI 4

inline constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // ABI 6
inline constexpr std::uint64_t kScopeSignal = 1ull << 1;              // ABI 6

inline constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;

inline constexpr int kRulePathBeneath = 1;
inline constexpr int kRuleNetPort = 2;  // ABI 4

struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;  // ABI 4
  std::uint64_t scoped = 0;              // ABI 6
};

struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access = 0;
  std::int32_t parent_fd = -1;
};

struct NetPortAttr {
  std::uint64_t allowed_access = 0;
  std::uint64_t port = 0;
};

// The same numbers on every architecture (the generic system call table).
inline constexpr long kSysCreateRuleset = 444;
inline constexpr long kSysAddRule = 445;
inline constexpr long kSysRestrictSelf = 446;

inline int create_ruleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
  return static_cast<int>(::syscall(kSysCreateRuleset, attr, size, flags));
}
inline int add_rule(int ruleset_fd, int rule_type, const void* rule_attr, std::uint32_t flags) {
  return static_cast<int>(::syscall(kSysAddRule, ruleset_fd, rule_type, rule_attr, flags));
}
inline int restrict_self(int ruleset_fd, std::uint32_t flags) {
  return static_cast<int>(::syscall(kSysRestrictSelf, ruleset_fd, flags));
}

// The highest ABI version the running kernel offers; below 1 (with errno)
// when Landlock is missing or turned off.
inline int abi_version() { return create_ruleset(nullptr, 0, kCreateRulesetVersion); }

}  // namespace ordano::landlock
