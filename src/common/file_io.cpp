#include "common/file_io.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace quenlor::files {

namespace {

std::atomic<std::uint64_t> temporary_sequence{0};

[[noreturn]] void fail_open(int code) { throw FileError(true, code, error_text(code)); }
[[noreturn]] void fail_read(int code) { throw FileError(false, code, error_text(code)); }

std::string over_limit(std::uint64_t size, std::uint64_t max_bytes) {
  return "the file is " + std::to_string(size) + " bytes, above the limit of " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

std::string error_text(int code) { return std::system_category().message(code); }

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  const long hinted = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hinted > 0 ? static_cast<std::size_t>(hinted) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> quenlor_home() {
  if (const char* home = std::getenv("QUENLOR_HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  if (auto home = home_directory()) return *home / ".quenlor";
  return std::nullopt;
}

ReadableFile ReadableFile::open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO without a writer cannot hold the open; the
  // type is then checked on the open file, so it cannot change in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail_open(errno);
  ReadableFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail_open(errno);
  if (S_ISDIR(info.st_mode)) fail_open(EISDIR);
  if (!S_ISREG(info.st_mode)) throw FileError(true, 0, "not a regular file");
  // Reads of a regular file wait for the disk as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail_open(errno);
  file.size_ = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  return file;
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ReadableFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_read(errno);
    }
    if (n == 0) {
      throw FileError(false, 0,
                      "the file ended after " + std::to_string(offset + done) + " of its " +
                          std::to_string(offset + out.size()) + " bytes");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::size_t ReadableFile::read_some(std::uint64_t offset, std::span<std::uint8_t> out) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail_read(errno);
  }
}

std::string ReadableFile::read_all(std::uint64_t max_bytes) const {
  if (size_ > max_bytes) throw FileError(false, 0, over_limit(size_, max_bytes));
  // One byte past the cap tells a file that grew past it from one that
  // ends exactly there.
  const std::uint64_t cap = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(size_, 1))));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used >= cap) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(4096, used * 2))));
    }
    const ssize_t n = ::pread(fd_, bytes.data() + used, bytes.size() - used, static_cast<off_t>(used));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_read(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) throw FileError(false, 0, "the file holds more than " + std::to_string(max_bytes) + " bytes");
  bytes.resize(used);
  return bytes;
}

std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return ReadableFile::open(path).read_all(max_bytes);
}

int create_new_file(const std::filesystem::path& path, unsigned mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

int create_folders(const std::filesystem::path& folder, unsigned mode) {
  std::filesystem::path partial;
  for (const std::filesystem::path& part : folder) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) == 0) {
      // The umask may have taken bits away: a folder we made gets exactly `mode`.
      if (::chmod(partial.c_str(), static_cast<mode_t>(mode)) != 0) return errno;
      continue;
    }
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

int flush_folder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int code = ::fsync(dir) != 0 ? errno : 0;
  ::close(dir);
  // EINVAL: a file system that cannot flush a folder; nothing more to do there.
  return code == EINVAL ? 0 : code;
}

namespace {

// Writes `bytes` to the new file `fd` at `temporary`, flushes it, renames it
// over `target` and flushes the folder; the temporary file goes on failure.
void finish_replacement(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target,
                        std::string_view bytes) {
  const auto fail_with = [&](int code) {
    ::close(fd);
    ::unlink(temporary.c_str());
    fail_read(code);
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_with(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) fail_with(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    fail_read(code);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    fail_read(code);
  }
  // The rename lives in the folder's entries: until they reach the disk, a
  // power cut can bring the old file back (a spent refresh token, say).
  if (const int code = flush_folder(target.parent_path()); code != 0) fail_read(code);
}

}  // namespace

void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  // A name already taken (a leftover of a crashed process whose id came
  // back, or something planted there) is skipped, never written through.
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = target;
    temporary += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(temporary_sequence.fetch_add(1));
    fd = create_new_file(temporary, mode);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) fail_read(errno);
  }
  finish_replacement(fd, temporary, target, bytes);
}

void replace_file_through(const std::filesystem::path& temporary, const std::filesystem::path& target,
                          std::string_view bytes, unsigned mode) {
  const int fd = create_new_file(temporary, mode);
  if (fd < 0) fail_read(errno);
  finish_replacement(fd, temporary, target, bytes);
}

}  // namespace quenlor::files
