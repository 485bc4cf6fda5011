#pragma once
// ConstantTable: identifiers that a script plainly assigned a statically known
// number (x = 30; x = Param("n", 30, ...);), threaded through a statement list
// by the warm-up and option collectors.
//
// A branch or loop body is analysed "with a copy" of the table: names it
// assigns are not seen after it. Instead of copying the whole table for every
// branch (quadratic on long scripts with many ifs), a Scope records what the
// branch changes and undoes it when it ends.
//
//   {
//     ConstantTable::Scope branch(table);
//     walk(then_branch, table);
//   }  // table is as it was before the branch
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zir {

class ConstantTable {
 public:
  ConstantTable() = default;
  ConstantTable(const ConstantTable&) = default;
  ConstantTable& operator=(const ConstantTable&) = default;
  ConstantTable(ConstantTable&&) = default;
  ConstantTable& operator=(ConstantTable&&) = default;

  // The number recorded under exactly this name (case matters).
  std::optional<double> find(std::string_view name) const;
  // Records or replaces the number under the name.
  void set(std::string_view name, double value);
  std::size_t size() const noexcept { return values_.size(); }

  // Undoes, when it ends, every set() made on the table while it lived.
  // Scopes nest and must end in reverse order of their start (as blocks do).
  class Scope {
   public:
    explicit Scope(ConstantTable& table) noexcept : table_(table), mark_(table.journal_.size()) {
      ++table_.open_scopes_;
    }
    ~Scope() {
      table_.rollback(mark_);
      --table_.open_scopes_;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ConstantTable& table_;
    std::size_t mark_;
  };

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Undo {
    std::string name;
    std::optional<double> previous;
  };

  void rollback(std::size_t mark) noexcept;

  std::unordered_map<std::string, double, NameHash, std::equal_to<>> values_;
  std::vector<Undo> journal_;  // only written while a Scope is open
  std::size_t open_scopes_ = 0;
};

}  // namespace zir
