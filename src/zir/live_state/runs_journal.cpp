#include "zir/live_state/runs_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/codec/codec_error.h"
#include "common/codec/json_pretty_writer.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/crash/crash_point.h"
#include "common/file_io.h"
#include "common/fnv1a.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_state/finite_check.h"
#include "zir/live_state/record_delta.h"
#include "zir/live_state/run_state_store.h"

namespace zir::live_state_detail {
namespace {

// A journal is folded into the runs file once it is past this size and
// twice the runs file's: each fold costs what the file holds, so the runs
// file is rewritten once for every few times its size in appends.
constexpr std::int64_t kJournalFoldBytes = std::int64_t{4} << 20;
constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{1} << 30;
constexpr int kJournalVersion = 1;

[[noreturn]] void fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

std::string system_text(int code) { return quenlor::files::error_text(code); }

std::filesystem::path journal_path_of(const std::filesystem::path& file) {
  std::filesystem::path journal = file;
  journal += ".journal";
  return journal;
}

// The file's identity, nothing when there is no file; any other failure of
// stat is `failure` and the reason.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path, const std::string& failure) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(failure + system_text(errno));
  }
  return FileIdentity{info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<FileIdentity> identity_of_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The hashed line of one record.
std::string journal_line(std::string_view record) {
  std::string line;
  line.reserve(record.size() + 18);
  quenlor::append_hex16(line, quenlor::fnv1a64(record));
  line += ' ';
  line += record;
  line += '\n';
  return line;
}

std::string header_record(const std::optional<FileIdentity>& base) {
  std::string text = "{\"journal\":" + std::to_string(kJournalVersion) + ",\"base\":";
  if (!base) return text + "null}";
  return text + "{\"dev\":" + std::to_string(base->dev) + ",\"ino\":" + std::to_string(base->ino) +
         ",\"size\":" + std::to_string(base->size) + ",\"mtime\":" + std::to_string(base->mtime_ns) + "}}";
}

std::map<std::string, CachedRuns>& cache() {
  static std::map<std::string, CachedRuns> held;  // under the guard's process-wide lock
  return held;
}

// --- the runs file -------------------------------------------------------------

// The pretty text of the runs a write keeps, after the check that every
// required number is finite.
std::string serialize_runs(const LiveRunMap& runs, const PrunePlan& plan, std::size_t size_hint) {
  const std::unordered_set<std::string_view> dropped(plan.dropped.begin(), plan.dropped.end());
  const std::unordered_set<std::string_view> trimmed(plan.trimmed.begin(), plan.trimmed.end());
  std::map<std::string_view, LiveRunState> trimmed_runs;
  for (const auto& [id, run] : runs) {
    if (dropped.contains(id)) continue;
    const LiveRunState* written = &run;
    if (trimmed.contains(id)) {
      LiveRunState copy = run;
      if (copy.audit.size() > kMaxTerminalRunAudit) {
        copy.audit.erase(copy.audit.begin(), copy.audit.end() - static_cast<std::ptrdiff_t>(kMaxTerminalRunAudit));
      }
      if (copy.trades.size() > kMaxTerminalRunTrades) {
        copy.trades.erase(copy.trades.begin(), copy.trades.end() - static_cast<std::ptrdiff_t>(kMaxTerminalRunTrades));
      }
      written = &trimmed_runs.emplace(id, std::move(copy)).first->second;
    }
    if (auto place = first_non_finite(*written, id, FiniteScope::Required)) {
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

// --- the journal ---------------------------------------------------------------

void close_journal(CachedRuns& cached) {
  if (cached.journal_fd >= 0) ::close(cached.journal_fd);
  cached.journal_fd = -1;
  cached.journal.reset();
}

// Removes the journal (folded in, or left by a fold that stopped).
void remove_journal(CachedRuns& cached, const std::filesystem::path& file) {
  close_journal(cached);
  const std::filesystem::path journal = journal_path_of(file);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
    fail("write live run state journal failed: " + system_text(errno));
  }
  if (const int code = sync_live_state_folder(file.parent_path()); code != 0) {
    fail("write live run state journal failed: " + system_text(code));
  }
}

void apply_record(LiveRunMap& runs, const JsonValue& record) {
  if (!record.is_object()) throw std::invalid_argument("a record is not an object");
  const auto run = record.find("run");
  if (run == record.end() || !run->is_string()) throw std::invalid_argument("a record without its run");
  const std::string id = run->get<std::string>();
  if (const auto put = record.find("put"); put != record.end()) {
    runs.insert_or_assign(id, read_value<LiveRunState>(*put));
  } else if (record.contains("erase")) {
    runs.erase(id);
  } else if (const auto change = record.find("change"); change != record.end()) {
    const auto found = runs.find(id);
    if (found == runs.end()) throw std::invalid_argument("a change of run " + id + ", which is not there");
    apply_change(*change, found->second);
  } else {
    throw std::invalid_argument("a record that neither puts, erases nor changes");
  }
}

// The records of journal text from `offset` (a line start), applied to
// `runs`; the first line of a whole journal is its header, checked against
// `base`. Returns the end of the last whole line, and whether the header
// named another runs file (nothing applied then).
struct Replayed {
  std::size_t end = 0;
  bool stale = false;
};

Replayed replay(std::string_view text, std::size_t offset, bool from_start, const std::optional<FileIdentity>& base,
                LiveRunMap& runs) {
  Replayed out;
  out.end = offset;
  std::size_t line_number = 0;
  std::size_t at = offset;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) break;  // cut short by a stopped writer
    const std::string_view line = text.substr(at, newline - at);
    ++line_number;
    const auto bad = [&](const std::string& why) {
      fail("parse live run state failed: journal line " + std::to_string(line_number) + ": " + why);
    };
    if (line.size() < 18 || line[16] != ' ') bad("not a hashed record");
    const std::string_view record = line.substr(17);
    std::string hash;
    quenlor::append_hex16(hash, quenlor::fnv1a64(record));
    if (line.substr(0, 16) != hash) bad("its hash does not match");
    JsonValue value;
    try {
      value = quenlor::codec::read_json_text<JsonValue>(record);
    } catch (const quenlor::codec::CodecError& error) {
      bad(error.message());
    }
    if (from_start && at == offset) {
      const auto version = value.is_object() ? value.find("journal") : value.end();
      if (version == value.end() || *version != kJournalVersion) bad("not a journal header");
      const auto named = value.find("base");
      if (named == value.end()) bad("not a journal header");
      std::optional<FileIdentity> header_base;
      if (!named->is_null()) {
        // Whole numbers alone: any other header names no runs file there is.
        const auto whole = [&](const char* key) -> std::int64_t {
          const auto found = named->is_object() ? named->find(key) : named->end();
          if (found == named->end() || !found->is_number_integer()) return -1;
          return found->get<std::int64_t>();
        };
        header_base = FileIdentity{static_cast<dev_t>(whole("dev")), static_cast<ino_t>(whole("ino")), whole("size"),
                                   whole("mtime")};
      }
      if (header_base != base) {
        out.stale = true;
        return out;
      }
    } else {
      try {
        apply_record(runs, value);
      } catch (const quenlor::codec::CodecError& error) {
        bad(error.message());
      } catch (const std::exception& error) {
        bad(error.what());
      }
    }
    at = newline + 1;
    out.end = at;
  }
  return out;
}

std::string read_journal_text(int fd, std::uint64_t from, std::uint64_t to) {
  std::string text(static_cast<std::size_t>(to - from), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("read live run state failed: " + (n < 0 ? system_text(errno) : std::string("journal cut short")));
    done += static_cast<std::size_t>(n);
  }
  return text;
}

// Cuts a last line a stopped writer left unfinished.
void cut_to(CachedRuns& cached, std::uint64_t end) {
  if (static_cast<std::int64_t>(end) == cached.journal->size) return;
  if (::ftruncate(cached.journal_fd, static_cast<off_t>(end)) != 0 || ::fsync(cached.journal_fd) != 0) {
    fail("write live run state journal failed: " + system_text(errno));
  }
  cached.journal = identity_of_fd(cached.journal_fd);
  if (!cached.journal) fail("write live run state journal failed: " + system_text(errno));
}

// Reads both files afresh.
void load(CachedRuns& cached, const std::filesystem::path& file) {
  close_journal(cached);
  cached.stale = false;
  cached.runs_file = identity_of(file, "read live run state failed: ");
  cached.runs = read_runs_file(file);
  const std::filesystem::path journal = journal_path_of(file);
  const int fd = ::open(journal.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return;
    fail("read live run state failed: " + system_text(errno));
  }
  cached.journal_fd = fd;
  cached.journal = identity_of_fd(fd);
  if (!cached.journal) fail("read live run state failed: " + system_text(errno));
  if (static_cast<std::uint64_t>(cached.journal->size) > kMaxJournalBytes) {
    fail("read live run state failed: journal larger than " + std::to_string(kMaxJournalBytes) + " bytes");
  }
  const std::string text = read_journal_text(fd, 0, static_cast<std::uint64_t>(cached.journal->size));
  if (!quenlor::codec::is_valid_utf8(text)) fail("read live run state failed: journal is not valid UTF-8");
  const Replayed replayed = replay(text, 0, true, cached.runs_file, cached.runs);
  if (replayed.stale) {
    remove_journal(cached, file);
    return;
  }
  cut_to(cached, replayed.end);
}

// Applies what another writer appended since the last look.
void catch_up(CachedRuns& cached, std::int64_t size) {
  const std::uint64_t from = static_cast<std::uint64_t>(cached.journal->size);
  const std::string text = read_journal_text(cached.journal_fd, from, static_cast<std::uint64_t>(size));
  if (!quenlor::codec::is_valid_utf8(text)) fail("read live run state failed: journal is not valid UTF-8");
  cached.journal->size = size;
  const Replayed replayed = replay(text, 0, false, std::nullopt, cached.runs);
  cut_to(cached, from + replayed.end);
}

}  // namespace

CachedRuns::CachedRuns(CachedRuns&& other) noexcept
    : runs(std::move(other.runs)),
      runs_file(other.runs_file),
      journal(other.journal),
      journal_fd(std::exchange(other.journal_fd, -1)),
      stale(other.stale) {}

CachedRuns& CachedRuns::operator=(CachedRuns&& other) noexcept {
  if (this != &other) {
    if (journal_fd >= 0) ::close(journal_fd);
    runs = std::move(other.runs);
    runs_file = other.runs_file;
    journal = other.journal;
    journal_fd = std::exchange(other.journal_fd, -1);
    stale = other.stale;
  }
  return *this;
}

CachedRuns::~CachedRuns() {
  if (journal_fd >= 0) ::close(journal_fd);
}

LiveRunMap read_runs_file(const std::filesystem::path& file) {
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

CachedRuns& cached_runs(const std::filesystem::path& file) {
  const std::string key = file.string();
  auto [at, fresh] = cache().try_emplace(key);
  CachedRuns& cached = at->second;
  try {
    if (!fresh && !cached.stale) {
      const std::optional<FileIdentity> runs_file = identity_of(file, "read live run state failed: ");
      const std::optional<FileIdentity> journal =
          identity_of(journal_path_of(file), "read live run state failed: ");
      const bool same_journal = journal.has_value() == cached.journal.has_value() &&
                                (!journal || (journal->dev == cached.journal->dev && journal->ino == cached.journal->ino));
      if (runs_file == cached.runs_file && same_journal) {
        if (!journal || journal->size == cached.journal->size) return cached;
        if (journal->size > cached.journal->size) {
          catch_up(cached, journal->size);
          return cached;
        }
      }
    }
    load(cached, file);
  } catch (...) {
    cache().erase(at);
    throw;
  }
  return cached;
}

void forget_cached_runs(const std::filesystem::path& file) { cache().erase(file.string()); }

void write_runs_file(CachedRuns& cached, const std::filesystem::path& file, const PrunePlan& plan) {
  create_live_state_folder(file);
  const std::size_t hint = cached.runs_file ? static_cast<std::size_t>(cached.runs_file->size) : 0;
  commit_text(file, serialize_runs(cached.runs, plan, hint));
  for (const std::string& id : plan.dropped) cached.runs.erase(id);
  for (const std::string& id : plan.trimmed) {
    LiveRunState& run = cached.runs.at(id);
    if (run.audit.size() > kMaxTerminalRunAudit) {
      run.audit.erase(run.audit.begin(), run.audit.end() - static_cast<std::ptrdiff_t>(kMaxTerminalRunAudit));
    }
    if (run.trades.size() > kMaxTerminalRunTrades) {
      run.trades.erase(run.trades.begin(), run.trades.end() - static_cast<std::ptrdiff_t>(kMaxTerminalRunTrades));
    }
  }
  // From here the runs file holds everything: a journal left behind by a
  // stop before its removal names the old file as its base and is dropped.
  cached.runs_file = identity_of(file, "commit live run state failed: ");
  remove_journal(cached, file);
}

void append_journal(CachedRuns& cached, const std::filesystem::path& file, std::span<const std::string> records) {
  if (records.empty()) return;
  std::string bytes;
  for (const std::string& record : records) bytes += journal_line(record);
  const std::filesystem::path journal = journal_path_of(file);
  bool created = false;
  if (cached.journal_fd < 0) {
    create_live_state_folder(file);
    // A journal that is there although none was found is the leftover of a
    // writer stopped between the file's creation and its header.
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
      fail("write live run state journal failed: " + system_text(errno));
    }
    // Read as well as appended to: the records other writers append are
    // read through it.
    const int fd = ::open(journal.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("write live run state journal failed: " + system_text(errno));
    cached.journal_fd = fd;
    cached.journal = FileIdentity{};
    bytes.insert(0, journal_line(header_record(cached.runs_file)));
    created = true;
  }
  const std::int64_t before = created ? 0 : cached.journal->size;
  if (!write_live_state_bytes(cached.journal_fd, bytes) || ::fsync(cached.journal_fd) != 0 ||
      (created && sync_live_state_folder(file.parent_path()) != 0)) {
    const int code = errno;
    // What reached the file is taken back, so that a failed call changes
    // nothing (a reader would otherwise apply a whole line of it).
    if (::ftruncate(cached.journal_fd, before) == 0) (void)::fsync(cached.journal_fd);
    fail("write live run state journal failed: " + system_text(code));
  }
  QUENLOR_CRASH_POINT("store.after_append");
  cached.journal = identity_of_fd(cached.journal_fd);
  if (!cached.journal) fail("write live run state journal failed: " + system_text(errno));
  const std::int64_t runs_size = cached.runs_file ? cached.runs_file->size : 0;
  if (cached.journal->size < std::max(kJournalFoldBytes, 2 * runs_size)) return;
  try {
    write_runs_file(cached, file, plan_prune(cached.runs));
  } catch (const InterpreterError& error) {
    // The records are durable in the journal: the fold is tried again at
    // the next append.
    quenlor::log::warn("live runs journal not folded into the runs file", {{"error", error.text()}});
    cached.stale = true;
  }
}

}  // namespace zir::live_state_detail
