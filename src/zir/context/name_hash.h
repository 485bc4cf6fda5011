#pragma once
// Hashing for maps and sets keyed by names, so that lookups take a
// std::string_view without building a std::string.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zir {

struct TransparentNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

using NameSet = std::unordered_set<std::string, TransparentNameHash, std::equal_to<>>;

template <class V>
using NameMap = std::unordered_map<std::string, V, TransparentNameHash, std::equal_to<>>;

}  // namespace zir
