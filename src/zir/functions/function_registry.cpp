#include "zir/functions/function_registry.h"

#include <atomic>
#include <optional>
#include <string>

#include "common/ascii_case.h"

namespace zir {
namespace {

// Ids of registry contents, shared by every registry of the process; 0 is
// never handed out.
std::uint32_t next_registry_id() noexcept {
  static std::atomic<std::uint32_t> counter{0};
  std::uint32_t id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  while (id == 0) id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return id;
}

}  // namespace

FunctionRegistry::FunctionRegistry() : id_(next_registry_id()) {}

void FunctionRegistry::insert(std::string_view name, BuiltinHandler handler, bool element_wise, bool pure,
                              SwappedPairHandler swapped_pair) {
  std::string key = quenlor::ascii_upper(name);
  if (const auto found = slots_.find(key); found != slots_.end()) {
    handlers_[found->second] = handler;
    element_wise_[found->second] = element_wise;
    pure_[found->second] = pure;
    swapped_pairs_[found->second] = swapped_pair;
  } else {
    slots_.emplace(std::move(key), static_cast<std::uint32_t>(handlers_.size()));
    handlers_.push_back(handler);
    element_wise_.push_back(element_wise);
    pure_.push_back(pure);
    swapped_pairs_.push_back(swapped_pair);
  }
  id_ = next_registry_id();
}

void FunctionRegistry::insert_all(std::span<const BuiltinEntry> entries) {
  for (const BuiltinEntry& entry : entries) insert(entry.name, entry.handler);
}

void FunctionRegistry::insert_all(std::span<const BuiltinSpec> rows) {
  for (const BuiltinSpec& row : rows)
    if (row.handler != nullptr) insert(row.name, row.handler, row.element_wise, row.pure, row.swapped_pair);
}

std::optional<std::uint32_t> FunctionRegistry::slot_of_key(std::string_view key) const {
  const auto found = slots_.find(key);
  if (found == slots_.end()) return std::nullopt;
  return found->second;
}

BuiltinHandler FunctionRegistry::find(std::string_view key) const noexcept {
  const auto found = slots_.find(key);
  return found == slots_.end() ? nullptr : handlers_[found->second];
}

std::optional<std::uint32_t> FunctionRegistry::slot_of(std::string_view called_name) const {
  if (slots_.empty()) return std::nullopt;
  // Names that are already upper-case ASCII (what the parser stores for every
  // call) are looked up as they are, without a copy. Only ASCII letters are
  // folded, as the parser, the catalogue and the doctor fold them: a name
  // that only full Unicode upper-casing would turn into a key (a long s, a
  // dotless i) names no built-in, so that no call runs as a built-in the
  // static checks do not recognise.
  if (quenlor::is_upper_ascii_text(called_name)) return slot_of_key(called_name);
  return slot_of_key(quenlor::ascii_upper(called_name));
}

BuiltinHandler FunctionRegistry::lookup(std::string_view called_name) const {
  const std::optional<std::uint32_t> slot = slot_of(called_name);
  return slot ? handlers_[*slot] : nullptr;
}

const FunctionRegistry& empty_function_registry() {
  static const FunctionRegistry registry;
  return registry;
}

}  // namespace zir
