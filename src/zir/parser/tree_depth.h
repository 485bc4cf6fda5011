#pragma once
// Measuring how deep a tree goes without recursing, so that a tree too deep
// for the recursive walkers can be refused before any of them runs.
#include <cstddef>
#include <optional>

#include "zir/parser/syntax_tree.h"

namespace zir {

// The location of a node (the same one every time) that lies more than `limit`
// nodes below the root, counting the root as depth 1; nullopt when the whole
// tree is within the limit.
std::optional<Location> find_node_deeper_than(const Statement& root, std::size_t limit);
std::optional<Location> find_node_deeper_than(const Expression& root, std::size_t limit);

}  // namespace zir
