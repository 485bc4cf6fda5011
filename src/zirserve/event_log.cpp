#include "zirserve/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/jsonrpc/jsonrpc.h"
#include "common/log/log.h"
#include "common/log/redact.h"
#include "zir/market/utc_time.h"

namespace zirserve {
namespace event_log_detail {

using quenlor::jsonrpc::Json;

constexpr std::string_view kRedactedValue = "[redacted]";
constexpr std::string_view kRedactedKeys[] = {"access_token", "refresh_token", "token", "password"};

// An open descriptor closed when the scope ends.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

std::string errno_text(int error) { return std::strerror(error); }

// Creates each missing folder of `folder`, owner-only.
bool make_folders(const std::filesystem::path& folder, std::string& error) {
  if (folder.empty()) return true;
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error = errno_text(errno);
    return false;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = errno_text(ENOTDIR);
    return false;
  }
  return true;
}

bool write_all(int fd, std::string_view text, std::string& error) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    error = errno_text(errno);
    return false;
  }
  return true;
}

// Opens the log for `flags`, without waiting and only when it is a regular
// file: a named pipe at the path would hold the open (and every event, and
// with them the server) until another process opened its other end. -1 with
// errno set otherwise.
int open_regular(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A named pipe opened for writing with no reader, or a device file.
    if (errno == ENXIO) errno = EINVAL;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Back to blocking I/O, as the file is read and written in full.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Copies to `out` the entries of the log at `path` stamped at or after
// `cutoff`, each ended by "\n" (a "\r" before it dropped). Only the head of
// a line is held, to read its stamp; the rest passes through a buffer, so a
// log of any size, with replies of any length in it, is pruned in bounded
// memory. False (with `error`) when writing failed; of a log that cannot be
// read, what was read is passed on.
bool copy_kept_entries(const std::filesystem::path& path, SystemTime cutoff, int out, std::string& error) {
  Descriptor file(open_regular(path, O_RDONLY));
  if (file.fd < 0) return true;
  constexpr std::size_t kHead = 128;  // far more than a bracketed stamp
  constexpr std::size_t kChunk = 65536;
  enum class Fate { open, keep, drop };
  Fate fate = Fate::open;
  std::string head;       // the current line's first bytes, while its fate is open
  std::string pending;    // kept text not yet written
  bool carriage = false;  // a "\r" held back at the end of a kept part
  const auto keep = [&](std::string_view part) {
    if (part.empty()) return;
    if (carriage) pending.push_back('\r');
    carriage = part.back() == '\r';
    if (carriage) part.remove_suffix(1);
    pending.append(part);
  };
  const auto decide = [&] {
    const auto stamp = parse_log_timestamp(head);
    fate = stamp && *stamp >= cutoff ? Fate::keep : Fate::drop;
    if (fate == Fate::keep) keep(head);
    head.clear();
  };
  const auto end_line = [&] {
    if (fate == Fate::keep) pending.push_back('\n');
    carriage = false;
    fate = Fate::open;
  };
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      std::string_view part = chunk.substr(0, newline);
      if (fate == Fate::open) {
        const std::size_t take = std::min(part.size(), kHead - head.size());
        head.append(part.substr(0, take));
        part.remove_prefix(take);
        if (head.size() >= kHead || newline != std::string_view::npos) decide();
      }
      if (fate == Fate::keep) keep(part);
      if (newline == std::string_view::npos) break;
      end_line();
      chunk.remove_prefix(newline + 1);
    }
    if (pending.size() >= kChunk) {
      if (!write_all(out, pending, error)) return false;
      pending.clear();
    }
  }
  // A last line without its line break.
  if (fate == Fate::open && !head.empty()) decide();
  end_line();
  return write_all(out, pending, error);
}

// The first line's time stamp; nothing when the file is missing or empty,
// and the epoch when its first line has no readable stamp (so that a
// rewrite drops it).
std::optional<SystemTime> oldest_entry(const std::filesystem::path& path) {
  Descriptor file(open_regular(path, O_RDONLY));
  if (file.fd < 0) return std::nullopt;
  char head[128];
  ssize_t n = 0;
  do {
    n = ::read(file.fd, head, sizeof head);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  const auto stamp = parse_log_timestamp(std::string_view(head, static_cast<std::size_t>(n)));
  return stamp ? *stamp : SystemTime{};
}

// One entry: "[time] kind message", without trailing white space, a line
// break inside written as \n. The entry has room for the newline that ends
// it in the file, so that adding it copies nothing (a reply's line can run
// to tens of megabytes).
std::string make_entry(SystemTime now, std::string_view kind, std::string_view message) {
  const std::string redacted = quenlor::log::redact_secrets(message);
  std::string_view clean = redacted;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!clean.empty() && is_space(clean.back())) clean.remove_suffix(1);
  std::string entry(1, '[');
  entry += format_log_timestamp(now);
  entry += "] ";
  entry.append(kind);
  if (clean.empty()) return entry;
  entry.reserve(entry.size() + 1 + clean.size() + 1);
  entry.push_back(' ');
  // The stretches between line breaks are copied whole.
  for (std::size_t begin = 0;;) {
    const std::size_t stop = clean.find_first_of("\n\r", begin);
    entry.append(clean.substr(begin, stop == std::string_view::npos ? std::string_view::npos : stop - begin));
    if (stop == std::string_view::npos) break;
    entry += clean[stop] == '\n' ? "\\n" : "\\r";
    begin = stop + 1;
  }
  return entry;
}

std::atomic<unsigned> temporary_counter{0};

// Takes the exclusive lock, waiting at most `timeout`: a process that holds
// it and never lets go (stopped, hung on a full disk) must not stall the
// server's reader and loop, which both log. False when it stayed taken; a
// lock that cannot be taken for any other reason is done without.
bool take_lock(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace event_log_detail

EventLog::EventLog(EventLogSettings settings) : settings_(std::move(settings)) {}

std::shared_ptr<EventLog> EventLog::from_environment() {
  const char* path = std::getenv("QUENLOR_ZIR_MCP_LOG");
  if (path == nullptr || !quenlor::codec::is_valid_utf8(path)) return nullptr;
  return std::make_shared<EventLog>(EventLogSettings{.path = path});
}

void EventLog::record(std::string_view kind, std::string_view message) {
  try {
    std::lock_guard lock(mutex_);
    record_locked(kind, message);
  } catch (...) {
    // The event log never stops the server.
  }
}

void EventLog::record_locked(std::string_view kind, std::string_view message) {
  using namespace event_log_detail;
  const std::filesystem::path& path = settings_.path;
  if (path.empty()) {
    quenlor::log::error("zirserve: failed to open request log: " + errno_text(ENOENT));
    return;
  }
  std::string error;
  if (!make_folders(path.parent_path(), error)) {
    quenlor::log::error("zirserve: failed to create log directory: " + error);
    return;
  }
  // Between processes: an exclusive lock on a file that is never replaced.
  const std::string lock_path = path.string() + ".lock";
  Descriptor lock_file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
  if (lock_file.fd >= 0 && !take_lock(lock_file.fd, settings_.lock_timeout)) {
    quenlor::log::error("zirserve: failed to write request log: another process holds " + lock_path);
    return;
  }

  const SystemTime now = settings_.clock ? settings_.clock() : std::chrono::system_clock::now();
  const SystemTime cutoff = now - settings_.window;
  std::string entry = make_entry(now, kind, message);

  const std::optional<SystemTime> oldest = oldest_entry(path);
  bool rewrite = oldest && *oldest < cutoff - settings_.prune_slack;
  // The first entry is the oldest only while the clock went forward. One
  // stamped well ahead of now tells of a clock set back: it stays, and the
  // entries after it may be of any age, so the file is looked through once
  // per slack instead of being left to grow until that stamp has expired.
  if (!rewrite && oldest && *oldest > now + settings_.prune_slack) {
    rewrite = !last_unordered_rewrite_ || now < *last_unordered_rewrite_ ||
              now - *last_unordered_rewrite_ >= settings_.prune_slack;
    if (rewrite) last_unordered_rewrite_ = now;
  }
  if (rewrite) {
    // Rewrite: the entries still inside the window, then the new one.
    const std::string temporary = path.string() + ".tmp." + std::to_string(::getpid()) + "." +
                                  std::to_string(temporary_counter.fetch_add(1));
    // A new file only: nothing already at the name is written through.
    Descriptor out(quenlor::files::create_new_file(temporary, 0600));
    if (out.fd < 0) {
      quenlor::log::error("zirserve: failed to open request log: " + errno_text(errno));
      return;
    }
    entry.push_back('\n');
    if (!copy_kept_entries(path, cutoff, out.fd, error) || !write_all(out.fd, entry, error) ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
      if (error.empty()) error = errno_text(errno);
      ::unlink(temporary.c_str());
      quenlor::log::error("zirserve: failed to write request log: " + error);
    }
    return;
  }

  Descriptor out(open_regular(path, O_WRONLY | O_APPEND | O_CREAT));
  if (out.fd < 0) {
    quenlor::log::error("zirserve: failed to open request log: " +
                        (errno == EINVAL ? std::string("not a regular file") : errno_text(errno)));
    return;
  }
  entry.push_back('\n');
  if (!write_all(out.fd, entry, error)) quenlor::log::error("zirserve: failed to write request log: " + error);
}

std::string redact_mcp_line(std::string_view line) {
  using namespace event_log_detail;
  Json message;
  try {
    message = quenlor::jsonrpc::parse_message(line);
  } catch (const quenlor::jsonrpc::MessageParseError&) {
    return "malformed len=" + std::to_string(line.size());
  }
  if (message.is_object()) {
    const auto method = message.find("method");
    const auto params = message.find("params");
    if (method != message.end() && method->is_string() && method->get_ref<const std::string&>() == "auth/set" &&
        params != message.end()) {
      if (params->is_object()) {
        for (std::string_view key : kRedactedKeys) {
          const auto member = params->find(std::string(key));
          if (member != params->end()) *member = std::string(kRedactedValue);
        }
      } else if (params->is_array()) {
        // [email, token]: everything after the e-mail is a credential.
        for (std::size_t i = 1; i < params->size(); ++i) (*params)[i] = std::string(kRedactedValue);
      }
    }
  }
  return quenlor::jsonrpc::to_line(message);
}

std::optional<SystemTime> parse_log_timestamp(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const auto instant = zir::parse_rfc3339(line.substr(1, close - 1));
  if (!instant) return std::nullopt;
  return std::chrono::time_point_cast<SystemTime::duration>(*instant);
}

std::string format_log_timestamp(SystemTime time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const long long nanos = (since_epoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  ::localtime_r(&whole, &local);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out(text, length);
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09lld", nanos);
    std::size_t digits = 9;
    if (nanos % 1'000'000 == 0) {
      digits = 3;
    } else if (nanos % 1'000 == 0) {
      digits = 6;
    }
    out.push_back('.');
    out.append(fraction, digits);
  }
  const long offset = local.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  char zone[40];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
  out += zone;
  return out;
}

}  // namespace zirserve
