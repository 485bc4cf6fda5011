#include "zir/functions/function_registry.h"

#include <optional>
#include <string>

#include "common/ascii_case.h"
#include "zir/parser/unicode.h"

namespace zir {
namespace {

// Names that are already upper-case ASCII (what the parser stores for every
// call) are looked up as they are, without a copy.
using quenlor::is_upper_ascii_text;

}  // namespace

void FunctionRegistry::insert(std::string_view name, BuiltinHandler handler) {
  std::string key = is_upper_ascii_text(name) ? std::string(name) : unicode::to_ascii_upper(name).value_or(std::string(name));
  handlers_.insert_or_assign(std::move(key), handler);
}

void FunctionRegistry::insert_all(std::span<const BuiltinEntry> entries) {
  for (const BuiltinEntry& entry : entries) insert(entry.name, entry.handler);
}

BuiltinHandler FunctionRegistry::find(std::string_view key) const noexcept {
  const auto it = handlers_.find(key);
  return it == handlers_.end() ? nullptr : it->second;
}

BuiltinHandler FunctionRegistry::lookup(std::string_view called_name) const {
  if (handlers_.empty()) return nullptr;
  if (is_upper_ascii_text(called_name)) return find(called_name);
  const std::optional<std::string> upper = unicode::to_ascii_upper(called_name);
  return upper ? find(*upper) : nullptr;
}

void build_function_registry(FunctionRegistry& registry) {
  // Families register here in their fixed order (array, chart, composite,
  // date and time, economic event, exploration, indicators, math, misc,
  // params, pattern, foreign symbols and variables, statistic, string, time
  // frames, trading) as they land; a later insert of a key replaces an
  // earlier one.
  (void)registry;
}

const FunctionRegistry& function_registry() {
  static const FunctionRegistry registry = [] {
    FunctionRegistry built;
    build_function_registry(built);
    return built;
  }();
  return registry;
}

}  // namespace zir
