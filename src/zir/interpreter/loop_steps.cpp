/*
 * Flattens the statement tree of a loop program into a step list by one recursive walk, where a
 * step's index is the size of the list when it is pushed. Two methods call each other: one lays
 * out a loop's rounds around its body, the other lays out a single statement and hands nested
 * loops back to the first. Forward jumps are pushed with target 0 and patched once the steps they
 * skip exist. A refused shape ends the walk with false, and the half-built layout is dropped
 * whole.
 */
#include "zir/interpreter/loop_steps.h"

#include <utility>

namespace zir::loop {
namespace {

class Layer {
 public:
  explicit Layer(const LoopProgram& program) : program_(program) {}

  // Sizes the per-node tables before the walk, which writes them by node index. Node 0 is taken as
  // the root loop, so the program must hold at least one node. The root's init is not laid out
  // here, so its entries stay 0.
  bool lay_out() {
    const std::size_t count = program_.nodes.size();
    layout_.end.assign(count, 0);
    layout_.parent.assign(count, 0);
    // The root loop's init has run in the evaluator: its rounds come first.
    return lay_rounds(0, program_.nodes.front());
  }

  // The body { a; if (c) break; } with a ++ update gives, for a root loop: 0 Round, 1 BlockStart,
  // 2 Statement, 3 IfStart, 4 Break, 5 Update. The round and the break then get target 6, the if
  // gets 5, and the update goes back to 0.
  bool lay_rounds(std::uint32_t at, const Node& loop) {
    const std::uint32_t round = static_cast<std::uint32_t>(layout_.steps.size());
    layout_.steps.push_back(Step{StepKind::Round, false, at, 0});
    // Each loop opens its own pair of lists, so a break or continue in a nested loop binds to that
    // loop and not to the outer one.
    pending_breaks_.emplace_back();
    pending_continues_.emplace_back();
    layout_.parent[loop.second] = at;
    if (!lay(loop.second, true)) return false;
    // A body block with statements: its own step is taken with the round.
    // (Should its work not fit, the evaluator takes the round up from its
    // start and stops at the block, where the budget runs out.)
    const Node& body = program_.nodes[loop.second];
    // The body's BlockStart is pushed right after the round, so round + 1 is that step and round +
    // 2 the block's first statement. An empty block keeps the default of 1.
    if (body.kind == NodeKind::Block && body.count > 0) {
      layout_.steps[round].body_work = static_cast<std::uint32_t>(body.work);
      layout_.steps[round].into_body = 2;
    }
    // Taken before the update's steps are pushed, because continue must still run the update.
    const std::uint32_t update = static_cast<std::uint32_t>(layout_.steps.size());
    if (loop.update == UpdateKind::Step) {
      layout_.steps.push_back(Step{StepKind::Update, false, at, round});
    } else {
      // Only a single assignment or step, or nothing: its value is dropped.
      const Node& statement = program_.nodes[loop.third];
      if (statement.kind != NodeKind::AssignVariable && statement.kind != NodeKind::CompoundVariable &&
          statement.kind != NodeKind::Step && statement.kind != NodeKind::StoreElement &&
          !(statement.kind == NodeKind::Block && statement.count == 0))
        return false;
      layout_.parent[loop.third] = at;
      if (!lay(loop.third, false)) return false;
      // Unlike an Update step, a plain statement does not lead back to the round, so a jump
      // follows it.
      layout_.steps.push_back(Step{StepKind::Jump, false, at, round});
    }
    const std::uint32_t past = static_cast<std::uint32_t>(layout_.steps.size());
    layout_.steps[round].target = past;
    for (const std::uint32_t step : pending_breaks_.back()) layout_.steps[step].target = past;
    for (const std::uint32_t step : pending_continues_.back()) layout_.steps[step].target = update;
    pending_breaks_.pop_back();
    pending_continues_.pop_back();
    layout_.end[at] = past;
    return true;
  }

  bool lay(std::uint32_t at, bool gives_value) {
    const Node& node = program_.nodes[at];
    switch (node.kind) {
      case NodeKind::AssignVariable:
      case NodeKind::CompoundVariable:
      case NodeKind::StoreElement:
      case NodeKind::Step:
        layout_.steps.push_back(Step{StepKind::Statement, gives_value, at, 0});
        break;
      case NodeKind::Block:
        layout_.steps.push_back(Step{StepKind::BlockStart, gives_value, at, 0});
        for (std::uint32_t k = 0; k < node.count; ++k) {
          layout_.parent[node.first + k] = at;
          if (!lay(node.first + k, gives_value)) return false;
        }
        break;
      case NodeKind::If: {
        const std::uint32_t start = static_cast<std::uint32_t>(layout_.steps.size());
        layout_.steps.push_back(Step{StepKind::IfStart, gives_value, at, 0});
        layout_.parent[node.first] = at;
        if (!lay(node.first, gives_value)) return false;
        if (node.second != kNoNode) {
          // With IfStart at 4 and one step in each branch, the jump is 6 and the else branch 7: a
          // false condition goes to 7, and the then branch jumps to 8.
          const std::uint32_t jump = static_cast<std::uint32_t>(layout_.steps.size());
          layout_.steps.push_back(Step{StepKind::Jump, gives_value, at, 0});
          layout_.steps[start].target = static_cast<std::uint32_t>(layout_.steps.size());
          layout_.parent[node.second] = at;
          if (!lay(node.second, gives_value)) return false;
          layout_.steps[jump].target = static_cast<std::uint32_t>(layout_.steps.size());
        } else {
          layout_.steps[start].target = static_cast<std::uint32_t>(layout_.steps.size());
        }
        break;
      }
      case NodeKind::For: {
        if (!gives_value) return false;
        layout_.steps.push_back(Step{StepKind::ForStart, true, at, 0});
        const Node& init = program_.nodes[node.first];
        const bool simple_init = init.kind == NodeKind::AssignVariable ||
                                 init.kind == NodeKind::CompoundVariable ||
                                 init.kind == NodeKind::Step || init.kind == NodeKind::StoreElement ||
                                 (init.kind == NodeKind::Block && init.count == 0);
        if (!simple_init) return false;
        layout_.parent[node.first] = at;
        if (!lay(node.first, false)) return false;
        // Returns past the shared assignment of end below, since lay_rounds sets it for the loop.
        return lay_rounds(at, node);
      }
      case NodeKind::Break:
      case NodeKind::Continue:
        // Without an open loop there is no list to add to, and back() on an empty vector is
        // undefined.
        if (pending_breaks_.empty() || !gives_value) return false;
        (node.kind == NodeKind::Break ? pending_breaks_ : pending_continues_)
            .back()
            .push_back(static_cast<std::uint32_t>(layout_.steps.size()));
        layout_.steps.push_back(Step{node.kind == NodeKind::Break ? StepKind::Break : StepKind::Continue, true, at, 0});
        break;
    }
    layout_.end[at] = static_cast<std::uint32_t>(layout_.steps.size());
    return true;
  }

  StepLayout take() { return std::move(layout_); }

 private:
  const LoopProgram& program_;
  StepLayout layout_;
  // Break and continue steps of the loops being laid out, innermost last,
  // whose targets are known once their loop is.
  std::vector<std::vector<std::uint32_t>> pending_breaks_;
  std::vector<std::vector<std::uint32_t>> pending_continues_;
};

}  // namespace

std::optional<StepLayout> lay_out_steps(const LoopProgram& program) {
  Layer layer(program);
  if (!layer.lay_out()) return std::nullopt;
  return layer.take();
}

}  // namespace zir::loop
