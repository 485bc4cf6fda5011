#include "ordano/rollout/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <variant>
#include <vector>

#include <date/tz.h>

#include "common/async/channel.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "ordano/common/unicode_text.h"
#include "ordano/model/client_identity.h"
#include "ordano/rollout/git_info.h"
#include "ordano/rollout/policy.h"
#include "ordano/rollout/rollout_error.h"
#include "ordano/rollout/writer_thread.h"

namespace ordano {

// The queue's commands (named, as the queue's coroutines are not local to
// this file).
namespace jsonl_detail {

using rollout_detail::Ack;

struct AddItems {
  std::vector<RolloutItem> items;
};
struct FlushCommand {
  Ack ack;
};
struct ShutdownCommand {
  Ack ack;
};
using RolloutCmd = std::variant<AddItems, FlushCommand, ShutdownCommand>;
using CommandChannel = quenlor::async::Channel<RolloutCmd>;

}  // namespace jsonl_detail

namespace {

using namespace jsonl_detail;
using rollout_detail::make_ack;
using rollout_detail::WriterThread;

std::int64_t unix_nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RolloutIoError::from_errno(errno);
    }
    if (n == 0) throw RolloutIoError(IoKind::WriteZero, "failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One line, stamped with the time it is written, handed to the system
// before the next command is taken. No line longer than the reader takes
// back is written: its longest texts are cut to fit, or, when that cannot
// make it fit, the item is left out; either is logged. An item that has no
// text at all (a path that is not UTF-8) is left out with a warning too:
// it is no failure of the file, and ending the writer for it would lose
// the rest of the session.
void write_rollout_item(int fd, const RolloutItem& item, std::size_t max_line_bytes) {
  RolloutLine line{recording_timestamp(unix_nanos(std::chrono::system_clock::now())), item};
  const std::string_view kind = RolloutItem::union_table.alternatives[item.value.index()];
  FittedRolloutLine fitted;
  try {
    fitted = fit_rollout_line(line, max_line_bytes);
  } catch (const std::exception& e) {
    quenlor::log::warn("rollout item not recorded: it has no text form", {{"item", kind}, {"error", e.what()}});
    return;
  }
  if (fitted.text.empty()) {
    quenlor::log::warn("rollout item not recorded: its line is over the size limit",
                       {{"item", kind}, {"bytes", fitted.full_bytes}, {"limit", max_line_bytes}});
    return;
  }
  if (fitted.cut_texts > 0) {
    quenlor::log::warn(
        "rollout item recorded with texts cut to fit the line size limit",
        {{"item", kind}, {"bytes", fitted.full_bytes}, {"limit", max_line_bytes}, {"cut_texts", fitted.cut_texts}});
  }
  write_all(fd, fitted.text);
}

boost::asio::awaitable<void> rollout_writer(quenlor::process::UniqueFd file, CommandChannel::Receiver rx,
                                            std::optional<SessionMeta> meta, std::filesystem::path cwd,
                                            std::size_t max_line_bytes) {
  if (meta) {
    SessionMetaLine line{std::move(*meta), collect_git_info(cwd)};
    write_rollout_item(file.get(), RolloutItem{std::move(line)}, max_line_bytes);
  }
  for (;;) {
    auto receiving = rx.recv();
    std::optional<RolloutCmd> command = co_await std::move(receiving);
    if (!command) break;
    if (auto* add = std::get_if<AddItems>(&*command)) {
      for (const RolloutItem& item : add->items) {
        if (is_recorded_item(item)) write_rollout_item(file.get(), item, max_line_bytes);
      }
    } else if (auto* flush = std::get_if<FlushCommand>(&*command)) {
      // A failed sync is never acknowledged: the writer ends with the error,
      // and the unsent acknowledgement tells the waiter the flush failed.
      if (::fdatasync(file.get()) != 0 && errno != EINVAL) throw RolloutIoError::from_errno(errno);
      flush->ack.send();
    } else if (auto* shutdown = std::get_if<ShutdownCommand>(&*command)) {
      // A session records its last items (its aborted turns) after its last
      // flush, then shuts down: they are synced first, and a failed sync
      // goes unacknowledged as a flush's does. The writer then goes on for
      // whatever copies of the recorder still send.
      if (::fdatasync(file.get()) != 0 && errno != EINVAL) throw RolloutIoError::from_errno(errno);
      shutdown->ack.send();
    }
  }
}

// A writer that died part way through a line (a full disk, a kill, a power
// cut) leaves it unended; the next line written would join it and be lost
// with it when read back. The line feed that ends it is synced before
// anything new is appended, so that only the broken line is ever skipped.
void end_last_line(int fd, off_t size) {
  char last = '\n';
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RolloutIoError::from_errno(errno);
    break;
  }
  if (last == '\n') return;
  write_all(fd, "\n");
  if (::fdatasync(fd) != 0 && errno != EINVAL) throw RolloutIoError::from_errno(errno);
}

void log_writer_end(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    quenlor::log::warn("rollout writer failed", {{"error", e.what()}});
  } catch (...) {
    quenlor::log::warn("rollout writer failed", {{"error", "unknown failure"}});
  }
}

// The local zone as the C library sees it: TZ when it names a zone of the
// database, else the system's.
const date::time_zone* local_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
    }
  }
  return date::current_zone();
}

std::string two_digits(unsigned value) {
  char text[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10), 0};
  return text;
}

}  // namespace

struct RolloutRecorder::Inner {
  std::filesystem::path path;
  CommandChannel::Sender tx;
  std::unique_ptr<WriterThread> writer;

  ~Inner() {
    // The writer sees the end of the queue once this last sender is gone,
    // writes what is still queued and ends.
    tx = CommandChannel::Sender();
    writer.reset();
  }
};

SessionMeta build_session_meta(const Config& config, const RolloutCreateParams& params, std::string timestamp) {
  SessionMeta meta;
  meta.id = params.conversation_id;
  meta.timestamp = std::move(timestamp);
  // A path has a recorded form only as UTF-8, and a session without its
  // metadata cannot be resumed: a folder named otherwise is recorded with
  // U+FFFD for its stray bytes (the git details still come from the folder
  // itself).
  const std::string& cwd = config.cwd.native();
  meta.cwd = quenlor::codec::is_valid_utf8(cwd) ? config.cwd : std::filesystem::path(quenlor::codec::lossy_utf8(cwd));
  meta.originator = originator().value;
  meta.cli_version = std::string(kAgentCoreVersion);
  meta.instructions = params.instructions;
  meta.source = params.source;
  meta.model_provider = config.model_provider_id;
  return meta;
}

LogFile create_log_file(const Config& config, const ConversationId& conversation_id,
                        std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  date::local_seconds local;
  try {
    const date::time_zone* zone = local_zone();
    const auto offset = zone->get_info(seconds).offset;
    if (offset < -std::chrono::seconds(25 * 3600 + 59 * 60 + 59) || offset > std::chrono::seconds(25 * 3600 + 59 * 60 + 59)) {
      throw std::runtime_error("the local offset is out of range");
    }
    local = date::local_seconds{seconds.time_since_epoch() + offset};
  } catch (const std::exception& e) {
    throw RolloutIoError::other(std::string("failed to get local time: ") + e.what());
  }
  const auto day = std::chrono::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> time{local - day};
  const int year = static_cast<int>(ymd.year());
  const unsigned month = static_cast<unsigned>(ymd.month());
  const unsigned mday = static_cast<unsigned>(ymd.day());

  const std::filesystem::path dir =
      config.ordano_home / "sessions" / std::to_string(year) / two_digits(month) / two_digits(mday);
  // The folders whose entries change: the parent of every folder made here,
  // and the day's (the new file, below). Until those reach the disk, a
  // session flushed to the last line can still vanish whole in a power cut.
  create_private_directories_durably(dir);

  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d-%02d-%02d", year, month, mday,
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  const std::filesystem::path path =
      dir / ("rollout-" + std::string(stamp) + "-" + conversation_id.to_string() + ".jsonl");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw RolloutIoError::from_errno(errno);
  quenlor::process::UniqueFd file(fd);
  if (::fchmod(fd, 0600) != 0) throw RolloutIoError::from_errno(errno);
  if (const int error = quenlor::files::flush_folder(dir); error != 0) throw RolloutIoError::from_errno(error);
  return LogFile{std::move(file), path, conversation_id, now};
}

namespace {

std::shared_ptr<RolloutRecorder::Inner> start_writer(quenlor::process::UniqueFd file, std::filesystem::path path,
                                                     std::optional<SessionMeta> meta, std::filesystem::path cwd,
                                                     std::size_t max_line_bytes) {
  auto [tx, rx] = quenlor::async::make_channel<RolloutCmd>(kRolloutQueueCapacity);
  auto inner = std::make_shared<RolloutRecorder::Inner>();
  inner->path = std::move(path);
  inner->tx = std::move(tx);
  inner->writer = std::make_unique<WriterThread>(
      rollout_writer(std::move(file), std::move(rx), std::move(meta), std::move(cwd), max_line_bytes), log_writer_end);
  return inner;
}

}  // namespace

RolloutRecorder RolloutRecorder::create(const Config& config, const RolloutCreateParams& params,
                                        std::size_t max_line_bytes) {
  LogFile log = create_log_file(config, params.conversation_id);
  SessionMeta meta = build_session_meta(config, params, recording_timestamp(unix_nanos(log.created)));
  return RolloutRecorder(
      start_writer(std::move(log.file), std::move(log.path), std::move(meta), config.cwd, max_line_bytes));
}

RolloutRecorder RolloutRecorder::resume(const Config& config, const std::filesystem::path& path,
                                        std::size_t max_line_bytes) {
  // Read as well as appended to: the last byte tells whether the file ends
  // its last line.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) throw RolloutIoError::from_errno(errno);
  quenlor::process::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw RolloutIoError::from_errno(errno);
  if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    throw RolloutIoError::from_errno(errno);
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) end_last_line(fd, st.st_size);
  return RolloutRecorder(start_writer(std::move(file), path, std::nullopt, config.cwd, max_line_bytes));
}

boost::asio::awaitable<void> RolloutRecorder::record_items(std::vector<RolloutItem> items) const {
  const auto inner = inner_;
  std::vector<RolloutItem> kept;
  kept.reserve(items.size());
  for (RolloutItem& item : items) {
    if (is_recorded_item(item)) kept.push_back(std::move(item));
  }
  if (kept.empty()) co_return;
  auto sending = inner->tx.send(RolloutCmd{AddItems{std::move(kept)}});
  const bool sent = co_await std::move(sending);
  if (!sent) throw RolloutIoError::other("failed to queue rollout items: channel closed");
}

boost::asio::awaitable<void> RolloutRecorder::flush() const {
  const auto inner = inner_;
  auto [slot, ack] = make_ack();
  auto sending = inner->tx.send(RolloutCmd{FlushCommand{std::move(ack)}});
  const bool sent = co_await std::move(sending);
  if (!sent) throw RolloutIoError::other("failed to queue rollout flush: channel closed");
  auto waiting = slot->get();
  const bool done = co_await std::move(waiting);
  if (!done) throw RolloutIoError::other("failed waiting for rollout flush: channel closed");
}

boost::asio::awaitable<void> RolloutRecorder::shutdown() const {
  const auto inner = inner_;
  auto [slot, ack] = make_ack();
  auto sending = inner->tx.send(RolloutCmd{ShutdownCommand{std::move(ack)}});
  const bool sent = co_await std::move(sending);
  if (!sent) {
    const std::string text = "failed to send rollout shutdown command: channel closed";
    quenlor::log::warn(text, {{"error", "channel closed"}});
    throw RolloutIoError::other(text);
  }
  auto waiting = slot->get();
  const bool done = co_await std::move(waiting);
  if (!done) throw RolloutIoError::other("failed waiting for rollout shutdown: channel closed");
}

const std::filesystem::path& RolloutRecorder::get_rollout_path() const { return inner_->path; }

InitialHistory::FromRecording RolloutRecorder::read_rollout_text(std::string_view text,
                                                                 const std::filesystem::path& path) {
  if (trim_unicode_white_space(text).empty()) throw RolloutIoError::other("empty session file");
  std::vector<RolloutItem> items;
  std::optional<ConversationId> conversation_id;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_unicode_white_space(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    quenlor::codec::Content tree;
    try {
      tree = parse_rollout_line_json(line);
    } catch (const std::exception& e) {
      quenlor::log::warn("failed to parse line as JSON: \"" + quenlor::codec::lossy_utf8(line.substr(0, 256)) +
                         "\", error: " + e.what());
      continue;
    }
    RolloutLine parsed;
    try {
      parsed = read_rollout_line_tree(std::move(tree));
    } catch (const std::exception& e) {
      quenlor::log::warn("failed to parse rollout line: " + quenlor::codec::lossy_utf8(line.substr(0, 256)) +
                         ", error: " + e.what());
      continue;
    }
    if (!conversation_id) {
      if (const auto* meta = std::get_if<SessionMetaLine>(&parsed.item.value)) conversation_id = meta->meta.id;
    }
    items.push_back(std::move(parsed.item));
    if (end == text.size()) break;
  }
  quenlor::log::info("Resumed rollout with " + std::to_string(items.size()) + " items, conversation ID: " +
                     (conversation_id ? "Some(" + conversation_id->to_string() + ")" : std::string("None")));
  if (!conversation_id) throw RolloutIoError::other("failed to parse conversation ID from rollout file");
  quenlor::log::info("Resumed rollout successfully from \"" + display_path(path) + "\"");
  return InitialHistory::FromRecording{*conversation_id, std::move(items), path};
}

InitialHistory::FromRecording RolloutRecorder::get_rollout_history(const std::filesystem::path& path) {
  quenlor::log::info("Resuming rollout from \"" + display_path(path) + "\"");
  // Non-blocking, and only a regular file is read: the path comes from the
  // user, and a pipe without a writer would hang the open or the read, a
  // device such as /dev/zero would be read until memory runs out.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw RolloutIoError::from_errno(errno);
  quenlor::process::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw RolloutIoError::from_errno(errno);
  if (S_ISDIR(st.st_mode)) throw RolloutIoError::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw RolloutIoError::other("not a regular file");
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RolloutIoError::from_errno(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Not checked as UTF-8 whole: a writer killed part way through a line may
  // have cut it inside a character, and that line alone is lost (the JSON
  // reader refuses it like any broken line) rather than the whole session.
  return read_rollout_text(text, path);
}

}  // namespace ordano
