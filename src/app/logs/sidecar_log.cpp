/*
 * Appends time-stamped records to log files through one detached writer thread per path, so the
 * threads that log do not wait for file writes. A caller's text is trimmed, its bytes are reserved
 * in backlog_bytes, and the finished record goes on a bounded queue; what does not fit is counted
 * in dropped_records and later reported in the log itself. The writer takes the whole queue at
 * once, joins records into larger writes and prunes old ones by rewriting the file. Flush requests
 * travel through the same queue, which is what makes an acknowledgement cover the commands sent
 * before it. Pruning and filter_log_text share one stamp parser and one line filter.
 */
#include "app/logs/sidecar_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>

#include "app/logs/redaction.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/uuid.h"

namespace quenlor::app {

namespace sidecar_log_detail {

using SteadyClock = std::chrono::steady_clock;

// A one-shot acknowledgement: the writer sets it once the commands queued
// before it are done.
struct Ack {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  void set() {
    {
      std::lock_guard held(mutex);
      done = true;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into it.
    changed.notify_all();
  }
  bool wait_until(SteadyClock::time_point deadline) {
    std::unique_lock held(mutex);
    // The predicate makes a set() that came before the wait return at once and ignores spurious
    // wake-ups. False means that the deadline passed with done still unset.
    return changed.wait_until(held, deadline, [this] { return done; });
  }
};

// The record is complete text: one or more stamped lines, each ending in a newline, which the
// writer appends unchanged. The window is the retention used if a prune follows the write.
struct AppendCommand {
  std::string record;
  std::chrono::seconds window;
};
struct PruneCommand {
  std::chrono::seconds window;
};
// Shared ownership, because flush_logs may time out and return while the command is still queued;
// the writer then sets an acknowledgement nobody waits for.
struct FlushCommand {
  std::shared_ptr<Ack> ack;
};
using LogCommand = std::variant<AppendCommand, PruneCommand, FlushCommand>;

enum class Sent { accepted, full, gone };

// The queue's lock: held only for a push or for taking the whole queue, so
// a caller that finds it taken spins a little before it sleeps, instead of
// a sleep and a wake-up through the kernel on every collision with the
// writer.
class QueueMutex {
 public:
  QueueMutex() {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    ::pthread_mutex_init(&mutex_, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
  }
  ~QueueMutex() { ::pthread_mutex_destroy(&mutex_); }
  QueueMutex(const QueueMutex&) = delete;
  QueueMutex& operator=(const QueueMutex&) = delete;
  // The lower-case lock and unlock are what std::lock_guard, std::unique_lock and
  // std::condition_variable_any call on this type.
  void lock() { ::pthread_mutex_lock(&mutex_); }
  void unlock() { ::pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace sidecar_log_detail

// Shared by the sending threads and its own thread. mutex_ guards queue_, spare_ and sleeping_;
// the counters are atomics because they also change outside the lock; fd_ and last_prune_ belong
// to the writer thread alone and need no lock.
class LogWriter {
 public:
  explicit LogWriter(std::filesystem::path path) : path_(std::move(path)) {}

  // The sending side: never waits.
  // Queues a record made in `buffer`, which gets an emptied buffer back
  // (or an empty string) when the record was taken.
  sidecar_log_detail::Sent try_send_record(std::string& buffer, std::chrono::seconds window) {
    bool wake = false;
    {
      std::lock_guard held(mutex_);
      if (gone_) return sidecar_log_detail::Sent::gone;
      // taken_ is raised only under this lock and lowered outside it, so a stale value can only be
      // too high: a command may be refused a moment early, but the limit is not exceeded.
      if (queue_.size() + taken_.load() >= kLogQueueCommands) return sidecar_log_detail::Sent::full;
      // The buffer is moved from only after both checks, so a refused caller still has its text
      // and must clear it itself.
      queue_.push_back(sidecar_log_detail::AppendCommand{std::move(buffer), window});
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      } else {
        buffer = std::string();
      }
      wake = sleeping_;
    }
    // sleeping_ was read under the same lock the writer holds when it sets it and starts to wait,
    // so no wake-up is lost although the notify comes after the unlock.
    if (wake) wake_.notify_one();
    return sidecar_log_detail::Sent::accepted;
  }

  sidecar_log_detail::Sent try_send(sidecar_log_detail::LogCommand command) {
    bool wake = false;
    {
      std::lock_guard held(mutex_);
      if (gone_) return sidecar_log_detail::Sent::gone;
      // The commands the writer has taken and not yet carried out count as
      // queued: the bound holds whatever the size of its batches.
      if (queue_.size() + taken_.load() >= kLogQueueCommands) return sidecar_log_detail::Sent::full;
      queue_.push_back(std::move(command));
      // Only a writer asleep needs waking: one that is writing takes the
      // queue whole when it comes back for more.
      wake = sleeping_;
    }
    if (wake) wake_.notify_one();
    return sidecar_log_detail::Sent::accepted;
  }

  // Bytes reserved by senders, gathered in a LogBatch, queued or being written. Each reservation
  // is given back once: by the sender when its record is refused, otherwise by the writer after
  // the write.
  std::atomic<std::uint64_t> backlog_bytes{0};
  std::atomic<std::uint64_t> dropped_records{0};

  void run();

 private:
  void write_record(std::string_view bytes);
  void write_overload_notice();
  void prune(std::chrono::seconds window);
  // Resetting to -1 makes a second call harmless and tells write_record to open the path again.
  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Goes to stderr, since the log file is the very thing that failed; the writer then carries on
  // with its next command.
  void report(const char* what, const std::string& error) const {
    std::fprintf(stderr, "Failed to %s app log %s: %s\n", what, path_.c_str(), error.c_str());
  }

  const std::filesystem::path path_;
  sidecar_log_detail::QueueMutex mutex_;
  // The _any variant, because std::condition_variable works only with std::mutex and not with
  // QueueMutex.
  std::condition_variable_any wake_;
  std::vector<sidecar_log_detail::LogCommand> queue_;
  // Emptied record buffers the writer hands back for the senders' next
  // records. Freed by the writer, every record's memory would go back to
  // the heap of the thread that made it, whose lock the two threads would
  // then fight over on every record (it cost more than the writes).
  std::vector<std::string> spare_;
  bool gone_ = false;
  bool sleeping_ = false;
  // Commands of the current batch not yet begun. Set together with the swap of the queue, so
  // senders never see the batch vanish from the total.
  std::atomic<std::size_t> taken_{0};
  // The writer thread's own state.
  int fd_ = -1;
  // Empty until the first prune, so the first records written by this process to the path also
  // trigger one.
  std::optional<sidecar_log_detail::SteadyClock::time_point> last_prune_;
};

namespace sidecar_log_detail {

// Strips ASCII white space from the end only. The result is a view into the caller's text, which
// must outlive it; a text of nothing but white space becomes empty and still yields a stamped
// record.
std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const char c = text.back();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      text.remove_suffix(1);
    } else {
      break;
    }
  }
  return text;
}

void append_two(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// The part of a stamp that changes once a second (date, time, and the
// offset), kept per thread: localtime_r takes a lock of the C library.
struct StampCache {
  // Differs from the present second, so a thread's first stamp fills the cache.
  std::time_t second = -1;
  std::string head;  // "2024-03-01T14:30:00"
  std::string offset;  // "+01:00"
};

void append_stamp(std::string& out) {
  thread_local StampCache cache;
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  // Rounds down rather than toward zero, so the fraction since - whole is never negative and the
  // digits below stay digits even for a clock set before 1970.
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  const std::time_t second = static_cast<std::time_t>(whole.count());
  if (second != cache.second) {
    std::tm local{};
    ::localtime_r(&second, &local);
    cache.head.clear();
    // The year is written as two pairs: 2024 gives 20 and 24.
    const int year = local.tm_year + 1900;
    append_two(cache.head, year / 100);
    append_two(cache.head, year % 100);
    cache.head.push_back('-');
    append_two(cache.head, local.tm_mon + 1);
    cache.head.push_back('-');
    append_two(cache.head, local.tm_mday);
    cache.head.push_back('T');
    append_two(cache.head, local.tm_hour);
    cache.head.push_back(':');
    append_two(cache.head, local.tm_min);
    cache.head.push_back(':');
    append_two(cache.head, local.tm_sec);
    // Seconds east of UTC. The sign is written first and the value made positive, so the divisions
    // give plain digits: -12600 becomes "-", then 12600 / 3600 = 3 and 210 % 60 = 30, that is
    // "-03:30".
    long offset = local.tm_gmtoff;
    cache.offset.clear();
    cache.offset.push_back(offset < 0 ? '-' : '+');
    if (offset < 0) offset = -offset;
    append_two(cache.offset, static_cast<int>(offset / 3600));
    cache.offset.push_back(':');
    append_two(cache.offset, static_cast<int>(offset / 60 % 60));
    // Set last, once head and offset both belong to this second.
    cache.second = second;
  }
  out.append(cache.head);
  out.push_back('.');
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - whole).count();
  char digits[6];
  long m = static_cast<long>(micros);
  // Filled from the right, which keeps the leading zeros: 4205 microseconds become "004205".
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + m % 10);
    m /= 10;
  }
  out.append(digits, 6);
  out.append(cache.offset);
}

// Adds one stamped line after those already in the record; LogBatch builds its many-line records
// this way. The 40 spare bytes cover the 36 added: "[", a 32-byte stamp, "] " and the newline.
void append_record(std::string& record, std::string_view trimmed) {
  record.reserve(record.size() + trimmed.size() + 40);
  record.push_back('[');
  append_stamp(record);
  record.append("] ");
  record.append(trimmed);
  record.push_back('\n');
}

// Replaces the buffer's content. clear() keeps the capacity, so a buffer handed back by the writer
// is filled again without a new allocation.
void make_record_into(std::string& record, std::string_view trimmed) {
  record.clear();
  record.reserve(trimmed.size() + 40);
  record.push_back('[');
  append_stamp(record);
  record.append("] ");
  record.append(trimmed);
  record.push_back('\n');
}

std::string make_record(std::string_view trimmed) {
  std::string record;
  make_record_into(record, trimmed);
  return record;
}

// The mutex guards the map, from which nothing is ever erased. Keys are compared as written, so
// "a/x.log" and "a/./x.log" would get two writers that know nothing of each other.
struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<LogWriter>> writers;
};

std::shared_ptr<LogWriter> find_or_make_writer(const std::filesystem::path& path);

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: writer threads outlive main
  return *r;
}

// Queues one line or counts it as dropped. The text must already be redacted, as nothing after
// this point masks anything.
void admit(const std::filesystem::path& path, std::string_view text, std::chrono::seconds window) {
  const std::shared_ptr<LogWriter> writer = writer_for(path);
  // No writer thread could be started: the line is lost, and there is no counter to record it in.
  if (!writer) return;
  const std::string_view trimmed = trim_end(text);
  // An upper bound for the record's size, taken before it is built so that an oversized or refused
  // text costs no copy. It sticks at the maximum instead of wrapping round to a small number.
  const std::uint64_t estimate = trimmed.size() > UINT64_MAX - kLogRecordAllowance
                                     ? UINT64_MAX
                                     : static_cast<std::uint64_t>(trimmed.size()) + kLogRecordAllowance;
  if (estimate > kLogRecordBytes) {
    writer->dropped_records.fetch_add(1);
    return;
  }
  std::uint64_t held = writer->backlog_bytes.load();
  for (;;) {
    if (held + estimate > kLogQueueBytes) {
      writer->dropped_records.fetch_add(1);
      return;
    }
    // Reserves the bytes in one step with the check. On failure held is reloaded and the limit
    // tested again; with a plain load and add, two threads could both pass the test and overrun
    // the limit together.
    if (writer->backlog_bytes.compare_exchange_weak(held, held + estimate)) break;
  }
  // One buffer per thread. After a successful send it holds a recycled buffer or an empty string,
  // and after a refusal the old text, which the next call clears.
  thread_local std::string buffer;
  make_record_into(buffer, trimmed);
  const std::uint64_t length = buffer.size();
  // Gives back what the estimate had too much. The estimate must not be below the real length or
  // the unsigned subtraction wraps, so kLogRecordAllowance has to be at least the 36 bytes a
  // record adds.
  writer->backlog_bytes.fetch_sub(estimate - length);
  if (writer->try_send_record(buffer, window) != Sent::accepted) {
    writer->backlog_bytes.fetch_sub(length);
    writer->dropped_records.fetch_add(1);
  }
}

// ---- reading stamps

bool digits_at(std::string_view t, std::size_t at, std::size_t n, int& out) {
  // Reads exactly n ASCII digits, with no sign or space allowed. On false, out is left as it was.
  if (at + n > t.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = t[at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day is the last day of its year. For 1970-01-01: y =
  // 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A buffered reader of a descriptor, and of a text (for tests and fuzzing).
class FdSource {
 public:
  // Borrows the descriptor; the caller closes it.
  explicit FdSource(int fd) : fd_(fd) {}
  // The next byte, or -1 at the end; throws std::system_error.
  int peek() {
    if (begin_ == end_ && !fill()) return -1;
    // The cast keeps a byte 0xFF at 255, apart from the -1 that means the end.
    return static_cast<unsigned char>(buffer_[begin_]);
  }
  // Allowed only after peek() returned a byte, since nothing here checks the bounds.
  void advance() { ++begin_; }

 private:
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category());
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      return n > 0;
    }
  }
  int fd_;
  char buffer_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

class TextSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
  void advance() { ++at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// An output behind an 8192-byte buffer.
class FdSink {
 public:
  // Neither closes the descriptor nor flushes on destruction: whoever uses it must call flush() at
  // the end, or the buffered tail is lost.
  explicit FdSink(int fd) : fd_(fd) {}
  void append(std::string_view bytes) {
    // Flushing before a large direct write keeps the bytes in order. With 8000 bytes buffered, 300
    // more first empty the buffer and are then buffered themselves.
    if (buffer_.size() + bytes.size() > 8192) flush();
    if (bytes.size() >= 8192) {
      write_all(bytes);
    } else {
      buffer_.append(bytes);
    }
  }
  void push(char c) { append(std::string_view(&c, 1)); }
  void flush() {
    write_all(buffer_);
    buffer_.clear();
  }

 private:
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category());
      // A write may take only part of the bytes; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  int fd_;
  std::string buffer_;
};

class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void append(std::string_view bytes) { out_.append(bytes); }
  void push(char c) { out_.push_back(c); }

 private:
  std::string& out_;
};

// The instant of a line's head when it holds a stamp: "[" + RFC 3339 + "]"
// within its first 64 bytes, the part up to the "]" valid UTF-8.
std::optional<LogInstant> head_stamp(std::string_view head) {
  const std::size_t close = head.find(']');
  // Once head[0] is "[", the bracket found lies at 1 or later, so close - 1 below cannot wrap.
  // "[]" passes an empty text on, which the parser refuses.
  if (close == std::string_view::npos || head.empty() || head[0] != '[') return std::nullopt;
  if (!codec::is_valid_utf8(head.substr(0, close + 1))) return std::nullopt;
  return parse_log_stamp(head.substr(1, close - 1));
}

// Copies the records not older than the cutoff and tells whether an older one was found. A line
// without a stamp shares the fate of the stamped line before it, so a multi-line record is kept or
// dropped whole; lines before the first stamp are kept. With a null output it only searches and
// stops at the first older record.
template <class Source, class Sink>
bool filter_records(Source& source, Sink* output, LogInstant cutoff) {
  bool keep = true;
  bool older_found = false;
  std::string head;
  for (;;) {
    head.clear();
    bool line_ended = false;
    // Only the first 64 bytes of a line are held back for the stamp check; the rest is streamed,
    // so a very long line needs no more memory.
    while (head.size() < 64) {
      const int c = source.peek();
      if (c < 0) break;
      source.advance();
      head.push_back(static_cast<char>(c));
      if (c == '\n') {
        line_ended = true;
        break;
      }
    }
    if (head.empty()) return older_found;
    if (const auto stamp = head_stamp(head)) {
      // Strictly earlier: a record stamped exactly at the cutoff stays.
      const bool older = *stamp < cutoff;
      if (older) {
        older_found = true;
        if (output == nullptr) return true;
      }
      keep = !older;
    }
    const bool copy = keep && output != nullptr;
    if (copy) output->append(head);
    if (!line_ended) {
      for (;;) {
        const int c = source.peek();
        if (c < 0) break;
        source.advance();
        if (copy) output->push(static_cast<char>(c));
        if (c == '\n') break;
      }
    }
  }
}

LogInstant cutoff_for(std::chrono::seconds window) {
  // A window beyond what a time difference can hold is one day.
  constexpr auto kLimit = std::chrono::seconds(std::int64_t{1} << 40);
  if (window.count() < 0 || window > kLimit) window = kLogRetention;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto cut = std::chrono::duration_cast<std::chrono::nanoseconds>(now) - window;
  // Rounded down so that the nanosecond part lies in 0 to 999999999, as in the instants
  // parse_log_stamp returns; the two can then be compared field by field.
  const auto secs = std::chrono::floor<std::chrono::seconds>(cut);
  return {secs.count(), static_cast<std::int32_t>((cut - secs).count())};
}

std::string errno_text(int code) { return files::error_text(code); }

}  // namespace sidecar_log_detail

// ---- the writer thread

void LogWriter::run() {
  using namespace sidecar_log_detail;
  // Taken from the queue in batches: the records of consecutive appends go
  // to the file in one write, each batch before the commands after it; a
  // flush is acknowledged once everything before it is written.
  constexpr std::size_t kBatchBytes = 64 << 10;
  // Buffers kept for the senders: small ones only, and not too many.
  constexpr std::size_t kSpareBuffers = 256;
  constexpr std::size_t kSpareCapacity = 4096;
  std::vector<LogCommand> batch;
  std::vector<std::string> emptied;
  std::vector<decltype(FlushCommand::ack)> flushes;
  std::string records;
  std::uint64_t batched_bytes = 0;
  std::optional<std::chrono::seconds> window;
  // Writes the gathered records and settles their accounts. Records being non-empty implies that
  // an append has set window, so *window is valid here.
  const auto write_records = [&] {
    if (records.empty()) return;
    write_record(records);
    // Given back even when the write failed: those records are gone, and keeping their bytes
    // reserved would in time shut out every sender.
    backlog_bytes.fetch_sub(batched_bytes);
    records.clear();
    batched_bytes = 0;
    // After the write, so that pruning sees the new records too, and only once per
    // kLogPruneSpacing, as each prune reads the file and may rewrite it.
    if (!last_prune_ || SteadyClock::now() - *last_prune_ >= kLogPruneSpacing) prune(*window);
    write_overload_notice();
  };
  for (;;) {
    {
      std::unique_lock held(mutex_);
      // Set under the lock before the check of the queue, so a sender either has its command seen
      // by the check or finds the flag set and notifies.
      sleeping_ = true;
      wake_.wait(held, [this] { return !queue_.empty(); });
      sleeping_ = false;
      // The emptied batch becomes the new queue, so the two vectors pass their capacity back and
      // forth, and the lock is held only briefly.
      batch.swap(queue_);
      taken_.store(batch.size());
      // Handed over under the lock already held for the swap, which saves a second locking.
      // Buffers beyond the limit are freed by the clear() after it.
      for (std::string& buffer : emptied) {
        if (spare_.size() >= kSpareBuffers) break;
        spare_.push_back(std::move(buffer));
      }
    }
    emptied.clear();
    for (LogCommand& command : batch) {
      // Carried out from here on, so no longer queued.
      taken_.fetch_sub(1);
      if (auto* append = std::get_if<AppendCommand>(&command)) {
        records.append(append->record);
        batched_bytes += append->record.size();
        // The latest append decides the window for a prune after this write.
        window = append->window;
        // Large buffers, such as those of a LogBatch, are left to be freed instead of tying up
        // memory among the spares.
        if (append->record.capacity() <= kSpareCapacity && emptied.size() < kSpareBuffers) {
          append->record.clear();
          emptied.push_back(std::move(append->record));
        }
        if (records.size() >= kBatchBytes) write_records();
        continue;
      }
      // Records queued before a prune or flush must be in the file before it is carried out.
      write_records();
      if (auto* prune_command = std::get_if<PruneCommand>(&command)) {
        prune(prune_command->window);
        write_overload_notice();
      } else {
        write_overload_notice();
        flushes.push_back(std::move(std::get<FlushCommand>(command).ack));
      }
    }
    write_records();
    write_overload_notice();
    batch.clear();
    // Acknowledged only once the batch is done, so a flushed writer is idle:
    // a record refused after the acknowledgement is reported after the
    // writer's next command, never by the end of this batch.
    for (auto& ack : flushes) ack->set();
    flushes.clear();
  }
}

// The count of records refused since the last notice, written as a record
// of its own (not queued, not counted in the backlog).
void LogWriter::write_overload_notice() {
  using namespace sidecar_log_detail;
  // Reads and resets in one step, so a record dropped meanwhile goes into the next notice and is
  // neither lost nor counted twice.
  const std::uint64_t dropped = dropped_records.exchange(0);
  if (dropped == 0) return;
  const std::string notice = "LOG_OVERLOAD dropped " + std::to_string(dropped) + " newest records (queue limit " +
                             std::to_string(kLogQueueCommands) + " records / " + std::to_string(kLogQueueBytes) +
                             " bytes; record limit " + std::to_string(kLogRecordBytes) + " bytes)";
  write_record(make_record(notice));
}

// Opens the file on first use and again after each close_file(). On a failure the remaining bytes
// are dropped and the file is closed, so the next write starts with a new open.
void LogWriter::write_record(std::string_view bytes) {
  using namespace sidecar_log_detail;
  try {
    if (fd_ < 0) {
      // A failure here is ignored because the open below then fails and gives the reason.
      std::error_code ignored;
      std::filesystem::create_directories(path_.parent_path(), ignored);
      // Non-blocking, so a FIFO planted at the path cannot hold the thread;
      // only a regular file is written.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
      if (fd < 0) throw std::runtime_error(errno_text(errno));
      struct stat info {};
      if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error("not a regular file");
      }
      fd_ = fd;
    }
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(errno_text(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  } catch (const std::exception& e) {
    close_file();
    report("write", e.what());
  }
}

void LogWriter::prune(std::chrono::seconds window) {
  using namespace sidecar_log_detail;
  // The rename at the end puts another file at the path; a descriptor kept open would go on
  // appending to the old, unlinked one.
  close_file();
  // Set before the work, so a failing prune also waits for the spacing and is not repeated after
  // every batch.
  last_prune_ = SteadyClock::now();
  const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    // A file not there has nothing to prune and is no error.
    if (errno != ENOENT) report("prune", errno_text(errno));
    return;
  }
  std::filesystem::path temporary;
  try {
    struct stat info {};
    if (::fstat(in, &info) != 0) throw std::runtime_error(errno_text(errno));
    if (!S_ISREG(info.st_mode)) throw std::runtime_error("not a regular file");
    const LogInstant cutoff = cutoff_for(window);
    bool older = false;
    {
      FdSource source(in);
      // A first pass without output, so a file with nothing old in it is not rewritten. The types
      // are spelled out because nullptr gives the compiler no sink type to deduce.
      older = filter_records<FdSource, FdSink>(source, nullptr, cutoff);
    }
    ::close(in);
    if (!older) return;
    temporary = path_;
    // Stays in the log's own directory, since a rename works only within one file system:
    // "app.log" gives "app.", a new UUID and ".prune".
    temporary.replace_extension(new_uuid_v4() + ".prune");
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
      // Cleared so that the handler below does not unlink a file this call did not create.
      temporary.clear();
      throw std::runtime_error(errno_text(errno));
    }
    try {
      // Created as 0600, the new file takes over the permission bits of the log before any content
      // is copied.
      if (::fchmod(out, info.st_mode & 07777) != 0) throw std::runtime_error(errno_text(errno));
      // Opened afresh, because the copy must start at the first byte and the search has already
      // read on.
      const int again = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (again < 0) throw std::runtime_error(errno_text(errno));
      try {
        FdSource source(again);
        FdSink sink(out);
        filter_records(source, &sink, cutoff);
        // Must come before the rename, or the last buffered records would be missing from the new
        // log.
        sink.flush();
      } catch (...) {
        ::close(again);
        throw;
      }
      ::close(again);
    } catch (...) {
      ::close(out);
      throw;
    }
    ::close(out);
    // Replaces the log in one step: a reader opening the path finds the whole old file or the
    // whole new one.
    if (::rename(temporary.c_str(), path_.c_str()) != 0) throw std::runtime_error(errno_text(errno));
  } catch (const std::exception& e) {
    if (!temporary.empty()) ::unlink(temporary.c_str());
    report("prune", e.what());
  }
}

// ---- the callers' side

std::filesystem::path log_dir() {
  const std::filesystem::path dir =
      files::quenlor_home().value_or(std::filesystem::path("/tmp") / ".quenlor") / "log";
  std::error_code failure;
  std::filesystem::create_directories(dir, failure);
  if (failure) throw std::runtime_error(failure.message());
  return dir;
}

std::filesystem::path app_log_path(std::string_view name) { return log_dir() / (std::string(name) + ".log"); }

std::shared_ptr<LogWriter> writer_for(const std::filesystem::path& path) {
  // The path a thread logs to is nearly always the one it logged to last;
  // writers are never removed, so the last one found stays right for it.
  thread_local std::pair<std::string, std::shared_ptr<LogWriter>> last;
  // A hit avoids the registry's lock.
  if (last.second && last.first == path.native()) return last.second;
  auto found = sidecar_log_detail::find_or_make_writer(path);
  // A null result is not remembered, so the next call tries again to start a writer.
  if (found) last = {path.native(), found};
  return found;
}

namespace sidecar_log_detail {

std::shared_ptr<LogWriter> find_or_make_writer(const std::filesystem::path& path) {
  auto& r = registry();
  // Held while the thread starts, so two callers cannot each start a writer for one path; both
  // would append to and prune the same file.
  std::lock_guard held(r.mutex);
  if (const auto found = r.writers.find(path); found != r.writers.end()) return found->second;
  auto writer = std::make_shared<LogWriter>(path);
  try {
    // The lambda's own copy of the pointer keeps the writer alive as long as its thread runs.
    std::thread thread([writer] { writer->run(); });
    ::pthread_setname_np(thread.native_handle(), "app-log-writer");
    thread.detach();
  } catch (...) {
    return nullptr;
  }
  r.writers.emplace(path, writer);
  return writer;
}

}  // namespace sidecar_log_detail

void append_line(const std::filesystem::path& path, std::string_view text) {
  append_sliding_log_line(path, text, kLogRetention);
}

void append_sliding_log_line(const std::filesystem::path& path, std::string_view text, std::chrono::seconds window) {
  sidecar_log_detail::admit(path, redact_application_line(text), window);
}

// The text goes in as it is: the caller must already have redacted it.
void append_redacted_line(const std::filesystem::path& path, std::string_view text, std::chrono::seconds window) {
  sidecar_log_detail::admit(path, text, window);
}

// Kind and message are joined before redaction, so a key at the end of one and its value in the
// other are still seen together.
void append_event(const std::filesystem::path& path, std::string_view kind, std::string_view message) {
  std::string text;
  text.reserve(kind.size() + 1 + message.size());
  text.append(kind);
  text.push_back(' ');
  text.append(message);
  append_sliding_log_line(path, text, kLogRetention);
}

// writer_ may be null when no thread could be started; add() and flush() then do nothing.
LogBatch::LogBatch(const std::filesystem::path& path, std::chrono::seconds window)
    : writer_(writer_for(path)), window_(window) {}

// Sends what is left, but only to the queue: the records may not be in the file yet when the batch
// is gone.
LogBatch::~LogBatch() { flush(); }

void LogBatch::add(std::string_view text) {
  using namespace sidecar_log_detail;
  if (!writer_) return;
  // Kept in a named string because trimmed is a view into it.
  const std::string redacted = redact_application_line(text);
  const std::string_view trimmed = trim_end(redacted);
  const std::uint64_t estimate = trimmed.size() > UINT64_MAX - kLogRecordAllowance
                                     ? UINT64_MAX
                                     : static_cast<std::uint64_t>(trimmed.size()) + kLogRecordAllowance;
  if (estimate > kLogRecordBytes) {
    writer_->dropped_records.fetch_add(1);
    return;
  }
  // The same reservation as in admit(). Here the bytes stay reserved while the record waits in
  // records_, so an unsent batch also uses up part of the queue's byte limit.
  std::uint64_t held = writer_->backlog_bytes.load();
  for (;;) {
    if (held + estimate > kLogQueueBytes) {
      writer_->dropped_records.fetch_add(1);
      return;
    }
    if (writer_->backlog_bytes.compare_exchange_weak(held, held + estimate)) break;
  }
  const std::size_t before = records_.size();
  append_record(records_, trimmed);
  writer_->backlog_bytes.fetch_sub(estimate - (records_.size() - before));
  ++count_;
  if (records_.size() >= kLogBatchBytes) flush();
}

// Sends all gathered records as one command, which therefore takes one place in the queue and is
// accepted or refused as a whole.
void LogBatch::flush() {
  using namespace sidecar_log_detail;
  if (!writer_ || records_.empty()) return;
  const std::uint64_t length = records_.size();
  if (writer_->try_send_record(records_, window_) != Sent::accepted) {
    writer_->backlog_bytes.fetch_sub(length);
    // A refusal loses the whole batch, so each of its records is counted.
    writer_->dropped_records.fetch_add(count_);
  }
  // Needed after a refusal, which leaves the text in place; after success the buffer is already an
  // emptied one.
  records_.clear();
  count_ = 0;
}

void prune_sliding_log_file(const std::filesystem::path& path, std::chrono::seconds window) {
  // Not waited for, and dropped without a word when the queue is full.
  if (const auto writer = writer_for(path)) writer->try_send(sidecar_log_detail::PruneCommand{window});
}

// True when each writer known at the start has carried out what was queued before its flush
// command, all within one shared deadline. Records still gathered in a LogBatch are not covered
// until it is flushed.
bool flush_logs(std::chrono::milliseconds timeout) {
  using namespace sidecar_log_detail;
  std::vector<std::shared_ptr<LogWriter>> writers;
  {
    auto& r = registry();
    std::lock_guard held(r.mutex);
    // Copied so that the registry is unlocked during the wait and other threads can still find or
    // start writers.
    for (const auto& [path, writer] : r.writers) writers.push_back(writer);
  }
  if (writers.empty()) return true;
  const auto deadline = SteadyClock::now() + timeout;
  std::vector<std::shared_ptr<Ack>> acks;
  std::vector<std::pair<std::shared_ptr<LogWriter>, std::shared_ptr<Ack>>> waiting;
  for (const auto& writer : writers) {
    auto ack = std::make_shared<Ack>();
    const Sent sent = writer->try_send(FlushCommand{ack});
    if (sent == Sent::gone) return false;
    // A full queue is tried again every millisecond with the same acknowledgement, which is
    // already in the list waited on below.
    if (sent == Sent::full) waiting.emplace_back(writer, ack);
    acks.push_back(std::move(ack));
  }
  while (!waiting.empty()) {
    const auto now = SteadyClock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(deadline - now, std::chrono::milliseconds(1)));
    std::vector<std::pair<std::shared_ptr<LogWriter>, std::shared_ptr<Ack>>> again;
    for (auto& [writer, ack] : waiting) {
      const Sent sent = writer->try_send(FlushCommand{ack});
      if (sent == Sent::gone) return false;
      if (sent == Sent::full) again.emplace_back(writer, ack);
    }
    waiting = std::move(again);
  }
  for (const auto& ack : acks) {
    if (!ack->wait_until(deadline)) return false;
  }
  return true;
}

// Removes regular files named like "sync_1.log" for the name "sync" that were last changed before
// now - max_age. Failures on single files are passed over, and nothing is reported.
void cleanup_old_logs(const std::vector<std::string>& names, std::chrono::seconds max_age) {
  std::filesystem::path dir;
  try {
    dir = log_dir();
  } catch (...) {
    return;
  }
  const auto now = std::filesystem::file_time_type::clock::now();
  // A negative age, or one reaching back beyond the file clock's first instant, removes nothing;
  // the subtraction for the cutoff could overflow otherwise.
  if (max_age.count() < 0 || max_age > std::chrono::duration_cast<std::chrono::seconds>(
                                           now - std::filesystem::file_time_type::min())) {
    return;
  }
  const auto cutoff = now - max_age;
  std::error_code failure;
  std::filesystem::directory_iterator it(dir, failure);
  if (failure) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(failure)) {
    if (failure) return;
    const std::filesystem::directory_entry& entry = *it;
    std::error_code ignored;
    // symlink_status does not follow links, so a symbolic link is skipped whatever it points to.
    if (!std::filesystem::is_regular_file(entry.symlink_status(ignored))) continue;
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".log") continue;
    const std::string name = path.filename().string();
    bool matches = false;
    for (const std::string& prefix : names) {
      // The underscore right after the name is required: "sync" matches neither "sync.log" nor
      // "syncer_1.log".
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] == '_') {
        matches = true;
        break;
      }
    }
    if (!matches) continue;
    const auto changed = std::filesystem::last_write_time(path, ignored);
    if (ignored) continue;
    if (changed < cutoff) std::filesystem::remove(path, ignored);
  }
}

// Shows at most 64 bytes in hex but always the full length: the bytes 0a ff give "len=2 hex=0aff",
// and longer input ends in "...".
std::string preview_bytes(std::span<const std::byte> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "len=" + std::to_string(bytes.size()) + " hex=";
  const std::size_t shown = std::min<std::size_t>(bytes.size(), 64);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto b = static_cast<unsigned>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  if (bytes.size() > 64) out.append("...");
  return out;
}

std::string log_stamp_now() {
  std::string out;
  sidecar_log_detail::append_stamp(out);
  return out;
}

// Accepts a date, a time, an optional fraction and a required offset, with nothing after it, and
// returns the instant in UTC.
std::optional<LogInstant> parse_log_stamp(std::string_view t) {
  using sidecar_log_detail::digits_at;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must come before the fixed positions are indexed; the short-circuit order
  // ensures that.
  if (!digits_at(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits_at(t, 5, 2, month) || t[7] != '-' ||
      !digits_at(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits_at(t, 11, 2, hour) ||
      t[13] != ':' || !digits_at(t, 14, 2, minute) || t[16] != ':' || !digits_at(t, 17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const int month_days = kDays[month - 1] + (month == 2 && sidecar_log_detail::leap(year) ? 1 : 0);
  // A leap second (60) reads as the last second of its minute.
  if (day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      // Digits past the ninth are read but dropped, so the fraction is cut off and not rounded.
      if (digits < 9) nanos = nanos * 10 + (t[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 and becomes 500000000.
    for (std::size_t d = digits; d < 9; ++d) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int oh = 0, om = 0;
    if (!digits_at(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits_at(t, at + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (t[at] == '-' ? -1 : 1) * (static_cast<std::int64_t>(oh) * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  if (second == 60) second = 59;
  const std::int64_t days = sidecar_log_detail::days_from_civil(year, static_cast<unsigned>(month),
                                                                static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 1970-01-02T01:00:00+01:00 gives 86400 + 3600 - 3600 =
  // 86400.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return LogInstant{seconds, static_cast<std::int32_t>(nanos)};
}

// The filter used for pruning, applied to a text. The kept lines are appended to what the string
// already holds; with a null pointer only the answer whether an older record exists is produced.
bool filter_log_text(std::string_view text, LogInstant cutoff, std::string* kept) {
  using namespace sidecar_log_detail;
  TextSource source(text);
  if (kept == nullptr) return filter_records<TextSource, StringSink>(source, nullptr, cutoff);
  StringSink sink(*kept);
  return filter_records(source, &sink, cutoff);
}

}  // namespace quenlor::app
