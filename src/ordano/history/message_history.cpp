#include "ordano/history/message_history.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"

namespace ordano::message_history {

namespace {

constexpr int kLockAttempts = 10;
constexpr auto kLockRetryPause = std::chrono::milliseconds(100);
constexpr std::size_t kReadBuffer = 8192;

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

[[noreturn]] void throw_os(int error) { throw HistoryError(error, os_error_text(error)); }

[[noreturn]] void throw_lock_not_acquired() {
  throw HistoryError(EWOULDBLOCK, "could not acquire exclusive lock on history file after multiple attempts");
}

struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  explicit OpenFile(int f) : fd(f) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

enum class LockResult { locked, held_elsewhere, failed };

// flock in `mode` (LOCK_EX or LOCK_SH), 10 non-blocking attempts with a
// pause after each one the lock was held elsewhere. `error` is set on
// `failed`.
LockResult lock_with_retries(int fd, int mode, int& error) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::flock(fd, mode | LOCK_NB) == 0) return LockResult::locked;
    if (errno == EINTR) {
      --attempt;
      continue;
    }
    if (errno != EWOULDBLOCK) {
      error = errno;
      return LockResult::failed;
    }
    std::this_thread::sleep_for(kLockRetryPause);
  }
  return LockResult::held_elsewhere;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether the file is empty or its last byte is a line feed. A process that
// died part way through its append leaves the last line unended; the next
// entry would join it, and neither would read back.
bool ends_last_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_os(errno);
  if (st.st_size == 0) return true;
  char last = '\n';
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os(errno);
    break;
  }
  return last == '\n';
}

void ensure_owner_only_permissions(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) throw_os(errno);
  if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) throw_os(errno);
}

// Line lengths (line feed included; a last line without one counts what is
// left) of the file from its start, read through an 8 KiB buffer. Only the
// bytes are counted: a line that is not UTF-8 (a character cut short by a
// writer that died) is dropped or kept whole like any other, rather than
// stop every later trim.
std::vector<std::uint64_t> line_lengths(int fd) {
  std::vector<std::uint64_t> lengths;
  std::uint64_t line = 0;
  char buffer[kReadBuffer];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os(errno);
    }
    if (n == 0) break;
    at += n;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line += chunk.size();
        break;
      }
      lengths.push_back(line + nl + 1);
      line = 0;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (line > 0) lengths.push_back(line);
  return lengths;
}

// Replaces the file at `path` by `bytes`: a new 0600 file beside it,
// flushed, renamed over it, and the folder flushed.
void replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp = path.native() + ".trim-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw_os(errno);
  OpenFile file(fd);
  try {
    if (::fchmod(fd, 0600) != 0) throw_os(errno);
    write_all(fd, bytes);
    if (::fsync(fd) != 0) throw_os(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw_os(errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // The rename is only lasting once the folder is flushed: a failure there
  // is the append's (a file system that cannot flush folders counts as done).
  if (const int code = quenlor::files::flush_folder(path.parent_path()); code != 0) throw_os(code);
}

// With the exclusive lock held and the newest line written.
void enforce_history_limit(int fd, const std::filesystem::path& path, std::optional<std::uint64_t> max_bytes) {
  if (!max_bytes || *max_bytes == 0) return;
  const std::uint64_t limit = *max_bytes;
  struct stat st{};
  if (::fstat(fd, &st) != 0) throw_os(errno);
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  if (length <= limit) return;

  const auto lengths = line_lengths(fd);
  if (lengths.size() < 2) return;  // one entry above the limit stays
  const std::uint64_t soft = std::max<std::uint64_t>(1, limit * 8 / 10);
  const std::uint64_t target = std::max(lengths.back(), std::min(limit, soft));
  if (length <= target) return;

  std::uint64_t remaining = length;
  std::uint64_t drop = 0;
  for (std::size_t i = 0; i + 1 < lengths.size() && remaining > target; ++i) {
    remaining -= std::min(remaining, lengths[i]);
    drop += lengths[i];
  }
  if (drop == 0) return;

  std::string kept;
  kept.resize(static_cast<std::size_t>(length - drop));
  std::size_t got = 0;
  while (got < kept.size()) {
    const ssize_t n = ::pread(fd, kept.data() + got, kept.size() - got, static_cast<off_t>(drop + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  kept.resize(got);
  replace_file(path, kept);
}

// The history file opened for appending, made (0600) when missing, in
// which case `made` is set. Throws HistoryError.
int open_for_append(const std::filesystem::path& path, bool& made) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) throw_os(errno);
    const int fresh = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fresh >= 0) {
      made = true;
      return fresh;
    }
    if (errno != EEXIST) throw_os(errno);
    // Another process made it meanwhile: open that one.
  }
}

// What tells this file from an earlier one that had the same inode: its
// birth time, else the inode generation the file system assigns to each
// new inode; 0 where the file system keeps neither.
std::uint64_t file_generation(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME) != 0) {
    return static_cast<std::uint64_t>(info.stx_btime.tv_sec) * 1'000'000'000u + info.stx_btime.tv_nsec;
  }
  int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) return static_cast<std::uint32_t>(generation);
  return 0;
}

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// The log id of the open file: its inode and its generation mixed, never 0
// (0 asks for no check), and below 2^53 so that a client holding it as a
// double gives it back unchanged.
std::uint64_t log_id_of(int fd, const struct stat& st) {
  const std::uint64_t id = mix(static_cast<std::uint64_t>(st.st_ino) ^ mix(file_generation(fd))) & ((std::uint64_t{1} << 53) - 1);
  return id == 0 ? 1 : id;
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat open_st{};
  struct stat path_st{};
  if (::fstat(fd, &open_st) != 0 || ::stat(path.c_str(), &path_st) != 0) return false;
  return open_st.st_ino == path_st.st_ino && open_st.st_dev == path_st.st_dev;
}

void warn_with(std::string_view message, const std::string& error) {
  quenlor::log::warn(message, {{"message", message}, {"error", error}});
}

}  // namespace

std::filesystem::path history_filepath(const Config& config) { return config.ordano_home / "history.jsonl"; }

void append_entry(std::string_view text, const ConversationId& conversation_id, const Config& config) {
  if (config.history.persistence == HistoryPersistence::None) return;
  const auto path = history_filepath(config);
  if (path.has_parent_path()) {
    // The folders made here (the agent home, and any missing above it) are
    // flushed into their parents: the history flushed inside them would be
    // lost with a folder that a power cut took back.
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto at = path.parent_path(); !at.empty() && !std::filesystem::exists(at, ec); at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path()) break;
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw HistoryError(ec.value(), os_error_text(ec.value()));
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
      if (const int code = quenlor::files::flush_folder(made->parent_path()); code != 0) throw_os(code);
    }
  }

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    throw HistoryError(EINVAL, "system clock before Unix epoch: second time provided was later than self");
  }
  HistoryEntry entry{conversation_id.to_string(),
                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count()),
                     std::string(text)};
  std::string line;
  try {
    line = quenlor::codec::to_json_text(entry);
  } catch (const std::exception& e) {
    throw HistoryError(EINVAL, std::string("failed to serialise history entry: ") + e.what());
  }
  line += '\n';

  // A trim by another process replaces the file while this one waits for
  // its lock: the lock then holds the old file, so the append opens the
  // file anew rather than write to the one no longer there.
  bool made_file = false;  // by this append: its folder gains an entry
  for (int reopen = 0;; ++reopen) {
    OpenFile file(open_for_append(path, made_file));
    ensure_owner_only_permissions(file.fd);
    int error = 0;
    switch (lock_with_retries(file.fd, LOCK_EX, error)) {
      case LockResult::locked: break;
      case LockResult::failed: throw_os(error);
      case LockResult::held_elsewhere:
        throw_lock_not_acquired();
    }
    if (!same_file(file.fd, path)) {
      // Written there, the entry would be gone with the replaced file while
      // the append reported it kept.
      if (reopen < kLockAttempts) continue;
      throw_lock_not_acquired();
    }
    if (::lseek(file.fd, 0, SEEK_END) < 0) throw_os(errno);
    if (!ends_last_line(file.fd)) line.insert(line.begin(), '\n');
    write_all(file.fd, line);
    // One flush per entry: what the user asked to keep is on the disk once
    // the append reports done.
    while (::fdatasync(file.fd) != 0) {
      if (errno != EINTR) throw_os(errno);
    }
    if (made_file) {
      if (const int code = quenlor::files::flush_folder(path.parent_path()); code != 0) throw_os(code);
    }
    enforce_history_limit(file.fd, path, config.history.max_bytes);
    return;
  }
}

HistoryMetadata history_metadata_for_file(const std::filesystem::path& path) {
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return {};
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return {};
  HistoryMetadata meta{log_id_of(file.fd, st), 0};
  char buffer[kReadBuffer];
  std::size_t count = 0;
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return meta;
    }
    if (n == 0) break;
    count += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
  }
  meta.entry_count = count;
  return meta;
}

HistoryMetadata history_metadata(const Config& config) { return history_metadata_for_file(history_filepath(config)); }

std::optional<HistoryEntry> lookup(std::uint64_t log_id, std::size_t offset, const Config& config) {
  const auto path = history_filepath(config);
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    warn_with("failed to open history file", os_error_text(errno));
    return std::nullopt;
  }
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) {
    warn_with("failed to stat history file", os_error_text(errno));
    return std::nullopt;
  }
  if (log_id != 0 && log_id != log_id_of(file.fd, st)) return std::nullopt;
  int error = 0;
  switch (lock_with_retries(file.fd, LOCK_SH, error)) {
    case LockResult::locked: break;
    case LockResult::failed:
      warn_with("failed to acquire shared lock on history file", os_error_text(error));
      return std::nullopt;
    case LockResult::held_elsewhere: return std::nullopt;
  }

  // Lines before the one asked for are counted, neither kept nor checked:
  // one that is not UTF-8 (a character cut short by a writer that died)
  // costs that line alone, not every entry after it.
  std::size_t index = 0;
  std::string line;      // the line asked for, once reached
  bool unended = false;  // bytes of a line whose line feed is still to come
  char buffer[kReadBuffer];
  const auto take_line = [&](std::string& l, bool ended) -> std::optional<std::optional<HistoryEntry>> {
    if (index++ != offset) return std::nullopt;
    if (ended) {
      l.pop_back();
      if (!l.empty() && l.back() == '\r') l.pop_back();
    }
    if (!quenlor::codec::is_valid_utf8(l)) {
      warn_with("failed to read line from history file", "stream did not contain valid UTF-8");
      return std::optional<HistoryEntry>{};
    }
    try {
      return std::optional<HistoryEntry>{quenlor::codec::read_json_text<HistoryEntry>(l)};
    } catch (const std::exception& e) {
      warn_with("failed to parse history entry", e.what());
      return std::optional<HistoryEntry>{};
    }
  };
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      warn_with("failed to read line from history file", os_error_text(errno));
      return std::nullopt;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const bool wanted = index == offset;
      if (nl == std::string_view::npos) {
        if (wanted) line.append(chunk);
        unended = true;
        break;
      }
      if (wanted) line.append(chunk.substr(0, nl + 1));
      chunk.remove_prefix(nl + 1);
      unended = false;
      if (auto done = take_line(line, true)) return *done;
    }
  }
  if (unended) {
    if (auto done = take_line(line, false)) return *done;
  }
  return std::nullopt;
}

}  // namespace ordano::message_history
