#pragma once
// LiveBracketRegistry: every software bracket of the bridge process. It
// stages brackets for the command loop, binds broker orders to bracket legs
// by their remark (remark.h), applies order and fill pushes to the quantity
// books (oca.h), says which follow-up orders are needed and removes the
// brackets that are done. It makes no requests itself: the actions it
// returns are the action driver's to carry out.
//
// A synchronous object; one registry lives behind one asynchronous mutex,
// and each operation, the file write included, runs to its end while the
// caller holds it. Callers release the mutex before they place orders or
// carry out returned actions.
//
// Every change is durable before the operation returns: the whole registry
// is written to its state file (state_file.h). When the write fails the
// change is taken back in memory (the bracket as it was, a fill id just
// recorded forgotten again, an id it pushed out put back), the actions are
// dropped and the write's text is returned: memory never runs ahead of the
// file. An operation that finds nothing to do returns false or an empty list
// and writes nothing. A registry without a path writes nothing and every
// write succeeds.
//
// Results (result.h): a change result is true (changed and written), false
// (nothing to do) or an error text; an action result the actions (maybe
// none) or an error text. The texts, {run_key} as passed in, quantities in
// the shortest plain decimal that reads back (100.0 as "100"):
//   "cannot load persisted futu bracket registry {path}: {err}"
//       load_from_path: any failure but a missing file; nothing is touched
//   "failed to persist {path}: {system text}"
//   "failed to encode {path}: non-finite number"
//   "order spec holds a non-finite {field}"
//       every operation that stores a spec, after its own checks
//   "bracket {run_key} is already staged with different protective children"
//   "tracked explicit exit quantity must be finite and positive"
//   "cannot attach explicit exit for {run_key}: bracket has no open filled quantity"
//   "explicit exit quantity {qty} exceeds bracket open quantity {open} for {run_key}"
//   "cannot safely place explicit exit for {run_key}: protective order is not broker-confirmed"
//   "bracket {run_key} already tracks a different explicit exit"
//   "tracked protective quantity must be finite and positive"
//   "protective order account/security conflicts with bracket {run_key}"
//   "bracket {run_key} already tracks a different {tp|sl} order"
//   "bracket capacity reached (4096)"
//       register_bracket and prepare_standalone_protection, for a new
//       bracket when kMaxBrackets are held: the file never grows without end
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "futulink/bracket/live_bracket.h"
#include "futulink/bracket/oca.h"
#include "futulink/bracket/order_spec.h"
#include "futulink/bracket/remark.h"
#include "futulink/bracket/result.h"
#include "futulink/bracket/seen_fill_ids.h"
#include "futulink/bracket/state_file.h"

namespace futulink {

// The most brackets one registry holds.
inline constexpr std::size_t kMaxBrackets = 4096;

class LiveBracketRegistry {
 public:
  // Fail-closed: only a missing file gives an empty registry; any other
  // failure (no permission, a directory, bad syntax, a wrong type, a missing
  // or repeated key) is an error, and the file stays as it is.
  static FutuResult<LiveBracketRegistry> load_from_path(std::filesystem::path path);
  // A registry that keeps nothing on disk.
  static LiveBracketRegistry in_memory() { return LiveBracketRegistry(std::nullopt); }

  // --- registration, entry and protective orders (the command loop, the action driver)

  // A new staged bracket with these children (true); false when the run key
  // holds one with equal children, whatever state it has reached.
  FutuResult<bool> register_bracket(const std::string& run_key, std::optional<FutuOrderSpec> take_profit,
                                    std::optional<FutuOrderSpec> stop_loss);
  FutuResult<bool> record_parent_order(const std::string& run_key, FutuOrderId parent_id);
  std::optional<FutuOrderId> parent_order_id(const std::string& run_key) const;
  FutuResult<bool> record_child_order(const std::string& run_key, Leg leg, FutuOrderId order_id);
  // The leg's placement failed: its armed quantity goes back to its filled
  // one and its identity is cleared, so the next reconciliation places it
  // again when nothing of it had filled.
  FutuResult<bool> reject_child_place(const std::string& run_key, Leg leg);
  FutuResult<bool> remove(const std::string& run_key);

  // --- pushes (the push loop, the rehydration)

  // Binds the pushed order to the leg its remark names.
  FutuResult<bool> adopt_order_identity(std::string_view remark, FutuOrderId order_id, bool dead, double order_qty,
                                        double filled_qty);
  // The order's state (cumulative filled quantity, dead: final, nothing more
  // will fill), reconciled.
  FutuResult<LiveBracketActions> on_order_update(std::string_view remark, double filled_qty, bool dead);
  // One execution; a fill id already applied, a blank one, a quantity that
  // is not above QTY_EPSILON (NaN too) or an order of no bracket does nothing.
  FutuResult<LiveBracketActions> on_fill_update(const std::string& fill_id, const FutuOrderId& order_id, double qty);
  // The distinct headers of the brackets' legs, first seen first.
  std::vector<TrdHeader> tracked_headers() const;

  // --- explicit exits and standalone protection (the command loop)

  // true: track the order as its bracket's explicit exit (staged until
  // record_exit_order or reject_exit_place).
  FutuResult<bool> prepare_exit(FutuOrderSpec spec);
  FutuResult<LiveBracketActions> record_exit_order(std::string_view remark, FutuOrderId order_id);
  FutuResult<bool> reject_exit_place(std::string_view remark);
  // true: track the order as a protective leg, of its bracket or of a new
  // standalone one.
  FutuResult<bool> prepare_standalone_protection(FutuOrderSpec spec);
  FutuResult<bool> record_standalone_protection_order(std::string_view remark, FutuOrderId order_id);
  FutuResult<bool> reject_standalone_protection_place(std::string_view remark);

  // --- what it holds

  const BracketMap& brackets() const noexcept { return brackets_; }
  const LiveBracket* find(const std::string& run_key) const;
  const SeenFillIds& seen_fill_ids() const noexcept { return seen_fill_ids_; }
  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

 private:
  explicit LiveBracketRegistry(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

  // What a change replaced: the one bracket it touched (absent when the run
  // key held none) and the fill id it recorded.
  struct Snapshot {
    std::string run_key;
    std::optional<LiveBracket> before;
    SeenFillIds::Added fill;
  };
  // Also drops the bracket's text from the write cache: every change of a
  // bracket takes a snapshot first.
  Snapshot snapshot(const std::string& run_key);
  void restore(Snapshot&& snapshot);
  std::optional<std::string> persist() const;
  // Writes the registry; on failure restores the snapshot and returns the
  // write's text in place of `result`.
  template <class T>
  FutuResult<T> commit(Snapshot&& snapshot, T result) {
    if (std::optional<std::string> error = persist()) {
      restore(std::move(snapshot));
      return FutuError{std::move(*error)};
    }
    return result;
  }

  // Reconciles the bracket under `run_key`, translates the steps, and
  // applies the removal check (kept while an exit is staged without an
  // identity when `keep_staged_exit`).
  LiveBracketActions reconcile_and_settle(const std::string& run_key, bool keep_staged_exit);

  LiveBracket* find_mutable(const std::string& run_key);
  static std::string capacity_text() { return "bracket capacity reached (" + std::to_string(kMaxBrackets) + ")"; }

  std::optional<std::filesystem::path> path_;
  BracketMap brackets_;
  SeenFillIds seen_fill_ids_;
  // The file texts of the brackets unchanged since they were last written.
  mutable BracketTextCache written_;
};

}  // namespace futulink
