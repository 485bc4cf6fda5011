#include "zir/interpreter/loop_program.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/ascii_case.h"
#include "zir/parser/name_tables.h"

namespace zir::loop {
namespace {

// What the evaluator charges for a statement and for each expression node.
constexpr std::uint64_t kStep = 8;

bool is_compound_operator(Operator op) {
  switch (op) {
    case Operator::AddAssign:
    case Operator::SubtractAssign:
    case Operator::MultiplyAssign:
    case Operator::DivideAssign:
    case Operator::ModuloAssign:
      return true;
    default:
      return false;
  }
}

Code binary_code(Operator op) {
  switch (op) {
    case Operator::Add: return Code::Add;
    case Operator::Subtract: return Code::Subtract;
    case Operator::Multiply: return Code::Multiply;
    case Operator::Divide: return Code::Divide;
    case Operator::Less: return Code::Less;
    case Operator::Greater: return Code::Greater;
    case Operator::LessEqual: return Code::LessEqual;
    case Operator::GreaterEqual: return Code::GreaterEqual;
    default: return Code::OtherBinary;
  }
}

// The expression statement holding a plain ++ / -- of a variable.
const Expression::Unary* variable_step(const Statement& statement) {
  const auto* expression = statement.as<Statement::ExpressionStatement>();
  if (expression == nullptr) return nullptr;
  const auto* unary = expression->expression.as<Expression::Unary>();
  if (unary == nullptr || !is_step_operator(unary->op) || !unary->operand->is<Expression::Identifier>()) return nullptr;
  return unary;
}

class Compiler {
 public:
  explicit Compiler(const CallResolver& resolve) : resolve_(resolve) {}

  bool compile(const Statement& loop) {
    // Constants and temporaries are numbered after the variables, which are
    // only known at the end: registers are renumbered then.
    if (!statement(loop, 0)) return false;
    finish();
    return true;
  }

  LoopProgram take() { return std::move(program_); }

 private:
  // Trees nested deeper than this are left to the evaluator, which watches
  // its stack as it goes; compiling walks them recursively (the parser's
  // bound on trees is larger, and a function taken in adds its body).
  static constexpr std::size_t kMaxDepth = 200;
  struct Nesting {
    explicit Nesting(std::size_t& depth) : depth(depth) { ++depth; }
    ~Nesting() { --depth; }
    std::size_t& depth;
  };

  // Registers are first numbered in three separate sequences, tagged in the
  // top bits, and mapped to one sequence by finish().
  static constexpr Register kConstantTag = 0x4000;
  static constexpr Register kTemporaryTag = 0x8000;
  static constexpr Register kTagMask = 0xC000;
  static constexpr std::size_t kMaxPerKind = 0x3FFF;

  std::uint32_t add_node(Node node) {
    program_.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(program_.nodes.size() - 1);
  }

  void reach(std::uint32_t level) {
    if (level > program_.deepest) program_.deepest = level;
  }

  // Compiles the statement as node number `at` (already added) or adds it.
  bool statement(const Statement& source, std::uint32_t level) {
    const Nesting nesting(depth_);
    if (depth_ > kMaxDepth) return false;
    reach(level);
    level_ = level;
    switch (source.type()) {
      case StatementType::Assignment: return assignment(source, level);
      case StatementType::ExpressionStatement: {
        const Expression::Unary* step = variable_step(source);
        if (step == nullptr) return false;
        Node node{NodeKind::Step};
        node.op = step->op;
        node.source = &source;
        node.level = level;
        node.work = 2 * kStep;
        if (!scalar_variable(*step->operand->as<Expression::Identifier>(), true, node.variable)) return false;
        add_node(std::move(node));
        return true;
      }
      case StatementType::Block: {
        const auto& block = *source.as<Statement::Block>();
        Node node{NodeKind::Block};
        node.source = &source;
        node.level = level;
        node.work = kStep;
        node.count = static_cast<std::uint32_t>(block.statements.size());
        const std::uint32_t at = add_node(std::move(node));
        // Children are numbered one after the other: each child's own
        // subtree goes after all of them.
        std::vector<std::uint32_t> slots;
        for (std::size_t k = 0; k < block.statements.size(); ++k) slots.push_back(add_placeholder());
        if (!slots.empty()) program_.nodes[at].first = slots.front();
        for (std::size_t k = 0; k < block.statements.size(); ++k)
          if (!statement_into(block.statements[k], level + 1, slots[k])) return false;
        return true;
      }
      case StatementType::If: {
        const auto& branch = *source.as<Statement::If>();
        Node node{NodeKind::If};
        node.source = &source;
        node.level = level;
        if (!expression(branch.condition, node.value)) return false;
        node.work = kStep + kStep * node.value.nodes;
        const std::uint32_t at = add_node(std::move(node));
        const std::uint32_t then_slot = add_placeholder();
        program_.nodes[at].first = then_slot;
        if (!statement_into(*branch.then_branch, level + 1, then_slot)) return false;
        if (branch.else_branch) {
          const std::uint32_t else_slot = add_placeholder();
          program_.nodes[at].second = else_slot;
          if (!statement_into(*branch.else_branch, level + 1, else_slot)) return false;
        }
        return true;
      }
      case StatementType::For: return for_loop(source, level);
      case StatementType::Break:
      case StatementType::Continue: {
        Node node{source.is<Statement::Break>() ? NodeKind::Break : NodeKind::Continue};
        node.source = &source;
        node.level = level;
        node.work = kStep;
        add_node(std::move(node));
        return true;
      }
      default:
        return false;
    }
  }

  std::uint32_t add_placeholder() { return add_node(Node{NodeKind::Break}); }

  // Compiles the statement into the placeholder node `slot`.
  bool statement_into(const Statement& source, std::uint32_t level, std::uint32_t slot) {
    const std::size_t before = program_.nodes.size();
    if (!statement(source, level)) return false;
    // The statement's node is the first one it added; move it into the slot
    // and leave a copy behind that nothing refers to... unless nothing was
    // added, which cannot happen for a compiled statement.
    if (program_.nodes.size() == before) return false;
    program_.nodes[slot] = program_.nodes[before];
    // Its children were numbered from `before + 1` on, so the node moved
    // keeps pointing at them; the original at `before` is left unused.
    return true;
  }

  bool assignment(const Statement& source, std::uint32_t level) {
    const auto& assignment = *source.as<Statement::Assignment>();
    const auto* value_statement = assignment.value->as<Statement::ExpressionStatement>();
    if (value_statement == nullptr) return false;
    // The assigned value is a statement of its own, one level down.
    reach(level + 1);
    Node node{NodeKind::AssignVariable};
    node.source = &source;
    node.level = level;
    node.op = assignment.op;
    guards_allowed_ = true;
    const bool compiled = expression(value_statement->expression, node.value);
    guards_allowed_ = false;
    if (!compiled) return false;
    if (const auto* identifier = assignment.target.as<Expression::Identifier>()) {
      if (assignment.op == Operator::Assign) {
        node.kind = NodeKind::AssignVariable;
        node.work = 2 * kStep + kStep * node.value.nodes;
      } else if (is_compound_operator(assignment.op)) {
        node.kind = NodeKind::CompoundVariable;
        node.work = 3 * kStep + kStep * node.value.nodes;
      } else {
        return false;
      }
      if (!scalar_variable(*identifier, true, node.variable)) return false;
    } else if (const auto* access = assignment.target.as<Expression::ArrayAccess>()) {
      if (assignment.op != Operator::Assign) return false;
      const auto* array = access->array->as<Expression::Identifier>();
      if (array == nullptr) return false;
      node.kind = NodeKind::StoreElement;
      if (!expression(*access->index, node.index)) return false;
      if (!array_variable(*array, true, node.array)) return false;
      node.work = 2 * kStep + kStep * (node.value.nodes + node.index.nodes);
    } else {
      return false;
    }
    add_node(std::move(node));
    return true;
  }

  bool for_loop(const Statement& source, std::uint32_t level) {
    const auto& loop = *source.as<Statement::For>();
    // A switch is a loop whose update is a break: left to the evaluator.
    if (loop.update->is<Statement::Break>()) return false;
    Node node{NodeKind::For};
    node.source = &source;
    node.level = level;
    node.work = kStep;
    if (!expression(loop.condition, node.value)) return false;
    node.round_work = kStep + kStep * node.value.nodes;
    if (const Expression::Unary* step = variable_step(*loop.update)) {
      node.update = UpdateKind::Step;
      node.op = step->op;
      if (!scalar_variable(*step->operand->as<Expression::Identifier>(), true, node.variable)) return false;
    } else {
      node.update = UpdateKind::Statement;
    }
    const std::uint32_t at = add_node(std::move(node));
    const std::uint32_t init_slot = add_placeholder();
    const std::uint32_t body_slot = add_placeholder();
    program_.nodes[at].first = init_slot;
    program_.nodes[at].second = body_slot;
    if (!statement_into(*loop.init, level + 1, init_slot)) return false;
    if (!statement_into(*loop.body, level + 1, body_slot)) return false;
    if (program_.nodes[at].update == UpdateKind::Statement) {
      const std::uint32_t update_slot = add_placeholder();
      program_.nodes[at].third = update_slot;
      if (!statement_into(*loop.update, level + 1, update_slot)) return false;
    }
    return true;
  }

  bool expression(const Expression& source, ExpressionCode& out) {
    Register result = 0;
    if (!operand(source, out, result)) return false;
    out.result = result;
    return true;
  }

  bool operand(const Expression& source, ExpressionCode& out, Register& result) {
    const Nesting nesting(depth_);
    if (depth_ > kMaxDepth) return false;
    ++out.nodes;
    switch (source.type()) {
      case ExpressionType::Literal: {
        const zir::Literal& literal = source.as<Expression::Literal>()->value;
        if (const auto* integer = std::get_if<std::int64_t>(&literal)) return constant(Scalar::of(*integer), result);
        if (const auto* number = std::get_if<double>(&literal)) return constant(Scalar::of(*number), result);
        if (const auto* flag = std::get_if<bool>(&literal)) return constant(Scalar::of(*flag), result);
        return false;
      }
      case ExpressionType::Identifier:
        return scalar_variable(*source.as<Expression::Identifier>(), false, result);
      case ExpressionType::Reserved: {
        if (source.as<Expression::Reserved>()->variable != ReservedVariable::BarCount) return false;
        if (!constant(Scalar::of(std::int64_t{0}), result)) return false;
        program_.bar_counts.push_back(result);
        return true;
      }
      case ExpressionType::Binary: {
        const auto& binary = *source.as<Expression::Binary>();
        Register left = 0;
        Register right = 0;
        if (!operand(*binary.left, out, left) || !operand(*binary.right, out, right)) return false;
        return emit(out, Instruction{binary_code(binary.op), binary.op, 0, left, right, Typed::Checked}, result);
      }
      case ExpressionType::Unary: {
        const auto& unary = *source.as<Expression::Unary>();
        if (unary.op != Operator::Negate && unary.op != Operator::Not) return false;
        Register inner = 0;
        if (!operand(*unary.operand, out, inner)) return false;
        return emit(out,
                    Instruction{unary.op == Operator::Negate ? Code::Negate : Code::Not, unary.op, 0, inner, 0,
                                Typed::Checked},
                    result);
      }
      case ExpressionType::FunctionCall:
        return call(*source.as<Expression::FunctionCall>(), out, result);
      case ExpressionType::ArrayAccess: {
        const auto& access = *source.as<Expression::ArrayAccess>();
        if (inlined_ != nullptr && !access.array->is<Expression::Reserved>()) return false;
        std::uint16_t array = 0;
        if (const auto* variable = access.array->as<Expression::Identifier>()) {
          if (!array_variable(*variable, false, array)) return false;
        } else if (const auto* reserved = access.array->as<Expression::Reserved>()) {
          if (!column(reserved->variable, array)) return false;
        } else {
          return false;
        }
        // The index moved by a whole number (x[i - 1]) needs no register of
        // its own; it still counts as its three nodes.
        if (const auto* moved = access.index->as<Expression::Binary>();
            moved != nullptr && (moved->op == Operator::Add || moved->op == Operator::Subtract)) {
          const auto* base = moved->left->as<Expression::Identifier>();
          const auto* literal = moved->right->as<Expression::Literal>();
          const auto* step = literal != nullptr ? std::get_if<std::int64_t>(&literal->value) : nullptr;
          if (base != nullptr && step != nullptr) {
            Register index = 0;
            if (!scalar_variable(*base, false, index)) return false;
            out.nodes += 3;
            Instruction instruction{Code::Element, moved->op, 0, index, array, Typed::Checked};
            instruction.offset = *step;
            return emit(out, instruction, result);
          }
        }
        Register index = 0;
        if (!operand(*access.index, out, index)) return false;
        return emit(out, Instruction{Code::Element, Operator::Assign, 0, index, array, Typed::Checked}, result);
      }
      default:
        return false;
    }
  }

  // A user function's call taken in: its arguments, then its body's
  // assignments to its locals, then its return, each local a new register
  // per assignment. It charges what call_user_function charges: the call
  // (counted by the caller), the arguments, the body block, and each
  // statement with its expressions.
  bool call(const Expression::FunctionCall& call, ExpressionCode& out, Register& result) {
    const UserFunction* function = resolve_.user_function ? resolve_.user_function(call) : nullptr;
    if (function == nullptr) return builtin_call(call, out, result);
    if (inlined_ != nullptr || call.arguments.size() != function->parameters.size()) return false;
    const auto* body = function->body.as<Statement::Block>();
    if (body == nullptr || body->statements.empty()) return false;

    std::unordered_map<std::string, Register> locals;
    for (std::size_t k = 0; k < call.arguments.size(); ++k) {
      const std::string& parameter = function->parameters[k];
      if (reserved_variable_named(parameter) || function->global_names.contains(parameter)) return false;
      Register argument = 0;
      if (!operand(call.arguments[k], out, argument)) return false;
      Register local = 0;
      if (!emit(out, Instruction{Code::Move, Operator::Assign, 0, argument, 0, Typed::Checked}, local)) return false;
      locals[quenlor::ascii_upper(parameter)] = local;
    }
    inlined_ = &locals;
    struct Leave {
      std::unordered_map<std::string, Register>** frame;
      std::set<std::string>** assigned;
      ~Leave() {
        *frame = nullptr;
        *assigned = nullptr;
      }
    } leave{&inlined_, &inline_assigned_};
    out.nodes += 1;  // the body block

    bool branches = false;
    for (const Statement& statement : body->statements)
      if (!statement.is<Statement::Assignment>() && !statement.is<Statement::Return>()) branches = true;
    if (!branches) {
      // The body runs below the statement holding the call: the block, its
      // statements, their values.
      reach(level_ + 4);
      for (std::size_t k = 0; k + 1 < body->statements.size(); ++k) {
        const auto* assignment = body->statements[k].as<Statement::Assignment>();
        Register computed = 0;
        std::string name;
        if (assignment == nullptr || !local_assignment(*function, *assignment, out, computed, name)) return false;
        Register local = 0;
        if (!emit(out, Instruction{Code::Move, Operator::Assign, 0, computed, 0, Typed::Checked}, local)) return false;
        locals[name] = local;
        out.nodes += 2;  // the assignment and its value statement
      }
      const auto* last = body->statements.back().as<Statement::Return>();
      if (last == nullptr || last->values.size() != 1) return false;
      out.nodes += 1;  // the return statement
      return operand(last->values.front(), out, result);
    }

    // A body with ifs: only in an assignment's value, where the work may
    // depend on the path.
    if (!guards_allowed_) return false;
    std::set<std::string> assigned;
    for (const auto& [name, reg] : locals) assigned.insert(name);
    inline_assigned_ = &assigned;
    Body inline_body{*function, out, locals};
    bool falls_through = true;
    std::uint32_t deepest = 0;
    if (!body_statements(body->statements, 1, inline_body, assigned, falls_through, deepest)) return false;
    // Every path ends in a return: the call's value is the value returned.
    if (falls_through || !inline_body.has_returned) return false;
    reach(level_ + deepest);
    for (const std::size_t exit : inline_body.exits) out.code[exit].offset = static_cast<std::int64_t>(out.code.size());
    out.varying = true;
    result = inline_body.returned;
    return true;
  }

  // A body with branches being taken in: one register per local (written
  // on every path that assigns it), and one for the value returned.
  struct Body {
    const UserFunction& function;
    ExpressionCode& out;
    std::unordered_map<std::string, Register>& locals;
    Register returned = 0;
    bool has_returned = false;
    std::vector<std::size_t> exits;  // jumps to the end of the body
  };

  // `local = value;` in a body taken in: the value's register and the
  // local's upper-cased name.
  bool local_assignment(const UserFunction& function, const Statement::Assignment& assignment, ExpressionCode& out,
                        Register& computed, std::string& name) {
    if (assignment.op != Operator::Assign) return false;
    const auto* target = assignment.target.as<Expression::Identifier>();
    const auto* value = assignment.value->as<Statement::ExpressionStatement>();
    if (target == nullptr || value == nullptr || reserved_variable_named(target->name) ||
        function.global_names.contains(target->name))
      return false;
    if (!operand(value->expression, out, computed)) return false;
    name = quenlor::ascii_upper(target->name);
    return true;
  }

  // The work of the nodes compiled since `start`, and `own` more, charged on
  // the path instead of with the expression.
  static void charge(ExpressionCode& out, std::uint32_t start, std::uint32_t own) {
    const std::uint32_t nodes = out.nodes - start + own;
    out.nodes = start;
    Instruction instruction{Code::Charge, Operator::Assign, 0, 0, 0, Typed::Checked};
    instruction.offset = static_cast<std::int64_t>(nodes * kStep);
    out.code.push_back(instruction);
  }

  // Statements of a body taken in, at `depth` below its block. `assigned`
  // holds the locals assigned on every path to here; `falls_through` is
  // cleared where every path has returned.
  bool body_statements(const std::vector<Statement>& statements, std::uint32_t depth, Body& body,
                       std::set<std::string>& assigned, bool& falls_through, std::uint32_t& deepest) {
    for (const Statement& statement : statements) {
      // Nothing after a return runs.
      if (!falls_through) return false;
      if (!body_statement(statement, depth, body, assigned, falls_through, deepest)) return false;
    }
    return true;
  }

  bool body_statement(const Statement& statement, std::uint32_t depth, Body& body, std::set<std::string>& assigned,
                      bool& falls_through, std::uint32_t& deepest) {
    const Nesting nesting(depth_);
    if (depth_ > kMaxDepth) return false;
    // Names read here must be assigned on every path to here.
    struct Reads {
      std::set<std::string>*& current;
      std::set<std::string>* saved;
      ~Reads() { current = saved; }
    } reads{inline_assigned_, inline_assigned_};
    inline_assigned_ = &assigned;
    ExpressionCode& out = body.out;
    const std::uint32_t start = out.nodes;
    // The statement runs at the body block's level + 1 + depth.
    deepest = std::max(deepest, 2 + depth);
    if (const auto* assignment = statement.as<Statement::Assignment>()) {
      deepest = std::max(deepest, 3 + depth);  // its value statement
      Register computed = 0;
      std::string name;
      if (!local_assignment(body.function, *assignment, out, computed, name)) return false;
      if (const auto found = body.locals.find(name); found != body.locals.end()) {
        out.code.push_back(Instruction{Code::Move, Operator::Assign, found->second, computed, 0, Typed::Checked});
      } else {
        Register local = 0;
        if (!emit(out, Instruction{Code::Move, Operator::Assign, 0, computed, 0, Typed::Checked}, local)) return false;
        body.locals[name] = local;
      }
      assigned.insert(std::move(name));
      charge(out, start, 2);  // the assignment and its value statement
      return true;
    }
    if (const auto* exit = statement.as<Statement::Return>()) {
      if (exit->values.size() != 1) return false;
      Register value = 0;
      if (!operand(exit->values.front(), out, value)) return false;
      charge(out, start, 1);
      if (!body.has_returned) {
        body.has_returned = true;
        if (!emit(out, Instruction{Code::Move, Operator::Assign, 0, value, 0, Typed::Checked}, body.returned))
          return false;
      } else {
        out.code.push_back(Instruction{Code::Move, Operator::Assign, body.returned, value, 0, Typed::Checked});
      }
      body.exits.push_back(out.code.size());
      out.code.push_back(Instruction{Code::Jump, Operator::Assign, 0, 0, 0, Typed::Checked});
      falls_through = false;
      return true;
    }
    if (const auto* block = statement.as<Statement::Block>()) {
      charge(out, start, 1);
      return body_statements(block->statements, depth + 1, body, assigned, falls_through, deepest);
    }
    if (const auto* branch = statement.as<Statement::If>()) {
      Register condition = 0;
      if (!operand(branch->condition, out, condition)) return false;
      charge(out, start, 1);
      const std::size_t unless = out.code.size();
      out.code.push_back(Instruction{Code::JumpUnless, Operator::Assign, 0, condition, 0, Typed::Checked});
      std::set<std::string> then_assigned = assigned;
      bool then_falls = true;
      if (!body_statement(*branch->then_branch, depth + 1, body, then_assigned, then_falls, deepest)) return false;
      std::set<std::string> else_assigned = assigned;
      bool else_falls = true;
      if (branch->else_branch) {
        const std::size_t over = out.code.size();
        out.code.push_back(Instruction{Code::Jump, Operator::Assign, 0, 0, 0, Typed::Checked});
        out.code[unless].offset = static_cast<std::int64_t>(out.code.size());
        if (!body_statement(*branch->else_branch, depth + 1, body, else_assigned, else_falls, deepest)) return false;
        out.code[over].offset = static_cast<std::int64_t>(out.code.size());
      } else {
        out.code[unless].offset = static_cast<std::int64_t>(out.code.size());
      }
      // After the if: what every branch that goes on has assigned.
      falls_through = then_falls || else_falls;
      if (then_falls && else_falls) {
        std::set<std::string> both;
        for (const std::string& name : then_assigned)
          if (else_assigned.contains(name)) both.insert(name);
        assigned = std::move(both);
      } else if (then_falls) {
        assigned = std::move(then_assigned);
      } else if (else_falls) {
        assigned = std::move(else_assigned);
      }
      return true;
    }
    return false;
  }

  // An element-wise built-in: its arguments (each node counted), then the
  // call, which charges its one-number result as the call node.
  bool builtin_call(const Expression::FunctionCall& call, ExpressionCode& out, Register& result) {
    const BuiltinHandler handler =
        resolve_.element_wise_builtin ? resolve_.element_wise_builtin(call) : nullptr;
    if (handler == nullptr || call.arguments.size() > 0xFFFF) return false;
    std::vector<Register> arguments;
    for (const Expression& argument : call.arguments) {
      Register value = 0;
      if (!operand(argument, out, value)) return false;
      arguments.push_back(value);
    }
    Instruction instruction{Code::Call, Operator::Assign, 0, static_cast<Register>(out.arguments.size()),
                            static_cast<Register>(arguments.size()), Typed::Checked};
    if (out.arguments.size() + arguments.size() > 0xFFFF) return false;
    instruction.offset = static_cast<std::int64_t>(out.handlers.size());
    out.arguments.insert(out.arguments.end(), arguments.begin(), arguments.end());
    out.handlers.push_back(handler);
    return emit(out, instruction, result);
  }

  bool emit(ExpressionCode& out, Instruction instruction, Register& result) {
    if (temporaries_ >= kMaxPerKind) return false;
    instruction.dst = static_cast<Register>(kTemporaryTag | temporaries_++);
    out.code.push_back(instruction);
    result = instruction.dst;
    return true;
  }

  bool constant(Scalar value, Register& result) {
    if (program_.constants.size() >= kMaxPerKind) return false;
    program_.constants.push_back(value);
    result = static_cast<Register>(kConstantTag | (program_.constants.size() - 1));
    return true;
  }

  // A name is either a number variable or an array throughout the loop.
  struct Use {
    bool array = false;
    std::uint16_t number = 0;
  };

  bool scalar_variable(const Expression::Identifier& identifier, bool assigned, Register& result) {
    if (inlined_ != nullptr) {
      // In a body taken in, only its own arguments and locals.
      const std::string name = quenlor::ascii_upper(identifier.name);
      const auto found = inlined_->find(name);
      if (assigned || found == inlined_->end()) return false;
      // With branches, only a local assigned on every path to here.
      if (inline_assigned_ != nullptr && !inline_assigned_->contains(name)) return false;
      result = found->second;
      return true;
    }
    if (identifier.binding.pass == 0) return false;
    auto [entry, added] = names_.try_emplace(identifier.name);
    if (added) {
      if (program_.variables.size() >= kMaxPerKind) return false;
      entry->second = Use{false, static_cast<std::uint16_t>(program_.variables.size())};
      program_.variables.push_back(ScalarVariable{&identifier, false});
    } else if (entry->second.array) {
      return false;
    }
    if (assigned) program_.variables[entry->second.number].assigned = true;
    result = entry->second.number;
    return true;
  }

  bool array_variable(const Expression::Identifier& identifier, bool stored, std::uint16_t& result) {
    if (inlined_ != nullptr || identifier.binding.pass == 0) return false;
    auto [entry, added] = names_.try_emplace(identifier.name);
    if (added) {
      if (program_.arrays.size() >= kMaxPerKind) return false;
      entry->second = Use{true, static_cast<std::uint16_t>(program_.arrays.size())};
      program_.arrays.push_back(ArrayOperand{&identifier, ReservedVariable{}, false});
    } else if (!entry->second.array) {
      return false;
    }
    if (stored) program_.arrays[entry->second.number].stored = true;
    result = entry->second.number;
    return true;
  }

  bool column(ReservedVariable variable, std::uint16_t& result) {
    for (std::size_t k = 0; k < program_.arrays.size(); ++k) {
      if (program_.arrays[k].identifier == nullptr && program_.arrays[k].column == variable) {
        result = static_cast<std::uint16_t>(k);
        return true;
      }
    }
    if (program_.arrays.size() >= kMaxPerKind) return false;
    program_.arrays.push_back(ArrayOperand{nullptr, variable, false});
    result = static_cast<std::uint16_t>(program_.arrays.size() - 1);
    return true;
  }

  Register renumber(Register tagged) const {
    const Register number = tagged & static_cast<Register>(~kTagMask);
    const std::size_t variables = program_.variables.size();
    const std::size_t constants = program_.constants.size();
    switch (tagged & kTagMask) {
      case kConstantTag: return static_cast<Register>(variables + number);
      case kTemporaryTag: return static_cast<Register>(variables + constants + number);
      default: return number;
    }
  }

  void renumber(ExpressionCode& code) const {
    for (Instruction& instruction : code.code) {
      instruction.dst = renumber(instruction.dst);
      if (instruction.code == Code::Call || instruction.code == Code::Jump || instruction.code == Code::Charge) continue;
      instruction.a = renumber(instruction.a);
      if (instruction.code != Code::Element) instruction.b = renumber(instruction.b);
    }
    for (Register& argument : code.arguments) argument = renumber(argument);
    code.result = renumber(code.result);
  }

  void finish() {
    for (Node& node : program_.nodes) {
      renumber(node.value);
      renumber(node.index);
    }
    for (Register& bar_count : program_.bar_counts) bar_count = renumber(bar_count);
    program_.registers = program_.variables.size() + program_.constants.size() + temporaries_;
  }

  const CallResolver& resolve_;
  // The arguments and locals of the body being taken in, by upper-cased name.
  std::unordered_map<std::string, Register>* inlined_ = nullptr;
  // Set while the value of an assignment compiles: the only place a call
  // with guarded returns is taken in.
  bool guards_allowed_ = false;
  // The locals assigned on every path, in a body with branches.
  std::set<std::string>* inline_assigned_ = nullptr;
  std::uint32_t level_ = 0;
  std::size_t depth_ = 0;
  LoopProgram program_;
  std::unordered_map<std::string, Use> names_;
  std::size_t temporaries_ = 0;
};

}  // namespace

std::optional<LoopProgram> compile_loop(const Statement& loop, const CallResolver& resolve) {
  if (!loop.is<Statement::For>()) return std::nullopt;
  Compiler compiler(resolve);
  if (!compiler.compile(loop)) return std::nullopt;
  return compiler.take();
}

}  // namespace zir::loop
