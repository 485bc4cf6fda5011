/*
 * Measures statement and expression trees with an explicit stack in heap memory, so deep nesting
 * does not consume call stack. run() pops a node, records its depth, counts it and pushes its
 * children one level deeper, until the stack is empty or a node exceeds the limit. Depth and count
 * persist in the walker, so the entry points build a fresh DepthWalk for each tree.
 */
#include "zir/parser/tree_depth.h"

#include <vector>

#include "zir/parser/tree_walk.h"

namespace zir {
namespace {

// Exactly one of the two pointers is set, and run() tells the kinds apart by testing statement.
// The nodes are borrowed, so the tree must stay unchanged during the walk.
struct Pending {
  const Statement* statement;
  const Expression* expression;
  std::size_t depth;
};

class DepthWalk {
 public:
  explicit DepthWalk(std::size_t limit) : limit_(limit) {}

  template <class Node>
  std::optional<Location> run(const Node& root) {
    // depth_ is still 0 here, which gives the root depth 1.
    push(&root);
    while (!stack_.empty()) {
      // Copied, because the pop ends the life of the stack element.
      const Pending node = stack_.back();
      stack_.pop_back();
      depth_ = node.depth;
      ++nodes_;
      const Location& at = node.statement ? node.statement->location : node.expression->location;
      // With limit 2 a root and its children pass and a grandchild, at depth 3, is returned; limit
      // 0 returns the root. The node that fails has already been counted.
      if (depth_ > limit_) return at;
      if (node.statement) {
        children(*node.statement);
      } else {
        children(*node.expression);
      }
    }
    return std::nullopt;
  }

  std::size_t nodes() const { return nodes_; }

 private:
  void push(const Statement* s) {
    // Drops absent children, so callers can pass optional parts directly. depth_ is the depth of
    // the parent being expanded.
    if (s) stack_.push_back({s, nullptr, depth_ + 1});
  }
  void push(const Expression* e) {
    if (e) stack_.push_back({nullptr, e, depth_ + 1});
  }

  void children(const Statement& s) {
    using S = Statement;
    // Listed here instead of using the statement form of for_each_child, which leaves out
    // assignment targets; those must count towards depth and size as well.
    if (const auto* k = s.as<S::ExpressionStatement>()) {
      push(&k->expression);
    } else if (const auto* k = s.as<S::Assignment>()) {
      push(&k->target);
      push(k->value.get());
    } else if (const auto* k = s.as<S::Block>()) {
      for (const auto& child : k->statements) push(&child);
    } else if (const auto* k = s.as<S::If>()) {
      push(&k->condition);
      push(k->then_branch.get());
      push(k->else_branch.get());
    } else if (const auto* k = s.as<S::For>()) {
      push(k->init.get());
      push(&k->condition);
      push(k->update.get());
      push(k->body.get());
    } else if (const auto* k = s.as<S::FunctionDefinition>()) {
      push(k->body.get());
    } else if (const auto* k = s.as<S::Return>()) {
      for (const auto& e : k->values) push(&e);
    } else if (const auto* k = s.as<S::MultiAssignment>()) {
      for (const auto& e : k->targets) push(&e);
      push(k->value.get());
    }
  }

  void children(const Expression& e) {
    for_each_child(e, [this](const Expression& child) { push(&child); });
  }

  std::size_t limit_;
  std::size_t depth_ = 0;
  std::size_t nodes_ = 0;
  std::vector<Pending> stack_;
};

}  // namespace

std::optional<Location> find_node_deeper_than(const Statement& root, std::size_t limit) {
  return DepthWalk(limit).run(root);
}

std::optional<Location> find_node_deeper_than(const Expression& root, std::size_t limit) {
  return DepthWalk(limit).run(root);
}

namespace {

template <class Node>
TreeMeasure measure_any_tree(const Node& root, std::size_t depth_limit) {
  DepthWalk walk(depth_limit);
  TreeMeasure measure;
  // The walk has to come first, since nodes() reports what it has visited.
  measure.deeper_than_limit = walk.run(root);
  measure.nodes = walk.nodes();
  return measure;
}

}  // namespace

TreeMeasure measure_tree(const Statement& root, std::size_t depth_limit) { return measure_any_tree(root, depth_limit); }

TreeMeasure measure_tree(const Expression& root, std::size_t depth_limit) {
  return measure_any_tree(root, depth_limit);
}

}  // namespace zir
