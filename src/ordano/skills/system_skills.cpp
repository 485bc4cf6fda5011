#include "ordano/skills/system_skills.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/siphash.h"
#include "ordano/common/unicode_text.h"

namespace ordano {

namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

SystemSkillsError failure(std::string action, const std::error_code& ec) {
  return SystemSkillsError{std::move(action), error_text(ec)};
}

std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

std::optional<fs::path> absolute_or_none(const fs::path& path, std::error_code& ec) {
  fs::path out = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// Writes `bytes` to `path`, replacing what is there (a link there is
// replaced, not written through).
std::error_code write_file(const fs::path& path, std::span<const unsigned char> bytes) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno_code();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code out = errno_code();
      ::close(fd);
      return out;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return errno_code();
  return {};
}

// The marker holds a fingerprint of at most 16 digits and a line feed; a
// longer file, with white space around it or not, cannot match.
constexpr std::size_t kMaxMarkerBytes = 4096;

// The marker's text, or none when it is not a small regular file that can
// be read: a pipe put there is not waited on and a device not read without
// end, so a start-up cannot hang or fill memory on it.
std::optional<std::string> read_marker(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxMarkerBytes)
    return std::nullopt;
  std::string text;
  char buffer[kMaxMarkerBytes + 1];
  while (text.size() <= kMaxMarkerBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Held while one install checks, removes and rewrites the set: two at once
// (sessions starting together, or two programs) would remove each other's
// files while writing, and one could then write the marker over a set the
// other had half removed, which no later start repairs.
class InstallLock {
 public:
  // The lock, or none with `error` set when another install held it past
  // the deadline: an install takes milliseconds, one that holds the lock far
  // longer is stuck and not waited on forever. A skills folder that cannot
  // hold the lock file (one this process may not write) gives a lock that
  // holds nothing: a current set is still found current there, and a
  // rewrite fails on its own.
  static std::optional<InstallLock> take(const fs::path& path, std::error_code& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return InstallLock(-1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        ::close(fd);
        return InstallLock(-1);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        error = std::make_error_code(std::errc::timed_out);
        ::close(fd);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return InstallLock(fd);
  }
  InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

fs::path system_cache_root_dir(const fs::path& ordano_home) {
  std::error_code ec;
  if (auto home = absolute_or_none(ordano_home, ec)) return *home / "skills" / kSystemSkillsDirName;
  return ordano_home / "skills" / kSystemSkillsDirName;
}

std::string embedded_fingerprint(const EmbeddedDir& tree) {
  // (name, content hash): directories carry none; files at the top carry
  // the hash of their bytes.
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> entries;
  for (const auto& file : tree.files) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.contents.data()),
                                              file.contents.size());
    entries.emplace_back(std::string(file.path), quenlor::siphash_1_3(0, 0, bytes));
  }
  for (const auto& dir : tree.dirs) entries.emplace_back(std::string(dir.path), std::nullopt);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint8_t> message{'v', '1', 0xFF};
  auto put_u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const auto& [name, hash] : entries) {
    message.insert(message.end(), name.begin(), name.end());
    message.push_back(0xFF);
    put_u64(hash ? 1 : 0);
    if (hash) put_u64(*hash);
  }
  const std::uint64_t value = quenlor::siphash_1_3(0, 0, message);
  char text[17];
  const int n = std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return std::string(text, static_cast<std::size_t>(n));
}

std::optional<SystemSkillsError> write_embedded_dir(const EmbeddedDir& dir, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return failure("create system skills dir", ec);
  for (const auto& file : dir.files) {
    const fs::path target = dest / fs::path(std::string(file.path));
    if (target.filename() != file_name_of(file.path)) return failure("resolve system skills file", std::make_error_code(std::errc::invalid_argument));
    fs::create_directories(target.parent_path(), ec);
    if (ec) return failure("create system skills file parent", ec);
    if (auto write_ec = write_file(target, file.contents)) return failure("write system skill file", write_ec);
  }
  for (const auto& sub : dir.dirs) {
    const fs::path target = dest / fs::path(std::string(sub.path));
    fs::create_directories(target, ec);
    if (ec) return failure("create system skills subdir", ec);
    // Entry paths are relative to the tree's root at every depth.
    if (auto error = write_embedded_dir(EmbeddedDir{sub.path, sub.files, sub.dirs}, dest)) return error;
  }
  return std::nullopt;
}

std::optional<SystemSkillsError> install_system_skills(const fs::path& ordano_home) {
  std::error_code ec;
  const auto home = absolute_or_none(ordano_home, ec);
  if (!home) return failure("normalize ordano home dir", ec);
  const fs::path skills_root = *home / "skills";
  fs::create_directories(skills_root, ec);
  if (ec) return failure("create skills root dir", ec);
  const fs::path cache_root = skills_root / kSystemSkillsDirName;
  const fs::path marker = cache_root / kSystemSkillsMarkerName;
  const EmbeddedDir& tree = system_skills_dir();
  const std::string fingerprint = embedded_fingerprint(tree);

  // Next to the cache root, not in it: the removal below would take it
  // away. Its name begins with a dot, so the walk of the user root skips it.
  std::error_code lock_ec;
  const auto lock = InstallLock::take(skills_root / kSystemSkillsLockName, lock_ec);
  if (!lock) return failure("lock system skills dir", lock_ec);

  if (fs::is_directory(cache_root, ec)) {
    const auto text = read_marker(marker);
    if (text && trim_unicode_white_space(*text) == fingerprint) return std::nullopt;
  }

  // Whatever stands at the cache root goes: a folder with all it holds, a
  // link itself (never its target). A plain file is not a folder tree and
  // is refused, as a recursive folder removal refuses it.
  const fs::file_status status = fs::symlink_status(cache_root, ec);
  if (fs::is_symlink(status)) {
    fs::remove(cache_root, ec);
    if (ec) return failure("remove existing system skills dir", ec);
  } else if (fs::exists(status)) {
    if (!fs::is_directory(status)) return failure("remove existing system skills dir", std::make_error_code(std::errc::not_a_directory));
    fs::remove_all(cache_root, ec);
    if (ec) return failure("remove existing system skills dir", ec);
  }

  if (auto error = write_embedded_dir(tree, cache_root)) return error;
  const std::string text = fingerprint + "\n";
  if (auto write_ec = write_file(marker, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size())))
    return failure("write system skills marker", write_ec);
  return std::nullopt;
}

}  // namespace ordano
