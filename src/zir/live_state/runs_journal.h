#pragma once
// The live runs file and its write-ahead journal, as the store sees them
// while it holds the guard (run_state_store.h): the runs both hold, kept in
// memory between operations and read afresh only when another writer has
// changed them, the journal's appends and the compaction that folds the
// journal into the runs file.
//
// The journal, "<runs file>.journal" (0600, never opened through a link),
// is a list of lines, each one JSON record after the 16 lower-case hex
// digits of its bytes' FNV-1a hash and a space:
//   {"journal":1,"base":{"dev","ino","size","mtime"}|null}   the first line:
//        the runs file the journal continues (its identity when the journal
//        began; null: there was none)
//   {"run":ID,"put":RECORD}       the run's whole record
//   {"run":ID,"erase":true}       the run gone
//   {"run":ID,"change":CHANGE}    what changed in the run (record_delta.h)
// A reader takes the runs file, then each record in order. A journal whose
// base is not the runs file it finds is one a compaction already folded in
// (the runs file was renamed into place before the journal went): it is
// removed unread. A last line cut short (a writer stopped in the middle of
// an append) is dropped and cut off before the next append; any other
// line that is not a record with its hash makes every operation fail
// ("parse live run state failed: journal line N: ...") until it is mended.
//
// Writing: an append is one write of its records, then fsync (the first
// append also creates the journal, with its header, and syncs the folder);
// crash point "store.after_append" follows it. A compaction writes the runs
// file whole (temporary file, fsync, rename, folder sync: the crash points
// "store.before_rename" and "store.after_rename") and then removes the
// journal; it runs when the journal passes max(4 MiB, twice the runs file)
// and whenever the store asks for it.
//
// Errors: InterpreterError (Runtime) with the store's messages, and
//   "write live run state journal failed: ERROR"
//   "parse live run state failed: journal line N: MESSAGE"
// After a failure the runs held in memory are dropped, so that the next
// operation reads what the files hold.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "zir/live_state/run_state.h"

namespace zir {
struct PrunePlan;
}

namespace zir::live_state_detail {

// A file as stat shows it: the same file, unchanged, has the same identity.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct CachedRuns {
  CachedRuns() = default;
  CachedRuns(CachedRuns&& other) noexcept;
  CachedRuns& operator=(CachedRuns&& other) noexcept;
  CachedRuns(const CachedRuns&) = delete;
  CachedRuns& operator=(const CachedRuns&) = delete;
  ~CachedRuns();

  LiveRunMap runs;                          // the runs file with the journal applied
  std::optional<FileIdentity> runs_file;    // what the runs were read from; absent: no runs file
  std::optional<FileIdentity> journal;      // the journal as last read or written; absent: none
  int journal_fd = -1;                      // open for appends while there is a journal
  bool stale = false;                       // read both files afresh at the next look
};

// The runs of `file`, read afresh only when the files changed since.
CachedRuns& cached_runs(const std::filesystem::path& file);
// Drops what is held of `file` (after a failure).
void forget_cached_runs(const std::filesystem::path& file);

// Appends the records (each one JSON object on one line) in one durable
// write; compacts when the journal has passed its limit (a compaction that
// fails is logged, the runs held marked stale, and the fold tried again at
// a later append).
void append_journal(CachedRuns& cached, const std::filesystem::path& file, std::span<const std::string> records);

// Writes cached.runs whole as the runs file (pruned by `plan`) and removes
// the journal.
void write_runs_file(CachedRuns& cached, const std::filesystem::path& file, const PrunePlan& plan);

// The runs file alone, without its journal (empty when there is none).
LiveRunMap read_runs_file(const std::filesystem::path& file);

}  // namespace zir::live_state_detail
