/*
 * Keeps run records in a JSON file with a journal beside it. Operations on records go through
 * with_runs, which takes the file guard (a process mutex, then a flock on a lock file), works on
 * the runs held in memory and drops them if the work throws. Lifecycle changes edit a run and
 * rewrite the whole file; frontiers and checkpoints edit it, append what changed to the journal,
 * notify the fill observer and then prune finished runs. read_all_unlocked and write_all take no
 * guard themselves, so the caller must hold it. A run claim is a separate lock on one byte per run
 * id.
 */
#include "zir/live_state/run_state_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/crash/crash_point.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/corporate_action.h"
#include "zir/live_state/finite_check.h"
#include "zir/live_state/record_delta.h"
#include "zir/live_state/runs_journal.h"

namespace zir {
namespace {

using live_state_detail::FiniteScope;

[[noreturn]] void fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

std::string system_text(int code) { return quenlor::files::error_text(code); }

// The process-wide lock of the file guard; it guards no data of its own.
std::mutex& live_state_file_lock() {
  // One mutex serves every path, so guards on two different files also wait for each other within
  // this process.
  static std::mutex lock;
  return lock;
}

// Whether this thread holds the guard (it is not re-entrant).
thread_local bool holds_guard = false;

// LAST_RUNTIME_CHECKPOINT_WRITE: file path -> instant of the last throttled write.
struct ThrottleTable {
  // Guards last_write. Checkpoint writes take it while they hold the file guard, and nothing else
  // is locked under it, so the order stays guard first, table second.
  std::mutex lock;
  // Shared by all stores of the process and keyed by the path as spelled. Two stores on the same
  // path compare their instants with each other, so their monotonic clocks need a common origin.
  std::map<std::string, MonotonicClock::Instant> last_write;
};

ThrottleTable& throttle_table() {
  static ThrottleTable table;
  return table;
}

// LIVE_FILL_OBSERVER: written at most once.
struct ObserverCell {
  std::once_flag once;
  LiveFillObserver observer;
  // Set with release order once the observer is stored and read with acquire order before it is
  // called: a thread that sees true also sees the finished observer, so the call needs no lock.
  std::atomic<bool> installed{false};
};

ObserverCell& observer_cell() {
  static ObserverCell cell;
  return cell;
}

// Runs on the thread that holds the file guard, after the journal append. An observer that calls a
// guarded store operation gets the "already locked by this thread" error, and anything it throws
// passes through with_runs, which drops the runs held, although the record is already appended.
void notify_fill_observer(const LiveRunState& run, const std::vector<LiveFillRecord>& fills) {
  if (fills.empty()) return;
  ObserverCell& cell = observer_cell();
  if (!cell.installed.load(std::memory_order_acquire)) return;
  cell.observer(LiveFillsRecorded{run.run_id, fills, run.trades, run.capital_currency, run.execution_mode});
}


// Keeps the last `keep` elements.
template <class T>
bool keep_newest(std::vector<T>& list, std::size_t keep) {
  if (list.size() <= keep) return false;
  list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(keep));
  return true;
}

// The change of one run as a journal record: each changed field, whole or
// as what changed in it (record_delta.h).
class RunChange {
 public:
  // The id must be the run's key in the map (its stored text), because the journal record names
  // the run by it. Call the methods after the run has been edited and at most once per field: they
  // read the value at that moment, and a second call would put the same key into the record twice.
  explicit RunChange(std::string run_id) : run_id_(std::move(run_id)) {}

  // The field's new value, whole.
  template <class M>
  void whole(const LiveRunState& run, M LiveRunState::*member) {
    const std::string_view key = run_key(member);
    std::string text;
    quenlor::codec::JsonTextWriter w(text);
    live_state_detail::DeltaWriter delta(w);
    delta.whole(run.*member, path(key));
    lossy_ = lossy_ || delta.lossy();
    add(key, text);
  }

  // A list that lost `dropped` elements at its front and gained its last
  // `added`: those alone.
  template <class T>
  void tail(const LiveRunState& run, std::vector<T> LiveRunState::*member, std::size_t dropped, std::size_t added) {
    const std::vector<T>& now = run.*member;
    // Happens when the size limit cut into the new elements themselves: with 3 added and a limit
    // of 2, only 2 are left. The unsigned subtraction below would wrap, so the list is written
    // whole.
    if (added > now.size()) {
      whole(run, member);
      return;
    }
    if (dropped == 0 && added == 0) return;
    const std::string_view key = run_key(member);
    std::string text;
    quenlor::codec::JsonTextWriter w(text);
    live_state_detail::DeltaWriter delta(w);
    w.begin_object();
    // A list of 5 that gains 2 and loses its oldest has 6 elements: drop is 1, at is 6 - 2 = 4,
    // and put holds the elements at 4 and 5. The position counts in the list as it stands after
    // the drop.
    w.key("drop");
    w.uint64(dropped);
    w.key("at");
    w.uint64(now.size() - added);
    w.key("cut");
    w.uint64(0);
    w.key("put");
    w.begin_array();
    for (std::size_t i = now.size() - added; i < now.size(); ++i) {
      delta.value_of(now[i], path(key) + "[" + std::to_string(i) + "]");
    }
    w.end_array();
    w.end_object();
    lossy_ = lossy_ || delta.lossy();
    add(key, text);
  }

  // Identity keys added to the set of applied corporate actions.
  void added_actions(const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    std::string text;
    quenlor::codec::JsonTextWriter w(text);
    w.begin_object();
    w.key("add");
    w.begin_array();
    for (const std::string& key : keys) w.string(key);
    w.end_array();
    w.end_object();
    add(run_key(&LiveRunState::applied_corporate_actions), text);
  }

  // The checkpoint as what changed in it since `old`.
  void runtime(const std::optional<LiveExecutionRuntimeState>& old, const LiveExecutionRuntimeState& now) {
    const std::string_view key = run_key(&LiveRunState::execution_runtime);
    std::string text;
    quenlor::codec::JsonTextWriter w(text);
    live_state_detail::DeltaWriter delta(w);
    if (old) {
      delta.change(*old, now, path(key));
      // Has to match, character for character, the text the delta writer gives for a change
      // without fields. If that form were altered, unchanged checkpoints would be recorded instead
      // of left out.
      if (text == "{\"~\":{}}") return;  // nothing changed
    } else {
      delta.whole(now, path(key));
    }
    lossy_ = lossy_ || delta.lossy();
    add(key, text);
  }

  // Whether a value written reads back otherwise than the run holds it (an
  // optional number that is not finite, stored as absent).
  bool lossy() const noexcept { return lossy_; }

  // Joins the parts in the order they were added, for instance
  // {"run":"r1","change":{"~":{"status":"Running","updated_at":...}}}.
  std::string record() const {
    std::string text = "{\"run\":";
    quenlor::codec::write_json_text(text, run_id_);
    text += ",\"change\":{\"~\":{";
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (i > 0) text += ',';
      text += parts_[i];
    }
    text += "}}}";
    return text;
  }

 private:
  template <class M>
  static std::string_view run_key(M LiveRunState::*member) {
    // Looks the member up in the field table of LiveRunState. Member pointers of different types
    // cannot be compared, so the type check first picks the fields of type M, and the equality
    // then tells, say, started_at from updated_at. A member without a table entry would give an
    // empty key.
    std::string_view key;
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field.member)>, M LiveRunState::*>) {
                  if (field.member == member) key = field.key;
                }
              }(),
              ...);
        },
        quenlor::codec::record_fields_of<LiveRunState>());
    return key;
  }

  std::string path(std::string_view key) const { return run_id_ + "." + std::string(key); }

  void add(std::string_view key, const std::string& change) {
    std::string part;
    quenlor::codec::write_json_text(part, std::string(key));
    part += ':';
    part += change;
    parts_.push_back(std::move(part));
  }

  std::string run_id_;
  std::vector<std::string> parts_;
  bool lossy_ = false;
};

// {"run":ID,"put":RECORD}; `lossy` set when the record reads back otherwise.
std::string put_record(const std::string& run_id, const LiveRunState& run, bool* lossy = nullptr) {
  std::string text;
  quenlor::codec::JsonTextWriter w(text);
  w.begin_object();
  w.key("run");
  w.string(run_id);
  w.key("put");
  live_state_detail::DeltaWriter delta(w);
  delta.value_of(run, run_id);
  w.end_object();
  if (lossy != nullptr) *lossy = delta.lossy();
  return text;
}

std::string erase_record(const std::string& run_id) {
  std::string text = "{\"run\":";
  quenlor::codec::write_json_text(text, run_id);
  return text + ",\"erase\":true}";
}

// Drops the oldest elements past `keep`; how many went.
template <class T>
std::size_t drop_oldest(std::vector<T>& list, std::size_t keep) {
  // The count returned is what RunChange::tail needs as `dropped`: 12 elements with a limit of 10
  // lose the first 2 and give 2.
  if (list.size() <= keep) return 0;
  const std::size_t dropped = list.size() - keep;
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped;
}

// The frame of every operation: the guard, the runs as the files hold
// them, the work; after a failure the runs held are dropped, so that the
// next operation reads the files afresh.
template <class F>
auto with_runs(const std::filesystem::path& path, F&& work) {
  // Declared outside the try block, so that it is still held while the catch block drops the runs.
  // The work gets a reference to shared data that is protected only by this guard, so it has to
  // return copies and no references into the map.
  const LiveStateFileGuard guard = live_state_file_guard(path);
  live_state_detail::CachedRuns& cached = live_state_detail::cached_runs(path);
  try {
    return work(cached);
  } catch (...) {
    // The work edits the held runs before it writes them. If the write throws, they contain
    // changes the files may not have, and a later operation would build on them.
    live_state_detail::forget_cached_runs(path);
    throw;
  }
}

// After a journal append: the finished runs a write would prune go, from
// the runs held and by records of their own.
void prune_after_append(live_state_detail::CachedRuns& cached, const std::filesystem::path& path) {
  const PrunePlan plan = plan_prune(cached.runs);
  if (plan.empty()) return;
  std::vector<std::string> records;
  for (const std::string& id : plan.dropped) {
    // Edited in memory first and recorded after the loops. If that append throws, with_runs drops
    // the held runs, so memory and files do not drift apart.
    cached.runs.erase(id);
    records.push_back(erase_record(id));
  }
  for (const std::string& id : plan.trimmed) {
    // The lookup cannot miss, because plan_prune takes dropped runs off the list before it picks
    // the ones to trim.
    LiveRunState& run = cached.runs.at(id);
    drop_oldest(run.audit, kMaxTerminalRunAudit);
    drop_oldest(run.trades, kMaxTerminalRunTrades);
    records.push_back(put_record(id, run));
  }
  live_state_detail::append_journal(cached, path, records);
}

// Restates the earlier fills of the action's ticker for a split; whether
// the action was new (its key is then added to `applied`), and whether a
// fill changed.
struct RestatedFills {
  // Set without `changed` when the action is new but no earlier fill has its ticker. The key must
  // be journaled even then, or the action would count as new again after a reload.
  bool applied = false;
  bool changed = false;
};

RestatedFills apply_corporate_action(LiveRunState& run, const CorporateAction& action) {
  RestatedFills out;
  // An unusable action leaves no key behind, so a usable one with the same key can still be
  // applied later.
  if (!action.is_usable()) return out;
  // The insert doubles as the test for a repeat. Without it, an action reported at two frontiers
  // would be multiplied into the fills twice.
  if (!run.applied_corporate_actions.insert(action.identity_key()).second) return out;
  out.applied = true;
  for (LiveFillRecord& trade : run.trades) {
    if (!(trade.ticker == action.ticker)) continue;
    if (trade.time) {
      const std::optional<UtcDateTime> at = parse_rfc3339(*trade.time);
      // A fill at or after the effective moment is already in the new units. One with no time, or
      // with a time that does not parse, is taken as earlier and restated.
      if (at && *at >= action.effective_at) continue;
    }
    // The quantity and price as traded stay untouched, and only the display values move. With
    // factor 2, 100 at 50 shows as 200 at 25, still worth 5000. A later action starts from the
    // display values, so a factor of 3 then gives 600 and not 300.
    trade.display_qty = trade.display_qty.value_or(trade.qty) * action.factor;
    trade.display_price = trade.display_price.value_or(trade.price) / action.factor;
    out.changed = true;
  }
  return out;
}

// A trade that holds no commission yet never matches, so the first one it is given counts as a
// change.
bool same_commission(const std::optional<BrokerCommission>& held, const BrokerCommission& given) {
  return held && held->amount == given.amount && held->currency == given.currency;
}

// Gives each trade the commission the checkpoint's accounting holds for
// its execution; whether one changed.
bool refresh_commissions(std::vector<LiveFillRecord>& trades, const LiveExecutionRuntimeState& checkpoint) {
  const std::map<std::string, BrokerCommission> commissions = checkpoint.accounting.commissions();
  bool changed = false;
  if (commissions.empty()) return changed;
  for (LiveFillRecord& trade : trades) {
    if (!trade.execution_id) continue;
    const auto known = commissions.find(*trade.execution_id);
    // Equal commissions are passed over so that the result means real news. checkpoint_run uses it
    // to decide whether a throttled checkpoint must be written and whether the trades go out
    // whole.
    if (known == commissions.end() || same_commission(trade.commission, known->second)) continue;
    trade.commission = known->second;
    changed = true;
  }
  return changed;
}

// Decides whether a start goes on from the stored checkpoint. Allocated capital and reconciliation
// policy are not compared, because record_start_or_resume overwrites them on resume; a difference
// in the settings checked here rules the checkpoint out.
bool resumable(const LiveRunState& stored, const LiveExecutionConfig& config) {
  if (!stored.execution_runtime) return false;
  // A halted run still winding down (a close awaiting confirmation, orders
  // still working) goes on from its checkpoint: a fresh record would forget
  // every close it sent and every position it holds.
  if (is_terminal_run_status(stored.status) &&
      !(stored.status == LiveRunStatus::Halted && stored.holds_live_exposure())) {
    return false;
  }
  if (stored.execution_mode != config.execution_mode || stored.allow_live != config.allow_live ||
      stored.honor_script_trade_timing != config.honor_script_trade_timing ||
      stored.allow_estimated_same_day_moc != config.allow_estimated_same_day_moc ||
      stored.auction_realization != config.auction_realization) {
    return false;
  }
  // The currency has to agree exactly, so an absent one against a present one is a mismatch. The
  // next two checks are looser: a record without a bar size accepts any, and the account passes
  // when either side has none.
  if (stored.capital_currency != config.capital_currency) return false;
  if (stored.bar_size && !(*stored.bar_size == config.bar_size)) return false;
  return !stored.account || !config.account || *stored.account == *config.account;
}

}  // namespace

// --- the shared file helpers ---------------------------------------------------

bool write_live_state_bytes(int fd, std::string_view bytes) {
  // A write may take only part of the bytes: if 4 of 10 go out, the next round sends the other 6.
  // An interrupted call is repeated, while a result of 0 counts as failure so that the loop cannot
  // spin. On false, some bytes may already be in the file.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Syncs a folder, so that the entries made in it survive a crash (the shared
// helper counts a file system that cannot flush folders as done).
int sync_live_state_folder(const std::filesystem::path& folder) { return quenlor::files::flush_folder(folder); }

// Creates the file's folder and its missing ancestors; each one made is
// synced into its parent, or the first commit could vanish with its folder.
// When a sync fails, the folders made go again (they are still empty; one
// another process filled meanwhile stays): left in place, the next call
// would find them and sync nothing. A failure is `failure` and the reason.
void create_live_state_folder(const std::filesystem::path& file, const std::string& failure) {
  const std::filesystem::path dir = file.parent_path();
  // A bare file name has no folder part, so there is nothing to create.
  if (dir.empty()) return;
  std::vector<std::filesystem::path> missing;  // deepest first
  std::error_code error;
  for (std::filesystem::path at = dir; !at.empty() && !std::filesystem::exists(at, error); at = at.parent_path()) {
    missing.push_back(at);
    // The parent of the root is the root itself, so without this break the walk upwards might not
    // end.
    if (at == at.parent_path()) break;
  }
  std::filesystem::create_directories(dir, error);
  if (error) fail(failure + error.message());
  // If only /a exists and the file goes into /a/b/c, the list holds /a/b/c and /a/b, and the
  // folders synced are /a/b and /a, the ones that received a new entry.
  for (const std::filesystem::path& made : missing) {
    if (const int code = sync_live_state_folder(made.parent_path()); code != 0) {
      // The list runs from the deepest folder up, so each parent is already empty when its turn
      // comes. rmdir refuses a folder that has entries, which is what spares one filled meanwhile.
      for (const std::filesystem::path& undone : missing) ::rmdir(undone.c_str());
      fail(failure + system_text(code));
    }
  }
}

void create_live_state_folder(const std::filesystem::path& file) {
  create_live_state_folder(file, "create live run state dir failed: ");
}

std::filesystem::path live_state_runtime_dir() {
  std::filesystem::path base;
  if (std::optional<std::filesystem::path> home = quenlor::files::home_directory()) {
    base = *home;
  } else {
    std::error_code error;
    base = std::filesystem::current_path(error);
    if (error || base.empty()) base = ".";
  }
  return base / ".quenlor" / "runtime";
}

// --- the guard ---------------------------------------------------------------

std::string live_state_stored_text(std::string_view text) {
  // Valid text is its own stored form. Other bytes take a round trip through the JSON writer and
  // reader, which yields the key as it will read back from the file; a lookup with the raw bytes
  // would miss the run after a reload.
  if (quenlor::codec::is_valid_utf8(text)) return std::string(text);
  std::string json;
  quenlor::codec::write_json_text(json, std::string(text));
  return quenlor::codec::read_json_text<std::string>(json);
}

// The lock needs a file of its own: flock holds the opened file and not its name, so a lock on a
// file that is replaced by rename would stay with the old one.
std::filesystem::path live_state_lock_path(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

std::filesystem::path live_state_temp_path(const std::filesystem::path& file) {
  // Named after the whole file name: "runs" and "runs.json" are two runs
  // files under two locks, so their writers may run at once and must never
  // share a temporary (one would rename the other's text into place). A
  // runs file named *.tmp is thereby never its own temporary either.
  std::filesystem::path temp = file;
  temp += ".tmp";
  return temp;
}

LiveRunClaim LiveRunClaim::take(const std::filesystem::path& runs_file, std::string_view run_id) {
  std::optional<LiveRunClaim> claim = try_take(runs_file, run_id);
  if (!claim) fail("live run " + std::string(run_id) + " is in use by another process");
  return std::move(*claim);
}

// All runs of one runs file share this lock file, and each claim locks a single byte in it. The
// lock belongs to the open file description, so a second claim on the same run fails even within
// this process. The call does not wait: nullopt means the run is taken, and other failures throw.
std::optional<LiveRunClaim> LiveRunClaim::try_take(const std::filesystem::path& runs_file, std::string_view run_id) {
  std::filesystem::path lock_path = runs_file;
  lock_path += ".runs.lock";
  create_live_state_folder(lock_path,
                           "create live run state lock dir failed for " + lock_path.parent_path().string() + ": ");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("open live run claim failed for " + lock_path.string() + ": " + system_text(errno));
  // The run's byte: where its id's FNV-1a hash points, below 2^62.
  std::uint64_t hash = 14695981039346656037ull;
  // Hashes the stored text, so that the raw id and its stored form lead to the same byte.
  for (const char c : live_state_stored_text(run_id)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  // Zeroed as a whole because open-file-description locks require l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // The mask keeps the offset positive in a signed 64-bit off_t. The byte may lie far beyond the
  // end of the file, which locks allow, so the file need not grow. Two ids that landed on the same
  // byte would exclude each other; a collision can refuse a claim but not grant one twice.
  lock.l_start = static_cast<off_t>(hash & ((std::uint64_t{1} << 62) - 1));
  lock.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (code == EAGAIN || code == EACCES) return std::nullopt;
    fail("open live run claim failed for " + lock_path.string() + ": " + system_text(code));
  }
  return LiveRunClaim(fd);
}

// The source is left with -1, so that only the new owner closes the descriptor and the claim
// outlives the moved-from object.
LiveRunClaim::LiveRunClaim(LiveRunClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LiveRunClaim::~LiveRunClaim() {
  // Closing the descriptor gives up the byte. The kernel does the same when the process ends, so a
  // crashed run does not stay claimed.
  if (fd_ >= 0) ::close(fd_);
}

LiveStateFileGuard live_state_file_guard(const std::filesystem::path& file) {
  // Checked before the mutex is touched: a second lock by the same thread on a std::mutex would
  // typically hang, whereas this turns the mistake into an error.
  if (holds_guard) fail("live run state is already locked by this thread");
  std::unique_lock<std::mutex> process_lock(live_state_file_lock());
  const std::filesystem::path lock_path = live_state_lock_path(file);
  // The folders are made durable here, where they are first made: the
  // commits after would find them and sync none of them.
  create_live_state_folder(lock_path,
                           "create live run state lock dir failed for " + lock_path.parent_path().string() + ": ");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("open live run state lock failed for " + lock_path.string() + ": " + system_text(errno));
  // Waits until the other holder lets go, unlike the run claim, which gives up at once.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(fd);
    fail("acquire live run state lock failed for " + lock_path.string() + ": " + system_text(code));
  }
  // Leaves the mutex locked and only stops unique_lock from unlocking it. Up to here every throw
  // gave the mutex back; a throw after this line would leave it locked for good.
  process_lock.release();  // the guard owns it from here
  holds_guard = true;
  return LiveStateFileGuard(fd);
}

LiveStateFileGuard::LiveStateFileGuard(LiveStateFileGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Has to run on the thread that took the guard, because both the mutex and holds_guard belong to
// that thread. The mutex goes last, so a waiting thread wakes only when the file lock is free and
// the descriptor closed.
LiveStateFileGuard::~LiveStateFileGuard() {
  if (fd_ < 0) return;
  // A destructor must not throw, so a failure is only logged; the close that follows ends the lock
  // as well.
  if (::flock(fd_, LOCK_UN) != 0) {
    quenlor::log::warn("failed to release ZIR live-state file lock",
                       {{"error", system_text(errno)}, {"target", "zir::backtest::live_state"}});
  }
  ::close(fd_);
  holds_guard = false;
  live_state_file_lock().unlock();
}

// --- reading and writing -----------------------------------------------------

LiveRunMap read_all_unlocked(const std::filesystem::path& file) { return live_state_detail::cached_runs(file).runs; }

// Only decides and changes nothing. Finished runs compete for a fixed number of places,
// interrupted ones go only when the options give a cutoff time, and runs still starting, running
// or submitted are left alone.
PrunePlan plan_prune(const LiveRunMap& runs, const PruneOptions& options) {
  PrunePlan plan;
  // Points at the keys of `runs`, which is not altered here, so the pointers stay valid
  // throughout.
  std::vector<std::pair<UtcDateTime, const std::string*>> finished;
  for (const auto& [id, run] : runs) {
    // A run that may still own something at the broker is kept whole.
    if (run.holds_live_exposure()) continue;
    if (is_terminal_run_status(run.status)) {
      finished.emplace_back(run.updated_at, &id);
    } else if (run.status == LiveRunStatus::Interrupted && options.interrupted_before &&
               run.updated_at < *options.interrupted_before) {
      plan.dropped.push_back(id);
    }
  }
  if (finished.size() > kMaxKeptTerminalRuns) {
    // Oldest first, with the id breaking ties so that equal times give the same plan each time. If
    // the limit were 3 and 5 runs had finished, indexes 0 and 1 would be dropped and the last 3
    // would stay.
    std::sort(finished.begin(), finished.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    for (std::size_t i = 0; i + kMaxKeptTerminalRuns < finished.size(); ++i) plan.dropped.push_back(*finished[i].second);
    finished.erase(finished.begin(), finished.end() - static_cast<std::ptrdiff_t>(kMaxKeptTerminalRuns));
  }
  // The callback is asked only about runs about to be dropped, interrupted ones included. A
  // finished run it saves has already left `finished`, so it is not trimmed either.
  if (options.keep) std::erase_if(plan.dropped, [&](const std::string& id) { return options.keep(id); });
  for (const auto& [updated, id] : finished) {
    const LiveRunState& run = runs.at(*id);
    if (run.audit.size() > kMaxTerminalRunAudit || run.trades.size() > kMaxTerminalRunTrades) {
      plan.trimmed.push_back(*id);
    }
  }
  std::sort(plan.dropped.begin(), plan.dropped.end());
  std::sort(plan.trimmed.begin(), plan.trimmed.end());
  return plan;
}

LiveRunMap prune_terminal_runs(const LiveRunMap& runs) {
  const PrunePlan plan = plan_prune(runs);
  if (plan.empty()) return runs;
  LiveRunMap out = runs;
  for (const std::string& id : plan.dropped) out.erase(id);
  for (const std::string& id : plan.trimmed) {
    LiveRunState& run = out.at(id);
    keep_newest(run.audit, kMaxTerminalRunAudit);
    keep_newest(run.trades, kMaxTerminalRunTrades);
  }
  return out;
}

void write_all(const std::filesystem::path& file, const LiveRunMap& runs) {
  live_state_detail::CachedRuns& cached = live_state_detail::cached_runs(file);
  try {
    // The held runs take the new content before the file has it, which is why a failed write must
    // forget them.
    cached.runs = runs;
    live_state_detail::write_runs_file(cached, file, plan_prune(runs));
  } catch (...) {
    live_state_detail::forget_cached_runs(file);
    throw;
  }
}

std::filesystem::path live_state_journal_path(const std::filesystem::path& file) {
  std::filesystem::path journal = file;
  journal += ".journal";
  return journal;
}

// --- fills -------------------------------------------------------------------

std::vector<LiveFillRecord> append_current_fills(std::vector<LiveFillRecord>& trades,
                                                 const std::vector<LiveFillRecord>& current) {
  // Collects only fills that were not known before. Each current fill is appended to `trades`
  // after the entries it supersedes or repeats are removed. With trades [A, B], a new B and then a
  // C that supersedes A leave [B, C], and `fresh` stays empty, so corrections are not announced as
  // new fills.
  std::vector<LiveFillRecord> fresh;
  for (const LiveFillRecord& fill : current) {
    bool superseded = false;
    if (fill.supersedes_execution_id) {
      const auto removed = std::erase_if(trades, [&](const LiveFillRecord& held) {
        return held.execution_id == fill.supersedes_execution_id;
      });
      superseded = removed > 0;
    }
    std::size_t replaced = 0;
    if (fill.execution_id) {
      replaced = std::erase_if(trades, [&](const LiveFillRecord& held) { return held.execution_id == fill.execution_id; });
    } else {
      // Without an execution id, the order id, time, quantity and price together stand for
      // identity, and only fills that also lack an id are compared. Two such fills equal in all
      // four count as one.
      replaced = std::erase_if(trades, [&](const LiveFillRecord& held) {
        return !held.execution_id && held.order_id == fill.order_id && held.time == fill.time && held.qty == fill.qty &&
               held.price == fill.price;
      });
    }
    trades.push_back(fill);
    if (!superseded && replaced == 0) fresh.push_back(fill);
  }
  return fresh;
}

// The first call in the process wins. Later ones return false and leave the installed observer as
// it is.
bool set_live_fill_observer(LiveFillObserver observer) {
  ObserverCell& cell = observer_cell();
  bool installed = false;
  std::call_once(cell.once, [&] {
    cell.observer = std::move(observer);
    cell.installed.store(true, std::memory_order_release);
    installed = true;
  });
  return installed;
}

// --- the store ---------------------------------------------------------------

LiveRunStateStore::LiveRunStateStore(std::filesystem::path path, LiveStateClocks clocks)
    : path_(std::move(path)), clocks_(std::move(clocks)) {
  // Clocks left empty get the system's. The wall clock stamps records and the monotonic one spaces
  // checkpoints, so setting the system time does not disturb the throttle.
  if (!clocks_.wall) {
    clocks_.wall = [] {
      return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    };
  }
  if (!clocks_.monotonic) clocks_.monotonic = steady_monotonic_clock();
}

std::filesystem::path LiveRunStateStore::default_path() { return live_state_runtime_dir() / "zir-live-runs.json"; }

UtcDateTime LiveRunStateStore::now() const { return clocks_.wall(); }

LiveRunMap LiveRunStateStore::read_all() const {
  return with_runs(path_, [](live_state_detail::CachedRuns& cached) { return cached.runs; });
}

std::optional<LiveRunState> LiveRunStateStore::read_run(std::string_view run_id) const {
  return with_runs(path_, [&](live_state_detail::CachedRuns& cached) -> std::optional<LiveRunState> {
    const auto found = cached.runs.find(live_state_stored_text(run_id));
    if (found == cached.runs.end()) return std::nullopt;
    return found->second;
  });
}

// The small changes of a run's lifecycle are written with the whole file:
// they are rare, and the runs file then holds them without its journal.
template <class F>
std::optional<LiveRunState> change_and_write(const std::filesystem::path& path, std::string_view run_id, F&& change) {
  return with_runs(path, [&](live_state_detail::CachedRuns& cached) -> std::optional<LiveRunState> {
    const auto found = cached.runs.find(live_state_stored_text(run_id));
    // An unknown run and a change that returns false look the same to the caller: nullopt, and
    // nothing written. The change edits the held run in place, so it must refuse before it alters
    // anything.
    if (found == cached.runs.end() || !change(found->second)) return std::nullopt;
    // Copied before the write, because the prune plan handed to it may name this very run.
    std::optional<LiveRunState> result = found->second;
    live_state_detail::write_runs_file(cached, path, plan_prune(cached.runs));
    return result;
  });
}

std::optional<LiveRunState> LiveRunStateStore::record_allocation_change(std::string_view run_id,
                                                                        double allocated_capital) const {
  return change_and_write(path_, run_id, [&](LiveRunState& run) {
    run.allocated_capital = allocated_capital;
    run.updated_at = now();
    return true;
  });
}

std::optional<LiveRunState> LiveRunStateStore::record_completed(std::string_view run_id) const {
  return change_and_write(path_, run_id, [&](LiveRunState& run) {
    // Set from whatever status the run has, Halted included, unlike record_interrupted.
    run.status = LiveRunStatus::Completed;
    run.updated_at = now();
    return true;
  });
}

std::optional<LiveRunState> LiveRunStateStore::record_interrupted(std::string_view run_id) const {
  return change_and_write(path_, run_id, [&](LiveRunState& run) {
    // A finished run keeps its status and time, and the caller gets nullopt.
    if (is_terminal_run_status(run.status)) return false;
    run.status = LiveRunStatus::Interrupted;
    run.updated_at = now();
    return true;
  });
}

LiveRunState LiveRunStateStore::record_start_or_resume(const LiveExecutionConfig& config,
                                                       std::optional<BrokerAccountSnapshot> snapshot) const {
  return with_runs(path_, [&](live_state_detail::CachedRuns& cached) {
    LiveRunMap& runs = cached.runs;
    const std::string key = live_state_stored_text(config.run_id);
    const auto found = runs.find(key);
    std::optional<LiveRunState> started;
    if (found != runs.end()) {
      const LiveRunState& stored = found->second;
      const bool live_open = stored.execution_mode == ExecutionMode::Live && !is_terminal_run_status(stored.status);
      // Checked before resumable, which would merely answer no and let the code below replace a
      // record that shows no open exposure.
      if (live_open && stored.capital_currency != config.capital_currency) {
        fail("Existing live checkpoint has an unknown or different capital currency; preserve and reconcile its "
             "owned executions before starting a new run");
      }
      if (resumable(stored, config)) {
        LiveRunState& run = found->second;
        // Audit, fills, placed order ids, checkpoint and started_at stay as stored; the
        // assignments below bring the rest in line with the new settings.
        run.status = LiveRunStatus::Starting;
        run.updated_at = now();
        if (config.account) {
          run.account = config.account;
        } else if (snapshot && snapshot->account) {
          run.account = snapshot->account;
        }
        run.reconciliation_policy = config.reconciliation_policy;
        run.allocated_capital = config.allocated_capital;
        run.capital_currency = config.capital_currency;
        run.bar_size = config.bar_size;
        // Without a snapshot the list is emptied and not carried over, since no positions are
        // known at this start.
        run.managed_positions =
            snapshot ? managed_positions_for_policy(snapshot->positions, config.run_id, config.reconciliation_policy)
                     : std::vector<BrokerPosition>{};
        run.latest_snapshot = std::move(snapshot);
        started = run;
      } else if ((live_open || stored.status == LiveRunStatus::Halted) && stored.holds_live_exposure()) {
        // Replacing the record would drop the only note of what the run may
        // still owe or own at the broker.
        fail("Existing live checkpoint has open exposure under different settings; complete or reconcile it "
             "before starting a new run");
      }
    }
    // Still empty for an unknown id, and for a stored run that could not be resumed but was not
    // refused above. The latter is replaced whole, with its audit and fills.
    if (!started) {
      started = LiveRunState::start(config, std::move(snapshot), now());
      runs.insert_or_assign(key, *started);
    }
    live_state_detail::write_runs_file(cached, path_, plan_prune(runs));
    return std::move(*started);
  });
}

namespace {

// One evaluated frontier, applied to the run held and written to the
// journal; the run, and the fills that are new in it.
struct Recorded {
  // Points into the held map, so it is good only under the guard and until pruning removes the
  // run.
  const LiveRunState* run = nullptr;
  std::vector<LiveFillRecord> new_fills;
};

Recorded record_frontier(live_state_detail::CachedRuns& cached, const std::filesystem::path& path,
                         const LiveExecutionConfig& config, std::optional<std::string> frontier,
                         const LiveExecutionReport& report, std::optional<LiveExecutionRuntimeState> runtime,
                         UtcDateTime at) {
  Recorded out;
  const std::string key = live_state_stored_text(report.run_id);
  auto found = cached.runs.find(key);
  const bool created = found == cached.runs.end();
  // A frontier may arrive for a run without a record. The fresh one is put in the map first, so
  // that the steps below are the same for both cases.
  if (created) found = cached.runs.emplace(key, LiveRunState::start(config, report.broker_snapshot, at)).first;
  LiveRunState& run = found->second;
  RunChange change(key);
  // A halt wins over everything else. Submitted needs both a continue decision and at least one
  // order sent, so a continue without orders gives Running. The previous status plays no part.
  if (report.risk_decision.is_halt()) {
    run.status = LiveRunStatus::Halted;
  } else if (report.risk_decision.is_continue() && !report.submitted_order_ids.empty()) {
    run.status = LiveRunStatus::Submitted;
  } else {
    run.status = LiveRunStatus::Running;
  }
  run.updated_at = at;
  run.last_frontier = frontier;
  run.last_risk_decision = report.risk_decision;
  change.whole(run, &LiveRunState::status);
  change.whole(run, &LiveRunState::updated_at);
  change.whole(run, &LiveRunState::last_frontier);
  change.whole(run, &LiveRunState::last_risk_decision);
  if (!run.account && report.broker_snapshot.account) {
    run.account = report.broker_snapshot.account;
    change.whole(run, &LiveRunState::account);
  }
  // After a failed query the previous snapshot and positions stay, so they may be older than
  // updated_at.
  if (!report.broker_query_error) {
    run.latest_snapshot = report.broker_snapshot;
    run.managed_positions =
        managed_positions_for_policy(report.broker_snapshot.positions, report.run_id, run.reconciliation_policy);
    change.whole(run, &LiveRunState::latest_snapshot);
    change.whole(run, &LiveRunState::managed_positions);
  }
  // The difference in size tells how many ids were really new: with [a] held and a and b
  // submitted, the list becomes [a, b] and the journal gets only b.
  const std::size_t placed_before = run.placed_order_ids.size();
  for (const std::string& id : report.submitted_order_ids) {
    if (std::find(run.placed_order_ids.begin(), run.placed_order_ids.end(), id) == run.placed_order_ids.end()) {
      run.placed_order_ids.push_back(id);
    }
  }
  change.tail(run, &LiveRunState::placed_order_ids, 0, run.placed_order_ids.size() - placed_before);
  // Restated before this frontier's own fills join, which are already in
  // the new units.
  bool trades_restated = false;
  std::vector<std::string> actions;
  for (const CorporateAction& action : report.frontier_metadata.corporate_actions) {
    const RestatedFills restated = apply_corporate_action(run, action);
    if (restated.applied) actions.push_back(action.identity_key());
    trades_restated = trades_restated || restated.changed;
  }
  change.added_actions(actions);
  const std::size_t trades_before = run.trades.size();
  out.new_fills = append_current_fills(run.trades, report.fills);
  // If the fills were merely appended, the list grew by exactly their number. With 10 trades and 2
  // fills, one of them replacing an old entry, it has 11 and not 12. A tail record can express
  // only losses at the front and additions at the end, so any other change needs the whole list.
  const bool replaced = run.trades.size() != trades_before + report.fills.size();
  for (LiveFillRecord& trade : run.trades) {
    if (!trade.execution_id) continue;
    const auto update = report.commission_updates.find(*trade.execution_id);
    if (update == report.commission_updates.end() || same_commission(trade.commission, update->second)) continue;
    trade.commission = update->second;
    trades_restated = true;
  }
  const std::size_t trades_dropped = drop_oldest(run.trades, kMaxRunTrades);
  if (trades_restated || replaced) {
    change.whole(run, &LiveRunState::trades);
  } else {
    change.tail(run, &LiveRunState::trades, trades_dropped, report.fills.size());
  }
  LiveRunAuditEntry entry;
  entry.broker_query_error = report.broker_query_error;
  entry.ts = at;
  entry.frontier = std::move(frontier);
  entry.risk_decision = report.risk_decision;
  entry.trust_score = report.trust_score;
  entry.confidence_scores = report.confidence_scores;
  entry.planned_orders = report.planned_orders;
  entry.submitted_order_ids = report.submitted_order_ids;
  entry.order_errors = report.order_errors;
  entry.flatten_actions = report.flatten_actions;
  entry.metadata = report.frontier_metadata;
  // An action whose factor is not a number was passed over above and
  // cannot be stored (its factor would read back as null); keeping it in
  // the copy would refuse every write of the run.
  std::erase_if(entry.metadata.corporate_actions,
                [](const CorporateAction& action) { return !std::isfinite(action.factor); });
  // When the accounting failed, both figures stay absent, so that no doubtful number is stored as
  // a result.
  if (!report.accounting_error) {
    entry.strategy_pnl = report.run_pnl;
    entry.strategy_equity = run.allocated_capital + report.run_pnl;
  }
  run.audit.push_back(std::move(entry));
  // The argument drops the old entries before tail runs, so tail reads the list already cut.
  change.tail(run, &LiveRunState::audit, drop_oldest(run.audit, kMaxRunAudit), 1);
  if (runtime) {
    // Has to come before the assignment, as it compares the new checkpoint with the one still
    // held. Without a new checkpoint the old one stays.
    change.runtime(run.execution_runtime, *runtime);
    run.execution_runtime = std::move(runtime);
  }
  bool lossy = change.lossy();
  // A created run has nothing in the files that a change could apply to, so it goes out whole, and
  // put_record then sets `lossy` from that record.
  const std::string record = created ? put_record(key, run, &lossy) : change.record();
  live_state_detail::append_journal(cached, path, std::span<const std::string>(&record, 1));
  // A number stored as absent: the files, read afresh next time, are the truth.
  if (lossy) cached.stale = true;
  out.run = &run;
  return out;
}

}  // namespace

LiveRunState LiveRunStateStore::record_execution(const LiveExecutionConfig& config, std::optional<std::string> frontier,
                                                 const LiveExecutionReport& report,
                                                 const LiveExecutionRuntimeState* runtime) const {
  return with_runs(path_, [&](live_state_detail::CachedRuns& cached) {
    const Recorded recorded = record_frontier(
        cached, path_, config, std::move(frontier), report,
        runtime != nullptr ? std::optional<LiveExecutionRuntimeState>(*runtime) : std::nullopt, now());
    // Copied and announced before pruning, which may trim or erase this very run and leave the
    // pointer dangling.
    LiveRunState result = *recorded.run;
    notify_fill_observer(*recorded.run, recorded.new_fills);
    prune_after_append(cached, path_);
    return result;
  });
}

// Does the same as record_execution but takes the checkpoint by value and returns nothing, which
// saves a copy of the run with all its audit entries and fills.
void LiveRunStateStore::write_execution(const LiveExecutionConfig& config, std::optional<std::string> frontier,
                                        const LiveExecutionReport& report,
                                        std::optional<LiveExecutionRuntimeState> runtime) const {
  with_runs(path_, [&](live_state_detail::CachedRuns& cached) {
    const Recorded recorded = record_frontier(cached, path_, config, std::move(frontier), report, std::move(runtime), now());
    notify_fill_observer(*recorded.run, recorded.new_fills);
    prune_after_append(cached, path_);
  });
}

namespace {

// A checkpoint between or within frontiers, applied to the run held and
// written to the journal; nothing when the run is not there. A throttled
// one without news is neither applied nor written: `unwritten` then holds
// the record as it would stand (when asked for).
struct Checkpointed {
  // Null when the run is unknown. Set while `written` is false, it means a throttled checkpoint
  // was skipped.
  const LiveRunState* run = nullptr;
  std::optional<LiveRunState> unwritten;
  std::vector<LiveFillRecord> new_fills;
  bool written = false;
};

Checkpointed checkpoint_run(live_state_detail::CachedRuns& cached, const std::filesystem::path& path,
                            std::string_view run_id, LiveExecutionRuntimeState checkpoint, CheckpointWrite mode,
                            const BrokerExecutionUpdate* update, UtcDateTime at, bool want_unwritten,
                            const std::function<bool()>& due) {
  Checkpointed out;
  const std::string key = live_state_stored_text(run_id);
  const auto found = cached.runs.find(key);
  if (found == cached.runs.end()) return out;
  LiveRunState& run = found->second;
  out.run = &run;
  // Looks at both the new and the stored checkpoint, so that the write that ends a wind-down is
  // not throttled either; otherwise the files would go on showing it as pending.
  const bool wind_down = !checkpoint.pending_wind_down.empty() ||
                         (run.execution_runtime && !run.execution_runtime->pending_wind_down.empty());
  if (mode == CheckpointWrite::Throttled && !wind_down && update == nullptr) {
    // News decides, and news is only known once the fills are merged: on a
    // copy of the trades, so that a skipped checkpoint leaves the run as
    // the files hold it.
    std::vector<LiveFillRecord> trades = run.trades;
    const std::vector<LiveFillRecord> fresh = append_current_fills(trades, checkpoint.pending_fills);
    const bool commissions = refresh_commissions(trades, checkpoint);
    // The clock is asked last, because runtime_checkpoint_due notes the moment whenever it answers
    // yes. A write caused by new fills or commissions therefore does not use up the interval.
    if (fresh.empty() && !commissions && !due()) {
      if (want_unwritten) {
        LiveRunState copy = run;
        copy.trades = std::move(trades);
        copy.updated_at = at;
        copy.execution_runtime = std::move(checkpoint);
        out.unwritten = std::move(copy);
      }
      return out;
    }
  }
  RunChange change(key);
  const std::size_t trades_before = run.trades.size();
  out.new_fills = append_current_fills(run.trades, checkpoint.pending_fills);
  std::size_t added = checkpoint.pending_fills.size();
  // The same size test as for a frontier. The update's fills below get one of their own, against
  // the size just before they are merged.
  bool replaced = run.trades.size() != trades_before + added;
  bool restated = refresh_commissions(run.trades, checkpoint);
  run.updated_at = at;
  change.whole(run, &LiveRunState::updated_at);
  std::size_t dropped = 0;
  if (update != nullptr) {
    const std::size_t before = run.trades.size();
    std::vector<LiveFillRecord> more = append_current_fills(run.trades, update->fills);
    out.new_fills.insert(out.new_fills.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    replaced = replaced || run.trades.size() != before + update->fills.size();
    added += update->fills.size();
    // Only a write with an update cuts the list here. Otherwise `dropped` stays 0 and the next
    // frontier does the cutting.
    dropped = drop_oldest(run.trades, kMaxRunTrades);
  }
  if (replaced || restated) {
    change.whole(run, &LiveRunState::trades);
  } else {
    change.tail(run, &LiveRunState::trades, dropped, added);
  }
  change.runtime(run.execution_runtime, checkpoint);
  run.execution_runtime = std::move(checkpoint);
  const std::string record = change.record();
  live_state_detail::append_journal(cached, path, std::span<const std::string>(&record, 1));
  if (change.lossy()) cached.stale = true;
  out.written = true;
  return out;
}

}  // namespace

std::optional<LiveRunState> LiveRunStateStore::record_execution_runtime(std::string_view run_id,
                                                                        const LiveExecutionRuntimeState& checkpoint,
                                                                        CheckpointWrite mode,
                                                                        const BrokerExecutionUpdate* update) const {
  return with_runs(path_, [&](live_state_detail::CachedRuns& cached) -> std::optional<LiveRunState> {
    Checkpointed done = checkpoint_run(cached, path_, run_id, checkpoint, mode, update, now(), true,
                                       [this] { return runtime_checkpoint_due(); });
    if (done.run == nullptr) return std::nullopt;
    // A skipped checkpoint still returns the run as it would stand, although neither the held runs
    // nor the files were changed.
    if (!done.written) return std::move(done.unwritten);
    std::optional<LiveRunState> result = *done.run;
    notify_fill_observer(*done.run, done.new_fills);
    prune_after_append(cached, path_);
    return result;
  });
}

bool LiveRunStateStore::write_execution_runtime(std::string_view run_id, LiveExecutionRuntimeState checkpoint,
                                                CheckpointWrite mode, const BrokerExecutionUpdate* update) const {
  return with_runs(path_, [&](live_state_detail::CachedRuns& cached) {
    const Checkpointed done = checkpoint_run(cached, path_, run_id, std::move(checkpoint), mode, update, now(), false,
                                             [this] { return runtime_checkpoint_due(); });
    // False means only that the run is unknown; a skipped checkpoint returns true.
    if (done.run == nullptr) return false;
    if (done.written) {
      notify_fill_observer(*done.run, done.new_fills);
      prune_after_append(cached, path_);
    }
    return true;
  });
}

void LiveRunStateStore::compact() const {
  with_runs(path_, [&](live_state_detail::CachedRuns& cached) {
    if (cached.journal) live_state_detail::write_runs_file(cached, path_, plan_prune(cached.runs));
  });
}

bool LiveRunStateStore::runtime_checkpoint_due() const {
  ThrottleTable& table = throttle_table();
  const MonotonicClock::Instant at = clocks_.monotonic->now();
  const std::lock_guard<std::mutex> lock(table.lock);
  const auto found = table.last_write.find(path_.string());
  // The first call for a path is always due. If the spacing were 5 s and the last write at 100 s,
  // 103 s would be refused with the mark left at 100, and 105 s would pass and move it. The mark
  // is set before the write happens, so a write that then fails still uses up the interval.
  if (found != table.last_write.end() && at - found->second < kRuntimeCheckpointSpacing) return false;
  table.last_write.insert_or_assign(path_.string(), at);
  return true;
}

LiveRunStateStore::PruneResult LiveRunStateStore::prune(const PruneOptions& options) const {
  return with_runs(path_, [&](live_state_detail::CachedRuns& cached) {
    PruneResult result;
    result.plan = plan_prune(cached.runs, options);
    // Counted before the write, which may take the dropped runs out of the map. Each dropped id is
    // listed once and comes from this map, so the subtraction cannot go below zero.
    result.kept = cached.runs.size() - result.plan.dropped.size();
    if (!result.plan.empty()) live_state_detail::write_runs_file(cached, path_, result.plan);
    return result;
  });
}

}  // namespace zir
