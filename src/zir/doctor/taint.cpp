#include "zir/doctor/taint.h"

#include <algorithm>
#include <utility>

#include "zir/market/hash_mix.h"

namespace zir::doctor {

std::string_view to_string(LeakKind kind) {
  switch (kind) {
    case LeakKind::Shift:
      return "Shift";
    case LeakKind::Repaint:
      return "Repaint";
    case LeakKind::WholeSeries:
      return "WholeSeries";
    case LeakKind::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

std::size_t SourceTable::Hash::operator()(const TaintSource& source) const {
  zir::market_detail::HashMix hash;
  hash.add_text(source.rule);
  hash.add(static_cast<std::uint64_t>(source.kind));
  hash.add(static_cast<std::uint64_t>(source.shift));
  hash.add(source.line);
  hash.add(source.column);
  hash.add_text(source.name);
  hash.add_text(source.loop_variable);
  return hash.value();
}

SourceId SourceTable::intern(const TaintSource& source) {
  const auto [it, added] = ids_.try_emplace(source, static_cast<SourceId>(sources_.size()));
  if (added) sources_.push_back(source);
  return it->second;
}

namespace {

template <typename T>
using Shared = std::shared_ptr<const std::vector<T>>;

// The list a taint may change: its own when no other taint holds it (the
// lists are made non-const and only shared as const), else a copy of it.
template <typename T>
std::vector<T>& own_list(Shared<T>& list, std::size_t room) {
  if (list && list.use_count() == 1) return const_cast<std::vector<T>&>(*list);
  auto copy = std::make_shared<std::vector<T>>();
  copy->reserve(room);
  if (list) copy->assign(list->begin(), list->end());
  std::vector<T>& own = *copy;
  list = std::move(copy);
  return own;
}

// Appends the entries of `theirs` that `mine` lacks, in their order, while
// `mine` has room; an entry that finds no room marks the taint. `mine` is
// changed (or copied, when another taint holds it) only when an entry is
// really appended.
template <typename T>
void append_missing(Shared<T>& mine, const Shared<T>& theirs, std::size_t limit, bool& capped) {
  if (!theirs || theirs->empty() || mine == theirs) return;
  static const std::vector<T> none;
  const std::vector<T>* current = mine ? mine.get() : &none;
  std::vector<T>* own = nullptr;
  for (const T& entry : *theirs) {
    if (std::find(current->begin(), current->end(), entry) != current->end()) continue;
    if (current->size() >= limit) {
      capped = true;
      return;
    }
    if (own == nullptr) {
      own = &own_list(mine, std::min(limit, current->size() + theirs->size()));
      current = own;
    }
    own->push_back(entry);
  }
}

template <typename T>
bool same_entries(const Shared<T>& a, const Shared<T>& b) {
  if (a == b) return true;
  const bool a_empty = !a || a->empty();
  const bool b_empty = !b || b->empty();
  if (a_empty || b_empty) return a_empty == b_empty;
  return *a == *b;
}

}  // namespace

const std::vector<SourceId>& Taint::empty_sources() {
  static const std::vector<SourceId> none;
  return none;
}

const std::vector<std::size_t>& Taint::empty_trace() {
  static const std::vector<std::size_t> none;
  return none;
}

Taint Taint::with_source(SourceId source, std::size_t step_line) {
  Taint taint;
  taint.sources_ = std::make_shared<std::vector<SourceId>>(1, source);
  taint.trace_ = std::make_shared<std::vector<std::size_t>>(1, step_line);
  return taint;
}

void Taint::merge(const Taint& other) {
  if (other.capped_) capped_ = true;
  append_missing(sources_, other.sources_, kMaxSources, capped_);
  append_missing(trace_, other.trace_, kMaxTraceSteps, capped_);
}

void Taint::merge(Taint&& other) {
  // Merging into a clean value (the common case) takes the other's lists
  // as they are.
  if (!live() && trace().empty() && !capped_) {
    *this = std::move(other);
    return;
  }
  merge(static_cast<const Taint&>(other));
}

void Taint::add_step(std::size_t line) {
  const std::vector<std::size_t>& current = trace();
  if (std::find(current.begin(), current.end(), line) != current.end()) return;
  if (current.size() >= kMaxTraceSteps) {
    capped_ = true;
    return;
  }
  own_list(trace_, current.size() + 1).push_back(line);
}

Taint Taint::with_sources(std::vector<SourceId> sources) const {
  Taint taint = *this;
  taint.sources_ = std::make_shared<std::vector<SourceId>>(std::move(sources));
  return taint;
}

bool Taint::operator==(const Taint& other) const {
  return capped_ == other.capped_ && same_entries(sources_, other.sources_) && same_entries(trace_, other.trace_);
}

}  // namespace zir::doctor
