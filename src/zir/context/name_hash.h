#pragma once
// Hashing for maps and sets keyed by names, so that lookups take a
// std::string_view without building a std::string, and a name looked up in
// several maps in a row is hashed only once (PrehashedName).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zir {

inline std::size_t hash_name(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

// A name with its hash worked out once; a lookup key for NameMap and NameSet.
struct PrehashedName {
  explicit PrehashedName(std::string_view name) noexcept : text(name), hash(hash_name(name)) {}
  PrehashedName(std::string_view name, std::size_t precomputed) noexcept : text(name), hash(precomputed) {}

  std::string_view text;
  std::size_t hash;

  friend bool operator==(const PrehashedName& name, std::string_view other) noexcept { return name.text == other; }
};

struct TransparentNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return hash_name(name); }
  std::size_t operator()(const PrehashedName& name) const noexcept { return name.hash; }
};

using NameSet = std::unordered_set<std::string, TransparentNameHash, std::equal_to<>>;

template <class V>
using NameMap = std::unordered_map<std::string, V, TransparentNameHash, std::equal_to<>>;

}  // namespace zir
