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
#include <unordered_set>
#include <utility>

#include "common/codec/json_pretty_writer.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/crash/crash_point.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/corporate_action.h"
#include "zir/live_state/finite_check.h"

namespace zir {
namespace {

using live_state_detail::FiniteScope;

[[noreturn]] void fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

std::string system_text(int code) { return quenlor::files::error_text(code); }

// The process-wide lock of the file guard; it guards no data of its own.
std::mutex& live_state_file_lock() {
  static std::mutex lock;
  return lock;
}

// Whether this thread holds the guard (it is not re-entrant).
thread_local bool holds_guard = false;

// LAST_RUNTIME_CHECKPOINT_WRITE: file path -> instant of the last throttled write.
struct ThrottleTable {
  std::mutex lock;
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
  std::atomic<bool> installed{false};
};

ObserverCell& observer_cell() {
  static ObserverCell cell;
  return cell;
}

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

// The run as a write leaves it when it is trimmed.
LiveRunState trimmed_copy(const LiveRunState& run) {
  LiveRunState copy = run;
  keep_newest(copy.audit, kMaxTerminalRunAudit);
  keep_newest(copy.trades, kMaxTerminalRunTrades);
  return copy;
}

// The pretty text of the runs a write keeps, after the check that every
// required number is finite.
std::string serialize_runs(const LiveRunMap& runs, const PrunePlan& plan, std::size_t size_hint) {
  const std::unordered_set<std::string_view> dropped(plan.dropped.begin(), plan.dropped.end());
  const std::unordered_set<std::string_view> trimmed(plan.trimmed.begin(), plan.trimmed.end());
  std::map<std::string_view, LiveRunState> trimmed_runs;
  for (const auto& [id, run] : runs) {
    if (dropped.contains(id)) continue;
    const LiveRunState* written = &run;
    if (trimmed.contains(id)) written = &trimmed_runs.emplace(id, trimmed_copy(run)).first->second;
    if (auto place = live_state_detail::first_non_finite(*written, id, FiniteScope::Required)) {
      fail("serialize live run state failed: non-finite number at " + *place);
    }
  }
  std::string text;
  text.reserve(std::max<std::size_t>(128, size_hint + size_hint / 8));
  quenlor::codec::JsonPrettyWriter writer(text, 2);
  writer.begin_object();
  for (const auto& [id, run] : runs) {
    if (dropped.contains(id)) continue;
    writer.key(id);
    const auto found = trimmed_runs.find(id);
    quenlor::codec::ValueCodec<LiveRunState>::write(writer, found != trimmed_runs.end() ? found->second : run);
  }
  writer.end_object();
  return text;
}


void commit_text(const std::filesystem::path& file, std::string_view text) {
  const std::filesystem::path temp = live_state_temp_path(file);
  // The guard keeps other writers off this name, so whatever is there is
  // the leftover of a crashed write (or something planted): it goes, and
  // the new file is created afresh, never written through a link.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    fail("write live run state temp failed: " + system_text(errno));
  }
  const int fd = quenlor::files::create_new_file(temp, 0600);
  if (fd < 0) fail("write live run state temp failed: " + system_text(errno));
  if (!write_live_state_bytes(fd, text) || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail("write live run state temp failed: " + system_text(code));
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    fail("write live run state temp failed: " + system_text(code));
  }
  QUENLOR_CRASH_POINT("store.before_rename");
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    fail("commit live run state failed: " + system_text(code));
  }
  QUENLOR_CRASH_POINT("store.after_rename");
  // The rename is durable only once the folder is synced; until then a
  // crash may bring the old file back, so a caller that goes on to a broker
  // call must learn of a failure here.
  if (const int code = sync_live_state_folder(file.parent_path()); code != 0) {
    fail("commit live run state failed: " + system_text(code));
  }
}

// The frame of every change: guard, read, change, write (when the change
// asks for it), release.
struct Change {
  std::optional<LiveRunState> result;
  bool write = false;
  std::vector<LiveFillRecord> new_fills;
};

template <class F>
std::optional<LiveRunState> change_file(const std::filesystem::path& path, F&& change) {
  const LiveStateFileGuard guard = live_state_file_guard(path);
  LiveRunMap runs = read_all_unlocked(path);
  Change outcome = change(runs);
  if (outcome.write) {
    write_all(path, runs);
    if (outcome.result) notify_fill_observer(*outcome.result, outcome.new_fills);
  }
  return std::move(outcome.result);
}

// Restates the earlier fills of the action's ticker for a split.
void apply_corporate_action(LiveRunState& run, const CorporateAction& action) {
  if (!action.is_usable()) return;
  if (!run.applied_corporate_actions.insert(action.identity_key()).second) return;
  for (LiveFillRecord& trade : run.trades) {
    if (!(trade.ticker == action.ticker)) continue;
    if (trade.time) {
      const std::optional<UtcDateTime> at = parse_rfc3339(*trade.time);
      if (at && *at >= action.effective_at) continue;
    }
    trade.display_qty = trade.display_qty.value_or(trade.qty) * action.factor;
    trade.display_price = trade.display_price.value_or(trade.price) / action.factor;
  }
}

bool same_commission(const std::optional<BrokerCommission>& held, const BrokerCommission& given) {
  return held && held->amount == given.amount && held->currency == given.currency;
}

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
  if (stored.capital_currency != config.capital_currency) return false;
  if (stored.bar_size && !(*stored.bar_size == config.bar_size)) return false;
  return !stored.account || !config.account || *stored.account == *config.account;
}

}  // namespace

// --- the shared file helpers ---------------------------------------------------

bool write_live_state_bytes(int fd, std::string_view bytes) {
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
  if (dir.empty()) return;
  std::vector<std::filesystem::path> missing;  // deepest first
  std::error_code error;
  for (std::filesystem::path at = dir; !at.empty() && !std::filesystem::exists(at, error); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::filesystem::create_directories(dir, error);
  if (error) fail(failure + error.message());
  for (const std::filesystem::path& made : missing) {
    if (const int code = sync_live_state_folder(made.parent_path()); code != 0) {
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
  if (quenlor::codec::is_valid_utf8(text)) return std::string(text);
  std::string json;
  quenlor::codec::write_json_text(json, std::string(text));
  return quenlor::codec::read_json_text<std::string>(json);
}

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

std::optional<LiveRunClaim> LiveRunClaim::try_take(const std::filesystem::path& runs_file, std::string_view run_id) {
  std::filesystem::path lock_path = runs_file;
  lock_path += ".runs.lock";
  create_live_state_folder(lock_path,
                           "create live run state lock dir failed for " + lock_path.parent_path().string() + ": ");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("open live run claim failed for " + lock_path.string() + ": " + system_text(errno));
  // The run's byte: where its id's FNV-1a hash points, below 2^62.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : live_state_stored_text(run_id)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(hash & ((std::uint64_t{1} << 62) - 1));
  lock.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(fd);
    if (code == EAGAIN || code == EACCES) return std::nullopt;
    fail("open live run claim failed for " + lock_path.string() + ": " + system_text(code));
  }
  return LiveRunClaim(fd);
}

LiveRunClaim::LiveRunClaim(LiveRunClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LiveRunClaim::~LiveRunClaim() {
  if (fd_ >= 0) ::close(fd_);
}

LiveStateFileGuard live_state_file_guard(const std::filesystem::path& file) {
  if (holds_guard) fail("live run state is already locked by this thread");
  std::unique_lock<std::mutex> process_lock(live_state_file_lock());
  const std::filesystem::path lock_path = live_state_lock_path(file);
  // The folders are made durable here, where they are first made: the
  // commits after would find them and sync none of them.
  create_live_state_folder(lock_path,
                           "create live run state lock dir failed for " + lock_path.parent_path().string() + ": ");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("open live run state lock failed for " + lock_path.string() + ": " + system_text(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(fd);
    fail("acquire live run state lock failed for " + lock_path.string() + ": " + system_text(code));
  }
  process_lock.release();  // the guard owns it from here
  holds_guard = true;
  return LiveStateFileGuard(fd);
}

LiveStateFileGuard::LiveStateFileGuard(LiveStateFileGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LiveStateFileGuard::~LiveStateFileGuard() {
  if (fd_ < 0) return;
  if (::flock(fd_, LOCK_UN) != 0) {
    quenlor::log::warn("failed to release ZIR live-state file lock",
                       {{"error", system_text(errno)}, {"target", "zir::backtest::live_state"}});
  }
  ::close(fd_);
  holds_guard = false;
  live_state_file_lock().unlock();
}

// --- reading and writing -----------------------------------------------------

LiveRunMap read_all_unlocked(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    fail("read live run state failed: " + system_text(errno));
  }
  std::string text;
  try {
    text = quenlor::files::read_regular_file(file, kMaxRunsFileBytes);
  } catch (const quenlor::files::FileError& error) {
    fail(std::string("read live run state failed: ") + error.what());
  }
  if (!quenlor::codec::is_valid_utf8(text)) fail("read live run state failed: stream did not contain valid UTF-8");
  try {
    return quenlor::codec::read_json_text<LiveRunMap>(text);
  } catch (const quenlor::codec::CodecError& error) {
    fail("parse live run state failed: " + error.message());
  }
}

PrunePlan plan_prune(const LiveRunMap& runs, const PruneOptions& options) {
  PrunePlan plan;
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
    std::sort(finished.begin(), finished.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    for (std::size_t i = 0; i + kMaxKeptTerminalRuns < finished.size(); ++i) plan.dropped.push_back(*finished[i].second);
    finished.erase(finished.begin(), finished.end() - static_cast<std::ptrdiff_t>(kMaxKeptTerminalRuns));
  }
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

namespace {


void write_planned(const std::filesystem::path& file, const LiveRunMap& runs, const PrunePlan& plan) {
  create_live_state_folder(file);
  struct stat info {};
  const std::size_t hint = ::stat(file.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  commit_text(file, serialize_runs(runs, plan, hint));
}

}  // namespace

void write_all(const std::filesystem::path& file, const LiveRunMap& runs) {
  write_planned(file, runs, plan_prune(runs));
}

// --- fills -------------------------------------------------------------------

std::vector<LiveFillRecord> append_current_fills(std::vector<LiveFillRecord>& trades,
                                                 const std::vector<LiveFillRecord>& current) {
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
  const LiveStateFileGuard guard = live_state_file_guard(path_);
  return read_all_unlocked(path_);
}

std::optional<LiveRunState> LiveRunStateStore::read_run(std::string_view run_id) const {
  LiveRunMap runs = read_all();
  const auto found = runs.find(live_state_stored_text(run_id));
  if (found == runs.end()) return std::nullopt;
  return std::move(found->second);
}

std::optional<LiveRunState> LiveRunStateStore::record_allocation_change(std::string_view run_id,
                                                                        double allocated_capital) const {
  return change_file(path_, [&](LiveRunMap& runs) {
    Change out;
    const auto found = runs.find(live_state_stored_text(run_id));
    if (found == runs.end()) return out;
    found->second.allocated_capital = allocated_capital;
    found->second.updated_at = now();
    out.result = found->second;
    out.write = true;
    return out;
  });
}

std::optional<LiveRunState> LiveRunStateStore::record_completed(std::string_view run_id) const {
  return change_file(path_, [&](LiveRunMap& runs) {
    Change out;
    const auto found = runs.find(live_state_stored_text(run_id));
    if (found == runs.end()) return out;
    found->second.status = LiveRunStatus::Completed;
    found->second.updated_at = now();
    out.result = found->second;
    out.write = true;
    return out;
  });
}

std::optional<LiveRunState> LiveRunStateStore::record_interrupted(std::string_view run_id) const {
  return change_file(path_, [&](LiveRunMap& runs) {
    Change out;
    const auto found = runs.find(live_state_stored_text(run_id));
    if (found == runs.end() || is_terminal_run_status(found->second.status)) return out;
    found->second.status = LiveRunStatus::Interrupted;
    found->second.updated_at = now();
    out.result = found->second;
    out.write = true;
    return out;
  });
}

LiveRunState LiveRunStateStore::record_start_or_resume(const LiveExecutionConfig& config,
                                                       std::optional<BrokerAccountSnapshot> snapshot) const {
  std::optional<LiveRunState> started = change_file(path_, [&](LiveRunMap& runs) {
    Change out;
    const std::string key = live_state_stored_text(config.run_id);
    const auto found = runs.find(key);
    if (found != runs.end()) {
      const LiveRunState& stored = found->second;
      const bool live_open = stored.execution_mode == ExecutionMode::Live && !is_terminal_run_status(stored.status);
      if (live_open && stored.capital_currency != config.capital_currency) {
        fail("Existing live checkpoint has an unknown or different capital currency; preserve and reconcile its "
             "owned executions before starting a new run");
      }
      if (resumable(stored, config)) {
        LiveRunState& run = found->second;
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
        run.managed_positions =
            snapshot ? managed_positions_for_policy(snapshot->positions, config.run_id, config.reconciliation_policy)
                     : std::vector<BrokerPosition>{};
        run.latest_snapshot = std::move(snapshot);
        out.result = run;
        out.write = true;
        return out;
      }
      // Replacing the record would drop the only note of what the run may
      // still owe or own at the broker.
      if ((live_open || stored.status == LiveRunStatus::Halted) && stored.holds_live_exposure()) {
        fail("Existing live checkpoint has open exposure under different settings; complete or reconcile it "
             "before starting a new run");
      }
    }
    LiveRunState run = LiveRunState::start(config, std::move(snapshot), now());
    out.result = run;
    runs.insert_or_assign(key, std::move(run));
    out.write = true;
    return out;
  });
  return std::move(*started);
}

LiveRunState LiveRunStateStore::record_execution(const LiveExecutionConfig& config, std::optional<std::string> frontier,
                                                 const LiveExecutionReport& report,
                                                 const LiveExecutionRuntimeState* runtime) const {
  std::optional<LiveRunState> recorded = change_file(path_, [&](LiveRunMap& runs) {
    Change out;
    const std::string key = live_state_stored_text(report.run_id);
    auto found = runs.find(key);
    if (found == runs.end()) {
      found = runs.emplace(key, LiveRunState::start(config, report.broker_snapshot, now())).first;
    }
    LiveRunState& run = found->second;
    if (report.risk_decision.is_halt()) {
      run.status = LiveRunStatus::Halted;
    } else if (report.risk_decision.is_continue() && !report.submitted_order_ids.empty()) {
      run.status = LiveRunStatus::Submitted;
    } else {
      run.status = LiveRunStatus::Running;
    }
    const UtcDateTime at = now();
    run.updated_at = at;
    run.last_frontier = frontier;
    run.last_risk_decision = report.risk_decision;
    if (!run.account) run.account = report.broker_snapshot.account;
    if (!report.broker_query_error) {
      run.latest_snapshot = report.broker_snapshot;
      run.managed_positions =
          managed_positions_for_policy(report.broker_snapshot.positions, report.run_id, run.reconciliation_policy);
    }
    for (const std::string& id : report.submitted_order_ids) {
      if (std::find(run.placed_order_ids.begin(), run.placed_order_ids.end(), id) == run.placed_order_ids.end()) {
        run.placed_order_ids.push_back(id);
      }
    }
    // Restated before this frontier's own fills join, which are already in
    // the new units.
    for (const CorporateAction& action : report.frontier_metadata.corporate_actions) apply_corporate_action(run, action);
    out.new_fills = append_current_fills(run.trades, report.fills);
    for (LiveFillRecord& trade : run.trades) {
      if (!trade.execution_id) continue;
      const auto update = report.commission_updates.find(*trade.execution_id);
      if (update != report.commission_updates.end()) trade.commission = update->second;
    }
    keep_newest(run.trades, kMaxRunTrades);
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
    if (!report.accounting_error) {
      entry.strategy_pnl = report.run_pnl;
      entry.strategy_equity = run.allocated_capital + report.run_pnl;
    }
    run.audit.push_back(std::move(entry));
    keep_newest(run.audit, kMaxRunAudit);
    if (runtime != nullptr) run.execution_runtime = *runtime;
    out.result = run;
    out.write = true;
    return out;
  });
  return std::move(*recorded);
}

std::optional<LiveRunState> LiveRunStateStore::record_execution_runtime(std::string_view run_id,
                                                                        const LiveExecutionRuntimeState& checkpoint,
                                                                        CheckpointWrite mode,
                                                                        const BrokerExecutionUpdate* update) const {
  return change_file(path_, [&](LiveRunMap& runs) {
    Change out;
    const auto found = runs.find(live_state_stored_text(run_id));
    if (found == runs.end()) return out;
    LiveRunState& run = found->second;
    bool force = mode == CheckpointWrite::Forced || !checkpoint.pending_wind_down.empty() ||
                 (run.execution_runtime && !run.execution_runtime->pending_wind_down.empty());
    run.execution_runtime = checkpoint;
    out.new_fills = append_current_fills(run.trades, checkpoint.pending_fills);
    const std::map<std::string, BrokerCommission> commissions = checkpoint.accounting.commissions();
    if (!commissions.empty()) {
      for (LiveFillRecord& trade : run.trades) {
        if (!trade.execution_id) continue;
        const auto known = commissions.find(*trade.execution_id);
        if (known == commissions.end() || same_commission(trade.commission, known->second)) continue;
        trade.commission = known->second;
        force = true;
      }
    }
    run.updated_at = now();
    if (update != nullptr) {
      std::vector<LiveFillRecord> more = append_current_fills(run.trades, update->fills);
      out.new_fills.insert(out.new_fills.end(), std::make_move_iterator(more.begin()),
                           std::make_move_iterator(more.end()));
      keep_newest(run.trades, kMaxRunTrades);
      out.write = true;
    } else {
      out.write = force || !out.new_fills.empty() || runtime_checkpoint_due();
    }
    out.result = run;
    return out;
  });
}

bool LiveRunStateStore::runtime_checkpoint_due() const {
  ThrottleTable& table = throttle_table();
  const MonotonicClock::Instant at = clocks_.monotonic->now();
  const std::lock_guard<std::mutex> lock(table.lock);
  const auto found = table.last_write.find(path_.string());
  if (found != table.last_write.end() && at - found->second < kRuntimeCheckpointSpacing) return false;
  table.last_write.insert_or_assign(path_.string(), at);
  return true;
}

LiveRunStateStore::PruneResult LiveRunStateStore::prune(const PruneOptions& options) const {
  const LiveStateFileGuard guard = live_state_file_guard(path_);
  const LiveRunMap runs = read_all_unlocked(path_);
  PruneResult result;
  result.plan = plan_prune(runs, options);
  result.kept = runs.size() - result.plan.dropped.size();
  if (!result.plan.empty()) write_planned(path_, runs, result.plan);
  return result;
}

}  // namespace zir
