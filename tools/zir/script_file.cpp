/*
 * Reads a whole file into memory under a byte limit and reports a refusal or a failed system call
 * as text in FileText. read_script_file settles the limit, from the environment or the default,
 * and passes it to read_regular_file, which checks the open file's type and size and then reads to
 * its end. The limit is tested on the reported size and again while reading, since the two can
 * differ.
 */
#include "script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zir_tool {
namespace {

constexpr const char* kLimitSetting = "QUENLOR_MAX_SCRIPT_BYTES";

// Closes the descriptor on each early return; copying is off because two owners would close the
// same number twice. It may also hold the -1 of a failed open.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

FileText unreadable(std::string error) { return FileText{std::nullopt, std::move(error)}; }

// With at_least set, reading stopped past the limit and the true length is unknown, so the text
// says "over" that limit.
std::string too_large(std::uint64_t size, std::uint64_t max_bytes, bool at_least) {
  return std::string("the file is ") + (at_least ? "over " : "") + std::to_string(size) +
         " bytes, above the script size limit of " + std::to_string(max_bytes) + " bytes (" + kLimitSetting + ")";
}

}  // namespace

FileText read_regular_file(const std::string& path, std::uint64_t max_bytes) {
  // Non-blocking, so that opening a pipe with no writer cannot hang; the
  // type is checked on the open file, so it cannot change in between.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return unreadable(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return unreadable(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return unreadable("it is a directory, not a regular file");
  if (!S_ISREG(info.st_mode)) return unreadable("not a regular file (a device, pipe or socket)");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return unreadable(too_large(size, max_bytes, false));

  // One byte past the limit is enough to tell a file of exactly max_bytes from a longer one. At
  // UINT64_MAX adding 1 would wrap to 0.
  const std::uint64_t read_cap = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t used = 0;
  for (;;) {
    // The file may be longer than its size said (it grew, or it is one of
    // the kernel's files that report 0): read on, up to one byte past the
    // limit.
    if (used == bytes.size()) {
      if (used > max_bytes) return unreadable(too_large(max_bytes, max_bytes, true));
      // A full buffer must grow before the next read, as a read of 0 bytes would look like the end
      // of the file. With a limit of 100 and a 10-byte file it becomes 101, the cap.
      const std::uint64_t grown = std::min<std::uint64_t>(read_cap, std::max<std::uint64_t>(4096, used * 2));
      bytes.resize(static_cast<std::size_t>(grown));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unreadable(std::strerror(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_bytes) return unreadable(too_large(max_bytes, max_bytes, true));
  bytes.resize(used);
  return FileText{std::move(bytes), {}};
}

FileText read_script_file(const std::string& path) {
  std::uint64_t limit = kDefaultMaxScriptBytes;
  if (const char* setting = std::getenv(kLimitSetting); setting != nullptr && *setting != '\0') {
    const std::string_view text(setting);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    // "16M" is refused because parsing stops at the M; a bad setting does not fall back to the
    // default.
    if (error != std::errc() || end != text.data() + text.size() || limit == 0) {
      return unreadable(std::string(kLimitSetting) + " must be a whole number of bytes above 0, not '" +
                     std::string(text) + "'");
    }
  }
  return read_regular_file(path, limit);
}

}  // namespace zir_tool
