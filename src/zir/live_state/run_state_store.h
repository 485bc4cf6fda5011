#pragma once
// LiveRunStateStore: the one file that keeps the record of every live and
// paper run (run_state.h), ~/.quenlor/runtime/zir-live-runs.json, with its
// write-ahead journal "<file>.journal" beside it, so that a run survives a
// restart and can be resumed, inspected and reported. The store is their
// only writer.
//
// Locking. Every operation, reads included, holds the guard for its whole
// course: first a process-wide mutex, then an exclusive flock on the lock
// file "<file>.lock" (created on first use, never written or removed). So
// one operation at a time touches the files, within a process and between
// processes, and a read never sees a write half done. The guard is not
// re-entrant: a call made while the same thread holds it (from the fill
// observer, say) fails at once instead of deadlocking.
//
// What is held between calls. The runs the files hold are kept in memory
// (one copy per file in the process) and read afresh only when another
// writer has changed the files since the last look (their identities, and
// the journal's length, tell); what another process appended to the journal
// is read and applied alone. So an operation costs what it changes, not
// what the file has accumulated.
//
// Writing. A frontier's record (record_execution) and a checkpoint
// (record_execution_runtime) go to the journal (runs_journal.h): one fsynced
// line of what changed in the run (the new audit entry, fills and order ids,
// the fields set, what changed in the checkpoint), under the guard. The rare
// changes of a run's lifecycle (start or resume, allocation, completed,
// interrupted, prune) and compact() write the runs file whole, with the
// journal folded in: one atomic, durable commit, the pruned map in the
// pretty layout going to "<file>.tmp" beside the file (created afresh, 0600,
// never through a link), fsynced, renamed over the file, the folder synced,
// and then the journal removed; a journal that passes max(4 MiB, twice the
// runs file) is folded in the same way. The runs file therefore keeps the
// form its readers expect, and after compact() (as every `zir live run`
// does at its end) it holds everything. After a crash at any point the next
// operation finds the old state or the new, never a part: crash points
// "store.before_rename", "store.after_rename" (common/crash) sit between the
// steps of a whole write, "store.after_append" after a journal record is
// synced. Before writing, the store refuses a value holding a non-finite
// number where the record requires one (it would be written as null and
// then fail every read).
//
// Pruning (on every write, on what is kept): of the runs that are
// Halted or Completed, only the 50 with the newest updated_at are kept (on
// equal times the greater run id first), and each keeps its newest 200
// audit entries and 200 trades. A Live run whose checkpoint still shows open
// exposure (a halted run winding down) is never pruned or trimmed and does
// not count among the 50. Other statuses are never pruned or trimmed. The
// record an operation returns is the one before pruning.
//
// Errors: every failure is an InterpreterError (Runtime) with one of these
// messages, and the file is then as it was:
//   "create live run state lock dir failed for DIR: ERROR"
//   "open live run state lock failed for LOCK: ERROR"
//   "acquire live run state lock failed for LOCK: ERROR"
//   "live run state is already locked by this thread"
//   "read live run state failed: ERROR"        (only "no such file" reads as empty)
//   "parse live run state failed: MESSAGE at line L column C"
//   "create live run state dir failed: ERROR"
//   "serialize live run state failed: non-finite number at RUN.PATH"
//   "write live run state temp failed: ERROR"
//   "commit live run state failed: ERROR"
//   "write live run state journal failed: ERROR"
//   "parse live run state failed: journal line N: MESSAGE"
//   "Existing live checkpoint has an unknown or different capital currency; preserve and reconcile its owned executions before starting a new run"
//   "Existing live checkpoint has open exposure under different settings; complete or reconcile it before starting a new run"
// A lock file that cannot be unlocked on release is logged ("failed to
// release ZIR live-state file lock") and not reported.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/live/clock.h"
#include "zir/live_state/execution_settings.h"
#include "zir/live_state/fill_records.h"
#include "zir/live_state/run_state.h"
#include "zir/live_state/runtime_state.h"
#include "zir/market/utc_time.h"

namespace zir {

// Limits of the written file and of every run.
inline constexpr std::size_t kMaxKeptTerminalRuns = 50;
inline constexpr std::size_t kMaxTerminalRunAudit = 200;
inline constexpr std::size_t kMaxTerminalRunTrades = 200;
inline constexpr std::size_t kMaxRunAudit = 2000;
inline constexpr std::size_t kMaxRunTrades = 1000;
inline constexpr std::chrono::milliseconds kRuntimeCheckpointSpacing{500};
// The largest runs file the store reads; the limits above keep real files
// far below it.
inline constexpr std::uint64_t kMaxRunsFileBytes = std::uint64_t{1} << 30;

// How a checkpoint between frontiers is written.
enum class CheckpointWrite {
  Forced,     // at once: a write-ahead record that must be durable before the broker call
  Throttled,  // at most once per 500 ms per file, unless it carries news (fills, wind-down, commissions)
};

// What the fill observer is shown after a write that recorded new fills;
// valid only during the call.
struct LiveFillsRecorded {
  const std::string& run_id;
  const std::vector<LiveFillRecord>& fills;   // recorded as new by this call, in order
  const std::vector<LiveFillRecord>& trades;  // every fill the run holds now
  const std::optional<std::string>& capital_currency;
  ExecutionMode execution_mode;
};

using LiveFillObserver = std::function<void(const LiveFillsRecorded&)>;

// Installs the process's fill observer once; a later call leaves the first
// in place and returns false. The observer runs on the store's calling
// thread while the guard is held: it must return promptly and never call
// the store.
bool set_live_fill_observer(LiveFillObserver observer);

// Proof that the holder may touch the file: the process-wide lock and the
// exclusive lock on the lock file. Released (the file lock, its handle, the
// process lock) when it goes.
class LiveStateFileGuard {
 public:
  LiveStateFileGuard(LiveStateFileGuard&& other) noexcept;
  LiveStateFileGuard& operator=(LiveStateFileGuard&&) = delete;
  LiveStateFileGuard(const LiveStateFileGuard&) = delete;
  LiveStateFileGuard& operator=(const LiveStateFileGuard&) = delete;
  ~LiveStateFileGuard();

 private:
  friend LiveStateFileGuard live_state_file_guard(const std::filesystem::path& file);
  explicit LiveStateFileGuard(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

LiveStateFileGuard live_state_file_guard(const std::filesystem::path& file);

// A process's claim on one run of a runs file, held from before the run is
// read until what was done with it is stored: no other process, and no
// other claim in this one, acts on the run meanwhile (each would store its
// own copy over the other's write-ahead records). A byte of
// "<runs file>.runs.lock" locked for the run (an open-file-description
// lock, which ends with the claim, or with the process), so that the file
// is never replaced and one file serves every run. Taking it does not
// wait: a run in use fails with
//   "live run RUN is in use by another process"
// (or "open live run claim failed for LOCK: ERROR"); try_take gives
// nothing for a run in use and fails only for the other reasons.
class LiveRunClaim {
 public:
  static LiveRunClaim take(const std::filesystem::path& runs_file, std::string_view run_id);
  static std::optional<LiveRunClaim> try_take(const std::filesystem::path& runs_file, std::string_view run_id);
  LiveRunClaim(LiveRunClaim&& other) noexcept;
  LiveRunClaim& operator=(LiveRunClaim&&) = delete;
  LiveRunClaim(const LiveRunClaim&) = delete;
  LiveRunClaim& operator=(const LiveRunClaim&) = delete;
  ~LiveRunClaim();

 private:
  explicit LiveRunClaim(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// The file helpers every durable file of this folder shares.
// ~/.quenlor/runtime (the working folder, or ".", without a home directory).
std::filesystem::path live_state_runtime_dir();
// Writes all of `bytes` to `fd`, retrying short writes; false on an error
// (errno tells it).
bool write_live_state_bytes(int fd, std::string_view bytes);
// fsyncs a folder so that the entries made in it survive a crash; 0 or the
// errno. A file system that cannot flush folders (EINVAL) counts as done.
int sync_live_state_folder(const std::filesystem::path& folder);
// Creates the folder of `file` and its missing ancestors, each synced into
// its parent; fails with "create live run state dir failed: ERROR".
void create_live_state_folder(const std::filesystem::path& file);

// `text` as the files of this folder hold it once written: their writers
// keep them valid UTF-8 and store a byte that is not as U+FFFD. Runs and
// journal entries are looked up by their names and tags in that form, or
// a name holding such a byte would never meet its own record.
std::string live_state_stored_text(std::string_view text);

// "<file>.lock", "<file>.tmp" and "<file>.journal".
std::filesystem::path live_state_lock_path(const std::filesystem::path& file);
std::filesystem::path live_state_temp_path(const std::filesystem::path& file);
std::filesystem::path live_state_journal_path(const std::filesystem::path& file);

// Only while the guard is held: the runs of the file and its journal (empty
// when there is neither), and the committed write of `runs`, pruned, as the
// whole runs file (the journal removed).
LiveRunMap read_all_unlocked(const std::filesystem::path& file);
void write_all(const std::filesystem::path& file, const LiveRunMap& runs);

// Which runs a write leaves out and which it trims.
struct PrunePlan {
  std::vector<std::string> dropped;  // run ids, in byte order
  std::vector<std::string> trimmed;  // run ids whose audit or trades lose their oldest entries
  bool empty() const noexcept { return dropped.empty() && trimmed.empty(); }
};

struct PruneOptions {
  // Also drop Interrupted runs last updated before this instant (Live runs
  // with open exposure excepted).
  std::optional<UtcDateTime> interrupted_before;
  // Asked of each run the plan would drop: true keeps it (a run another
  // process is acting on, say). Asked while the guard is held.
  std::function<bool(const std::string& run_id)> keep;
};

PrunePlan plan_prune(const LiveRunMap& runs, const PruneOptions& options = {});
// The map as a write leaves it: `runs` when there is nothing to prune, else
// a pruned copy.
LiveRunMap prune_terminal_runs(const LiveRunMap& runs);

// The clocks a store reads: the wall clock for record times and the
// monotonic clock of the checkpoint throttle. Tests pass their own.
struct LiveStateClocks {
  std::function<UtcDateTime()> wall;                  // default: the system clock
  std::shared_ptr<const MonotonicClock> monotonic;    // default: the steady clock
};

class LiveRunStateStore {
 public:
  explicit LiveRunStateStore(std::filesystem::path path, LiveStateClocks clocks = {});

  // ~/.quenlor/runtime/zir-live-runs.json; without a home directory the
  // working folder (or ".") takes its place.
  static std::filesystem::path default_path();

  const std::filesystem::path& path() const noexcept { return path_; }

  LiveRunMap read_all() const;
  std::optional<LiveRunState> read_run(std::string_view run_id) const;

  // Each returns the record as it stands after the change (the file may
  // hold a pruned form of it), or nothing, writing nothing, when there is
  // no such run.
  std::optional<LiveRunState> record_allocation_change(std::string_view run_id, double allocated_capital) const;
  std::optional<LiveRunState> record_completed(std::string_view run_id) const;
  // Nothing, too, for a Halted or Completed run, which stays as it is.
  std::optional<LiveRunState> record_interrupted(std::string_view run_id) const;

  // Resumes the stored run of the config's id when it has a checkpoint, is
  // not terminal (or is Halted with a checkpoint that shows open exposure:
  // a run still winding down) and was started with the same mode, live
  // permission, timing flags, auction realisation, capital currency, bar
  // size (when it has one) and account (when both have one); otherwise
  // starts it afresh,
  // replacing a stored record, unless that record is a Live run that is not
  // terminal and whose currency differs, or a Live run that is not
  // terminal or is Halted and whose checkpoint shows open exposure: those
  // are refused (messages above) and nothing is written.
  LiveRunState record_start_or_resume(const LiveExecutionConfig& config,
                                      std::optional<BrokerAccountSnapshot> snapshot) const;

  // One evaluated frontier: status from the report's risk decision, the
  // snapshot and managed positions (unless the broker query failed), placed
  // order ids, corporate actions restating earlier fills, the new fills and
  // commissions, one audit entry, the checkpoint when given. Creates the run
  // (under the report's run id) when there is none.
  LiveRunState record_execution(const LiveExecutionConfig& config, std::optional<std::string> frontier,
                                const LiveExecutionReport& report,
                                const LiveExecutionRuntimeState* runtime = nullptr) const;

  // A checkpoint between or within frontiers. Forced: written at once.
  // Throttled: written when it carries news (new fills, a pending wind-down
  // now or before, a changed commission, an execution update) or when the
  // file's throttle window of 500 ms has passed; otherwise the changed
  // record is returned and nothing is stored (a later checkpoint carries
  // the run's state then).
  std::optional<LiveRunState> record_execution_runtime(std::string_view run_id,
                                                       const LiveExecutionRuntimeState& checkpoint,
                                                       CheckpointWrite mode,
                                                       const BrokerExecutionUpdate* update = nullptr) const;

  // record_execution and record_execution_runtime without the copy of the
  // record they return (the checkpoint taken over): for a run's own
  // frontier loop, whose record grows with its audit. The second answers
  // whether the run is in the file.
  void write_execution(const LiveExecutionConfig& config, std::optional<std::string> frontier,
                       const LiveExecutionReport& report, std::optional<LiveExecutionRuntimeState> runtime) const;
  bool write_execution_runtime(std::string_view run_id, LiveExecutionRuntimeState checkpoint, CheckpointWrite mode,
                               const BrokerExecutionUpdate* update = nullptr) const;

  // Folds the journal into the runs file (nothing without a journal): at a
  // clean end, so that the runs file alone holds every run.
  void compact() const;

  // Whether a throttled checkpoint may be written now; a yes starts the
  // next window. One window per file path, shared by all its runs.
  bool runtime_checkpoint_due() const;

  // Applies the pruning (and `options`) to the file now; writes only when
  // something is dropped or trimmed. Returns what was done and how many
  // runs the file holds after.
  struct PruneResult {
    std::size_t kept = 0;
    PrunePlan plan;
  };
  PruneResult prune(const PruneOptions& options) const;

 private:
  UtcDateTime now() const;

  std::filesystem::path path_;
  LiveStateClocks clocks_;
};

// Merges the current fills into a run's trades: a fill that supersedes an
// execution id removes the fills with that id; a fill with an execution id
// replaces any fill with the same id, and one without replaces earlier
// copies with the same order id, time, quantity and price; then it is
// appended. Returns the fills that were neither superseding nor replacing.
std::vector<LiveFillRecord> append_current_fills(std::vector<LiveFillRecord>& trades,
                                                 const std::vector<LiveFillRecord>& current);

}  // namespace zir
