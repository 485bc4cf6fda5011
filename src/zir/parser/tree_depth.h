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

// The depth test above and the number of nodes of the tree, in one walk.
// When a node lies too deep the walk stops there, and `nodes` counts only
// what it visited up to then.
struct TreeMeasure {
  std::optional<Location> deeper_than_limit;
  std::size_t nodes = 0;
};
TreeMeasure measure_tree(const Statement& root, std::size_t depth_limit);
TreeMeasure measure_tree(const Expression& root, std::size_t depth_limit);

}  // namespace zir
