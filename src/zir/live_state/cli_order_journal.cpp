#include "zir/live_state/cli_order_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/file_io.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_state/run_state_store.h"
#include "zir/market/utc_time.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;

// The journal's bytes are read whole; a journal of this size is far beyond
// any developer's use and is refused rather than read.
constexpr off_t kMaxJournalBytes = off_t{256} << 20;

[[noreturn]] void journal_fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

[[noreturn]] void journal_write_failed(const std::filesystem::path& path, int code) {
  journal_fail("order journal " + path.string() + " cannot be written: " + quenlor::files::error_text(code));
}

// Whether `value` is a journal object: an "event" and an "entry", both text.
bool is_journal_object(const JsonValue& value) {
  return value.is_object() && value.contains("event") && value["event"].is_string() && value.contains("entry") &&
         value["entry"].is_string();
}

UtcDateTime journal_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The open journal: created 0600 when absent (its folder synced so the new
// name survives a crash), never through a link, only a regular file.
class JournalFile {
 public:
  explicit JournalFile(const std::filesystem::path& path) : path_(path) {
    try {
      open_checked(path);
    } catch (...) {
      if (fd_ >= 0) ::close(fd_);
      throw;
    }
  }
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The complete lines the file held when opened.
  const std::string& text() const noexcept { return text_; }

  // One line, durable before this returns.
  void append(const JsonValue& value) const {
    std::string line;
    quenlor::codec::write_json_text(line, value);
    line.push_back('\n');
    if (!write_live_state_bytes(fd_, line) || ::fsync(fd_) != 0) journal_write_failed(path_, errno);
  }

 private:
  void open_checked(const std::filesystem::path& path) {
    create_live_state_folder(path);
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
      fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      // The new name must be durable before any line goes in; when its
      // folder cannot be synced the empty file goes again, so that the next
      // call makes it afresh and syncs it rather than finding it in place.
      if (fd_ >= 0) {
        if (const int code = sync_live_state_folder(path.parent_path()); code != 0) {
          ::unlink(path.c_str());
          journal_write_failed(path, code);
        }
      }
    }
    if (fd_ < 0) journal_write_failed(path, errno);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) journal_write_failed(path, errno);
    if (!S_ISREG(info.st_mode)) journal_fail("order journal " + path.string() + " cannot be written: not a regular file");
    if (info.st_size > kMaxJournalBytes) journal_fail("order journal " + path.string() + " cannot be written: file too large");
    size_ = info.st_size;
    text_ = read_all();
    // A last line without its newline is either a part of a line, what a
    // crash during an append leaves, which goes; or a whole line that only
    // lacks its end (a reconciliation added by hand, say), which is ended
    // and kept. Either way the next line stands on its own.
    if (!text_.empty() && text_.back() != '\n') {
      const std::size_t keep = text_.rfind('\n') == std::string::npos ? 0 : text_.rfind('\n') + 1;
      if (is_journal_object(JsonValue::parse(std::string_view(text_).substr(keep), nullptr, false))) {
        if (!write_live_state_bytes(fd_, "\n") || ::fsync(fd_) != 0) journal_write_failed(path, errno);
        text_.push_back('\n');
      } else {
        if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0 || ::fsync(fd_) != 0) journal_write_failed(path, errno);
        text_.resize(keep);
      }
    }
  }
  std::string read_all() const {
    std::string text(static_cast<std::size_t>(size_), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::pread(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) journal_fail("order journal " + path_.string() + " is unreadable: " + quenlor::files::error_text(errno));
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
  }

  const std::filesystem::path& path_;
  int fd_ = -1;
  off_t size_ = 0;
  std::string text_;
};

struct EntryState {
  std::string event;
  std::optional<std::string> client_order_id;
  std::vector<std::string> tags;
};

// The last event of every entry, from the complete lines of `text`.
std::map<std::string, EntryState> entry_states(const std::filesystem::path& path, const std::string& text) {
  std::map<std::string, EntryState> states;
  std::size_t start = 0;
  std::size_t number = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    ++number;
    const std::string_view line(text.data() + start, end - start);
    if (line.empty()) continue;
    const JsonValue value = JsonValue::parse(line, nullptr, false);
    if (!is_journal_object(value)) {
      journal_fail("order journal " + path.string() + " is unreadable: line " + std::to_string(number) +
           " is not a journal entry");
    }
    EntryState& state = states[value["entry"].get<std::string>()];
    state.event = value["event"].get<std::string>();
    if (state.event != "pending") continue;
    if (value.contains("client_order_id") && value["client_order_id"].is_string()) {
      state.client_order_id = value["client_order_id"].get<std::string>();
    }
    if (value.contains("tags") && value["tags"].is_array()) {
      for (const JsonValue& tag : value["tags"]) {
        if (tag.is_string()) state.tags.push_back(tag.get<std::string>());
      }
    }
  }
  return states;
}

struct Unresolved {
  std::string entry;
  const EntryState* state;
  std::string shared;  // what the request shares with it
};

// The first unresolved entry that shares a tag or the client order id with
// the request.
std::optional<Unresolved> find_unresolved(const std::map<std::string, EntryState>& states,
                                          const CliOrderPending& pending) {
  const std::optional<std::string> client_order_id =
      pending.client_order_id ? std::optional<std::string>(live_state_stored_text(*pending.client_order_id))
                              : std::nullopt;
  std::vector<std::string> tags;
  tags.reserve(pending.tags.size());
  for (const std::string& tag : pending.tags) tags.push_back(live_state_stored_text(tag));
  for (const auto& [entry, state] : states) {
    if (state.event != "pending" && state.event != "unknown") continue;
    std::optional<std::string> shared;
    if (client_order_id && state.client_order_id == client_order_id) {
      shared = "client order id " + *client_order_id;
    }
    for (const std::string& tag : tags) {
      if (shared) break;
      for (const std::string& held : state.tags) {
        if (held == tag) shared = "order tag " + tag;
      }
    }
    if (shared) return Unresolved{entry, &state, std::move(*shared)};
  }
  return std::nullopt;
}

void refuse_unresolved(const std::filesystem::path& path, const std::map<std::string, EntryState>& states,
                       const CliOrderPending& pending) {
  const std::optional<Unresolved> held = find_unresolved(states, pending);
  if (!held) return;
  const EntryState& state = *held->state;
  const std::string tag = state.tags.empty() ? std::string("its client order id") : state.tags.front();
  journal_fail("order refused: " + held->shared + " has an unresolved (" + state.event + ") entry " + held->entry +
               " in " + path.string() + "; reconcile against the broker's orders searched by tag " + tag +
               " before sending it again");
}

void append_pending(const JournalFile& file, const std::string& entry, const CliOrderPending& pending) {
  JsonValue tags = JsonValue::array();
  for (const std::string& tag : pending.tags) tags.push_back(tag);
  file.append({{"event", "pending"},
               {"entry", entry},
               {"at", format_rfc3339_utc(journal_now())},
               {"command", pending.command},
               {"request", pending.request},
               {"client_order_id", pending.client_order_id ? JsonValue(*pending.client_order_id) : JsonValue(nullptr)},
               {"tags", std::move(tags)}});
}

std::string new_entry_id() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(journal_now().time_since_epoch().count()) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

std::filesystem::path CliOrderJournal::default_path() { return live_state_runtime_dir() / "zir-cli-orders.jsonl"; }

std::string CliOrderJournal::record_pending(const CliOrderPending& pending) const {
  const LiveStateFileGuard guard = live_state_file_guard(path_);
  const JournalFile file(path_);
  if (pending.refuse_unresolved) refuse_unresolved(path_, entry_states(path_, file.text()), pending);
  const std::string entry = new_entry_id();
  append_pending(file, entry, pending);
  return entry;
}

std::optional<std::string> CliOrderJournal::record_pending_unless_unresolved(const CliOrderPending& pending) const {
  const LiveStateFileGuard guard = live_state_file_guard(path_);
  const JournalFile file(path_);
  if (find_unresolved(entry_states(path_, file.text()), pending)) return std::nullopt;
  const std::string entry = new_entry_id();
  append_pending(file, entry, pending);
  return entry;
}

void CliOrderJournal::append_outcome(JsonValue line) const {
  const LiveStateFileGuard guard = live_state_file_guard(path_);
  const JournalFile file(path_);
  file.append(line);
}

void CliOrderJournal::record_accepted(const std::string& entry, const std::vector<std::string>& order_ids) const {
  append_outcome({{"event", "accepted"}, {"entry", entry}, {"at", format_rfc3339_utc(journal_now())}, {"order_ids", order_ids}});
}

void CliOrderJournal::record_rejected(const std::string& entry, const std::string& reason) const {
  append_outcome({{"event", "rejected"}, {"entry", entry}, {"at", format_rfc3339_utc(journal_now())}, {"reason", reason}});
}

void CliOrderJournal::record_unknown(const std::string& entry, const std::string& reason) const {
  append_outcome({{"event", "unknown"}, {"entry", entry}, {"at", format_rfc3339_utc(journal_now())}, {"reason", reason}});
}

}  // namespace zir
