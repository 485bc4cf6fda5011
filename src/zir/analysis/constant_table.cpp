/*
 * Stores numbers by name and journals each overwritten state while a Scope is open, so that
 * rollback can return to the Scope's mark.
 */
#include "zir/analysis/constant_table.h"

#include <utility>

namespace zir {

std::optional<double> ConstantTable::find(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void ConstantTable::set(std::string_view name, double value) {
  auto it = values_.find(name);
  if (open_scopes_ > 0) {
    journal_.push_back(Undo{std::string(name), it == values_.end() ? std::nullopt : std::optional<double>(it->second)});
  }
  if (it == values_.end()) {
    values_.emplace(std::string(name), value);
  } else {
    it->second = value;
  }
}

void ConstantTable::rollback(std::size_t mark) noexcept {
  // Undoing newest first matters: if x was 1 and became 2, then 3, the entries restore 2, then 1.
  while (journal_.size() > mark) {
    Undo& undo = journal_.back();
    if (undo.previous) {
      // The name is present: it was set after its previous value was journalled.
      values_.find(undo.name)->second = *undo.previous;
    } else {
      // An empty previous value means the name was absent before that set().
      values_.erase(undo.name);
    }
    journal_.pop_back();
  }
}

}  // namespace zir
