/*
 * Works out, from a script's parsed statements, which top-level assignments have the same value in
 * every evaluation, which pure built-in calls are worth keeping by their arguments, and which
 * two-argument calls pair with a later call written the other way round. One walk over the whole
 * list first counts assignments and notes the script's own functions, and the three planners then
 * rely on those counts. The second planner also needs the shared positions found by the first, so
 * the plan's constructor runs them in a fixed order. The values themselves go into two bucketed
 * tables with byte limits, which are searched without taking a mutex here and filled under one
 * mutex per table.
 */
#include "zir/interpreter/shared_statements.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "zir/array/dtype.h"
#include "zir/functions/function_registry.h"
#include "zir/parser/tree_walk.h"

namespace zir {
namespace {

// How often each target is assigned, and whether only by top-level `=`:
// a target assigned any other way counts as assigned many times.
constexpr int kAssignedManyTimes = 1 << 20;

struct ShareAssignments {
  // The tables must be filled from the whole list before they are asked: a half-filled one would
  // miss a later second assignment or a later function definition.
  std::unordered_map<std::string, int> names;
  std::array<int, kReservedVariableCount> reserved_times{};
  std::unordered_set<std::string> functions;  // upper case, as calls store names

  // The slot of the built-in a call runs (as the evaluator finds it: by the
  // bound slot, else by name), unless the script defines a function of the
  // name.
  std::optional<std::uint32_t> builtin(const Expression::FunctionCall& call, const FunctionRegistry& registry) const {
    // The position of the definition does not matter: a function defined below the call still
    // hides the built-in, as the whole list was walked before.
    if (functions.contains(call.name)) return std::nullopt;
    // A bound slot is an index into one registry, so it is used only when the binding carries this
    // registry's id; otherwise the name is looked up again.
    return call.binding.registry == registry.id() ? std::optional<std::uint32_t>(call.binding.slot)
                                                  : registry.slot_of(call.name);
  }

  void count(const Expression& target, bool plain) {
    // A total of exactly 1 thus proves one plain top-level `=`. With `x = 1; x++;` the total is 1
    // + 1048576, so x is not single.
    const int times = plain ? 1 : kAssignedManyTimes;
    if (const auto* identifier = target.as<Expression::Identifier>()) {
      names[identifier->name] += times;
    } else if (const auto* reserved = target.as<Expression::Reserved>()) {
      reserved_times[static_cast<std::size_t>(reserved->variable)] += times;
    } else if (const auto* access = target.as<Expression::ArrayAccess>()) {
      // Writing an element changes the array that holds it, so `a[0][1] = 2` recurses down to `a`
      // and counts against it, not as a plain assignment.
      if (access->array) count(*access->array, false);
    } else if (const auto* property = target.as<Expression::PropertyAccess>()) {
      if (property->object) count(*property->object, false);
    }
  }
  void walk(const Expression& expression) {
    // A step such as `x++` assigns from inside an expression, with no assignment statement to show
    // it, so it has to be found here.
    if (const auto* unary = expression.as<Expression::Unary>(); unary && is_step_operator(unary->op) && unary->operand)
      count(*unary->operand, false);
    for_each_child(expression, [&](const Expression& child) { walk(child); });
  }
  void walk(const Statement& statement, bool top_level) {
    if (const auto* assignment = statement.as<Statement::Assignment>()) {
      // A compound assignment also depends on the old value, and one inside a branch or loop may
      // run any number of times, so neither counts as plain.
      count(assignment->target, top_level && assignment->op == Operator::Assign);
      // The target is walked as well, so that a step in an index, as in `a[i++] = 0`, is counted
      // against `i`.
      walk(assignment->target);
    } else if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
      for (const Expression& target : multi->targets) {
        count(target, false);
        walk(target);
      }
    } else if (const auto* definition = statement.as<Statement::FunctionDefinition>()) {
      std::string upper = definition->name;
      // Only a to z are raised, by hand, so the result does not change with the locale.
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      functions.insert(std::move(upper));
      // Names are kept without scope, so a parameter also stops a top-level variable of the same
      // name from being single; taking the two for one is the cautious choice.
      for (const std::string& parameter : definition->parameters) names[parameter] += kAssignedManyTimes;
    } else if (const auto* declaration = statement.as<Statement::VariableDeclaration>()) {
      for (const std::string& name : declaration->names) names[name] += kAssignedManyTimes;
    }
    // Everything below the top level passes false, so an assignment in a branch, loop or function
    // body can never be the one that makes a name single.
    for_each_child(
        statement, [&](const Statement& child) { walk(child, false); }, [&](const Expression& child) { walk(child); });
  }

  bool single(const std::string& name) const {
    const auto found = names.find(name);
    // A name that is never assigned is not single either, so readers treat it as unknown rather
    // than as constant.
    return found != names.end() && found->second == 1;
  }
  int times(ReservedVariable variable) const { return reserved_times[static_cast<std::size_t>(variable)]; }
};

// Reserved variables that built-ins read besides their arguments (prices,
// the bar count, instrument figures): assigned any way but a shared
// statement, they may change what a pure built-in gives.
bool read_by_builtins_of_bars(ReservedVariable variable) {
  switch (variable) {
    case ReservedVariable::Buy:
    case ReservedVariable::Sell:
    case ReservedVariable::Short:
    case ReservedVariable::Cover:
    case ReservedVariable::BuyPrice:
    case ReservedVariable::SellPrice:
    case ReservedVariable::ShortPrice:
    case ReservedVariable::CoverPrice:
    case ReservedVariable::PositionSize:
    case ReservedVariable::PositionScore:
    case ReservedVariable::Filter:
    case ReservedVariable::Exclude:
    case ReservedVariable::Title:
    case ReservedVariable::GraphXSpace:
    case ReservedVariable::GraphZOrder:
      return false;
    default:
      // Variables not listed above fall here, so a newly added one blocks sharing until someone
      // decides that built-ins do not read it.
      return true;
  }
}

// What an expression is, read at its place in the walk.
struct ShareReading {
  // The defaults describe a literal, and are also the neutral start when the readings of several
  // arguments are combined. In what read() returns, `same` implies `same_effects`.
  bool same = true;          // the same value in every evaluation
  bool same_effects = true;  // every effect in it has inputs of the same value
};

class SharePlanner {
 public:
  // Both arguments are held by reference and must outlive the planner.
  SharePlanner(const StatementList& statements, const FunctionRegistry& functions)
      : statements_(statements), functions_(functions) {
    // Counting ends before plan() starts, so a second assignment far down the script already keeps
    // the first one from being shared.
    for (const Statement& statement : statements) assignments_.walk(statement, true);
  }

  const ShareAssignments& assignments() const noexcept { return assignments_; }

  // Positions of the shared statements in the list.
  std::vector<std::size_t> plan() {
    std::vector<std::size_t> shared;
    // The order matters: each shared assignment makes its target readable as constant for the
    // statements after it. The pass ends at the first statement whose effects may differ between
    // evaluations, since whatever follows could see them; positions found before it stay valid.
    for (std::size_t i = 0; i < statements_.size(); ++i) {
      const Statement& statement = statements_[i];
      if (const auto* assignment = statement.as<Statement::Assignment>()) {
        if (shared_assignment(*assignment)) {
          // No separate look at the effects is needed, because a value that is the same in every
          // evaluation also has the same effects.
          shared.push_back(i);
          continue;
        }
        if (!same_effects_of(*assignment)) break;
      } else if (statement.is<Statement::ExpressionStatement>()) {
        if (!read(statement.as<Statement::ExpressionStatement>()->expression).same_effects) break;
      } else if (statement.is<Statement::FunctionDefinition>() || statement.is<Statement::VariableDeclaration>()) {
        // Defined the same way in every evaluation; calls of it are judged
        // where they are.
      } else if (!calm(statement)) {
        break;
      }
    }
    return shared;
  }

 private:
  ShareReading read(const Expression& expression) const {
    using X = Expression;
    if (expression.is<X::Literal>()) return {};
    if (const auto* identifier = expression.as<X::Identifier>()) {
      // Both tests are needed: the set proves that the shared assignment was already passed, so a
      // read above it is not constant, and the count proves that nothing else assigns the name.
      // Reading has no effect, so same_effects stays true.
      return {.same = same_names_.contains(identifier->name) && assignments_.single(identifier->name)};
    }
    if (const auto* reserved = expression.as<X::Reserved>()) return {.same = same_reserved(reserved->variable)};
    if (const auto* binary = expression.as<X::Binary>()) {
      if (!binary->left || !binary->right || !is_binary_operator(binary->op)) return {false, false};
      return both(read(*binary->left), read(*binary->right));
    }
    if (const auto* unary = expression.as<X::Unary>()) {
      if (!unary->operand) return {false, false};
      ShareReading operand = read(*unary->operand);
      if (is_step_operator(unary->op)) {
        // Changes a variable no shared statement reads (it is assigned
        // twice); a reserved one may be read by built-ins.
        return {false, operand.same_effects && unary->operand->is<X::Identifier>()};
      }
      return operand;
    }
    if (const auto* access = expression.as<X::ArrayAccess>()) {
      if (!access->array || !access->index) return {false, false};
      return both(read(*access->array), read(*access->index));
    }
    if (const auto* call = expression.as<X::FunctionCall>()) {
      // A user function's body may read and change anything; a name that is
      // no built-in fails.
      if (!builtin(*call)) return {false, false};
      ShareReading arguments;
      // Nested calls are judged first, so an effect deep inside an argument spoils the whole call.
      for (const Expression& argument : call->arguments) arguments = both(arguments, read(argument));
      const bool pure = pure_builtin(*call);
      // A pure call with changing inputs gives {false, true}: its value varies but it does no
      // harm. An impure call with constant inputs gives the same pair, as it does the same each
      // time. An impure call with changing inputs gives {false, false}, which ends the pass.
      return {.same = pure && arguments.same, .same_effects = arguments.same_effects && (pure || arguments.same)};
    }
    // Names lists, objects, their methods and properties.
    return {false, false};
  }

  static ShareReading both(ShareReading a, ShareReading b) { return {a.same && b.same, a.same_effects && b.same_effects}; }

  std::optional<std::uint32_t> builtin(const Expression::FunctionCall& call) const {
    return assignments_.builtin(call, functions_);
  }
  bool pure_builtin(const Expression::FunctionCall& call) const {
    const std::optional<std::uint32_t> slot = builtin(call);
    return slot && functions_.pure_at(*slot);
  }

  bool same_reserved(ReservedVariable variable) const {
    const int times = assignments_.times(variable);
    // A variable the script never assigns counts as constant. One assigned once does so only after
    // that assignment was accepted as shared; one assigned more often never does.
    return times == 0 || (times == 1 && same_reserved_[static_cast<std::size_t>(variable)]);
  }

  bool shared_assignment(const Statement::Assignment& assignment) {
    if (assignment.op != Operator::Assign || !assignment.value) return false;
    // The value is itself a statement; if it is of any other kind than an expression statement,
    // the assignment is not shared.
    const auto* value = assignment.value->as<Statement::ExpressionStatement>();
    if (value == nullptr || !read(value->expression).same) return false;
    if (const auto* identifier = assignment.target.as<Expression::Identifier>()) {
      if (!assignments_.single(identifier->name)) return false;
      // This changes the planner's state, so the method must be called once per statement and in
      // script order. With `n = 5; m = n * 2;` the name n is recorded here, which then lets n * 2
      // read as constant and m be shared too.
      same_names_.insert(identifier->name);
      return true;
    }
    if (const auto* reserved = assignment.target.as<Expression::Reserved>()) {
      if (assignments_.times(reserved->variable) != 1) return false;
      same_reserved_[static_cast<std::size_t>(reserved->variable)] = true;
      return true;
    }
    // Targets such as array elements and properties are never shared.
    return false;
  }

  // Whether an assignment that is not shared leaves the run the same in
  // every evaluation but for what it assigns (which nothing shared reads).
  bool same_effects_of(const Statement::Assignment& assignment) const {
    if (!assignment.value) return false;
    const auto* value = assignment.value->as<Statement::ExpressionStatement>();
    if (value == nullptr || !read(value->expression).same_effects) return false;
    const Expression& target = assignment.target;
    // The variable was not recorded in same_names_, so later reads of it come out as changing and
    // its value cannot slip into a shared statement.
    if (target.is<Expression::Identifier>()) return true;
    if (const auto* reserved = target.as<Expression::Reserved>()) return !read_by_builtins_of_bars(reserved->variable);
    if (const auto* access = target.as<Expression::ArrayAccess>()) {
      if (!access->array || !access->index || !read(*access->index).same_effects) return false;
      // Only one level of indexing passes: for `a[0][1]` the inner array is another access,
      // neither an identifier nor a reserved variable, so the answer is false.
      if (access->array->is<Expression::Identifier>()) return true;
      const auto* reserved = access->array->as<Expression::Reserved>();
      return reserved != nullptr && !read_by_builtins_of_bars(reserved->variable);
    }
    return false;
  }

  // Whether a branch, loop or block can only change variables that nothing
  // shared reads: no call that is not pure (it may run or not, or with other
  // inputs, in another evaluation), no object, no price assigned.
  bool calm(const Statement& statement) const {
    // The visitors only ever clear this flag, so the order in which they meet the parts does not
    // affect the answer.
    bool calm = true;
    // The lambda is handed to itself as `self`, because it cannot name itself in its own body and
    // has to recurse.
    auto visit_expression = [&](const Expression& expression, auto& self) -> void {
      if (!calm) return;
      // Calls of the script's own functions fail here too, as they have no built-in slot.
      if (const auto* call = expression.as<Expression::FunctionCall>(); call && !pure_builtin(*call)) calm = false;
      if (expression.is<Expression::ObjectCreation>() || expression.is<Expression::MethodCall>() ||
          expression.is<Expression::PropertyAccess>() || expression.is<Expression::NameList>())
        calm = false;
      // A loop counter such as `i++` is allowed; a step on a reserved variable or an array element
      // is not.
      if (const auto* unary = expression.as<Expression::Unary>();
          unary && is_step_operator(unary->op) && unary->operand && !unary->operand->is<Expression::Identifier>())
        calm = false;
      for_each_child(expression, [&](const Expression& child) { self(child, self); });
    };
    auto visit_target = [&](const Expression& target) {
      const Expression* base = &target;
      // Strips the indices to find what is really changed: for `a[0][1]` the base is `a`.
      while (const auto* access = base->as<Expression::ArrayAccess>()) {
        if (!access->array) return;
        base = access->array.get();
      }
      if (const auto* reserved = base->as<Expression::Reserved>(); reserved && read_by_builtins_of_bars(reserved->variable))
        calm = false;
      if (!base->is<Expression::Identifier>() && !base->is<Expression::Reserved>()) calm = false;
      // The target is also read as an expression, since its indices may hold calls or steps of
      // their own.
      visit_expression(target, visit_expression);
    };
    auto visit_statement = [&](const Statement& inner, auto& self) -> void {
      if (!calm) return;
      if (const auto* assignment = inner.as<Statement::Assignment>()) visit_target(assignment->target);
      if (const auto* multi = inner.as<Statement::MultiAssignment>())
        for (const Expression& target : multi->targets) visit_target(target);
      for_each_child(
          inner, [&](const Statement& child) { self(child, self); },
          [&](const Expression& child) { visit_expression(child, visit_expression); });
    };
    visit_statement(statement, visit_statement);
    return calm;
  }

  const StatementList& statements_;
  const FunctionRegistry& functions_;
  ShareAssignments assignments_;
  // Grows during plan() as assignments are accepted, so at each moment it describes only the
  // statements already passed.
  std::unordered_set<std::string> same_names_;
  std::array<bool, kReservedVariableCount> same_reserved_{};
};

// Which parameters each expression of the top-level statements may depend
// on, a bit each (all of them where it cannot be told), and the calls worth
// keeping by their arguments: pure, not element-wise, outside the shared
// statements, and depending on fewer than all the parameters.
class KeptCallPlanner {
 public:
  KeptCallPlanner(const StatementList& statements, const FunctionRegistry& functions,
                  const ShareAssignments& assignments, const std::vector<std::size_t>& shared)
      : statements_(statements), functions_(functions), assignments_(assignments), shared_(shared) {}

  std::unordered_set<const Expression::FunctionCall*> plan() {
    bool named = true;
    // The parameters get their bits over the whole script before any dependence is worked out,
    // because the mask of all of them and the lookups by name need the complete table.
    for (const Statement& statement : statements_) collect_parameters(statement, named);
    // With no parameters there is nothing to tell calls apart by. The limit of 63 keeps the shift
    // below in range, as shifting a 64-bit number by 64 is undefined.
    if (!named || parameters_.empty() || parameters_.size() > 63) return {};
    // Three parameters give (1 << 3) - 1 = 7, one set bit for each.
    all_ = (std::uint64_t{1} << parameters_.size()) - 1;
    std::size_t next_shared = 0;
    for (std::size_t i = 0; i < statements_.size(); ++i) {
      // The shared positions are in ascending order, so one cursor moving along with i is enough:
      // with {0, 2} it steps on at i = 0 and again at i = 2. Shared statements are still read for
      // their dependences, which later statements need; only the collecting of calls is off.
      collect_ = !(next_shared < shared_.size() && shared_[next_shared] == i);
      if (!collect_) ++next_shared;
      const Statement& statement = statements_[i];
      if (const auto* assignment = statement.as<Statement::Assignment>()) {
        const auto* value = assignment->value ? assignment->value->as<Statement::ExpressionStatement>() : nullptr;
        if (value == nullptr) continue;
        // Worked out even for a compound assignment, because this call is also what collects the
        // calls inside the value.
        const std::uint64_t depends = depends_on(value->expression);
        if (assignment->op != Operator::Assign) continue;
        if (const auto* identifier = assignment->target.as<Expression::Identifier>()) {
          // A name left out here is read as depending on all the parameters, which is the cautious
          // answer.
          if (assignments_.single(identifier->name)) names_[identifier->name] = depends;
        } else if (const auto* reserved = assignment->target.as<Expression::Reserved>()) {
          if (assignments_.times(reserved->variable) == 1) reserved_[static_cast<std::size_t>(reserved->variable)] = depends;
        }
      } else if (const auto* expression = statement.as<Statement::ExpressionStatement>()) {
        // The result is dropped; the call is made to collect. Statements of other kinds, such as
        // branches and loops, are not entered, so calls inside them are not kept.
        depends_on(expression->expression);
      }
    }
    // Hands over the planner's own set, so plan() is meant to run once per planner.
    return std::move(kept_);
  }

 private:
  // The names of the parameters the script declares; `named` false when one
  // is declared under a name worked out at run time.
  void collect_parameters(const Expression& expression, bool& named) {
    if (const auto* call = expression.as<Expression::FunctionCall>(); call && call->name == "OPTIMIZE") {
      const std::string* name = parameter_name(*call);
      if (name == nullptr) {
        // One such call makes plan() give nothing for the whole script, as its parameter would
        // have no bit and dependences on it would go unseen.
        named = false;
      } else if (!parameters_.contains(*name)) {
        // A name declared twice keeps its first bit: "a", "b", "a" give bits 0, 1 and no third.
        const std::size_t bit = parameters_.size();
        parameters_.emplace(*name, bit);
      }
    }
    for_each_child(expression, [&](const Expression& child) { collect_parameters(child, named); });
  }
  void collect_parameters(const Statement& statement, bool& named) {
    if (const auto* assignment = statement.as<Statement::Assignment>()) collect_parameters(assignment->target, named);
    if (const auto* multi = statement.as<Statement::MultiAssignment>())
      for (const Expression& target : multi->targets) collect_parameters(target, named);
    for_each_child(
        statement, [&](const Statement& child) { collect_parameters(child, named); },
        [&](const Expression& child) { collect_parameters(child, named); });
  }
  static const std::string* parameter_name(const Expression::FunctionCall& call) {
    if (call.arguments.empty()) return nullptr;
    const auto* literal = call.arguments.front().as<Expression::Literal>();
    // A literal that is not text gives null as well, so it counts as an unnamed parameter.
    return literal == nullptr ? nullptr : std::get_if<std::string>(&literal->value);
  }

  std::optional<std::uint32_t> builtin(const Expression::FunctionCall& call) const {
    return assignments_.builtin(call, functions_);
  }

  // Returns the parameters an expression may depend on as a set of bits and, while collecting is
  // on, adds fitting calls to kept_ on the way. Where it cannot tell it answers all_, which can
  // only cause fewer calls to be kept.
  std::uint64_t depends_on(const Expression& expression) {
    using X = Expression;
    if (expression.is<X::Literal>()) return 0;
    if (const auto* identifier = expression.as<X::Identifier>()) {
      const auto found = names_.find(identifier->name);
      // A name read above its assignment has no entry yet and so counts as depending on
      // everything.
      return found == names_.end() || !assignments_.single(identifier->name) ? all_ : found->second;
    }
    if (const auto* reserved = expression.as<X::Reserved>()) {
      const int times = assignments_.times(reserved->variable);
      if (times == 0) return 0;
      const std::optional<std::uint64_t>& known = reserved_[static_cast<std::size_t>(reserved->variable)];
      return times == 1 && known ? *known : all_;
    }
    if (const auto* call = expression.as<X::FunctionCall>()) {
      std::uint64_t arguments = 0;
      // The arguments are read before the call itself is judged, so a pure call nested in the
      // arguments of a script function or an impure built-in can still be kept.
      for (const Expression& argument : call->arguments) arguments |= depends_on(argument);
      const std::optional<std::uint32_t> slot = builtin(*call);
      if (!slot) return all_;
      if (call->name == "OPTIMIZE") {
        const std::string* name = parameter_name(*call);
        // The parameter's own bit is joined with those of its arguments: bit 1 with constant
        // arguments gives 2.
        return name == nullptr ? all_ : arguments | (std::uint64_t{1} << parameters_.at(*name));
      }
      if (!functions_.pure_at(*slot)) return all_;
      // With parameters on bits 0 and 1, all_ is 3. A call depending only on the first has 1 and
      // is kept, since its result can be used again while the second varies; one depending on both
      // has 3 and is not, and neither is an element-wise one.
      if (collect_ && !functions_.element_wise_at(*slot) && arguments != all_) kept_.insert(call);
      return arguments;
    }
    // A step changes its operand each time it runs, so its value cannot be tied to certain
    // parameters.
    if (const auto* unary = expression.as<X::Unary>(); unary && is_step_operator(unary->op)) return all_;
    if (expression.is<X::Binary>() || expression.is<X::Unary>() || expression.is<X::ArrayAccess>()) {
      std::uint64_t depends = 0;
      for_each_child(expression, [&](const Expression& child) { depends |= depends_on(child); });
      return depends;
    }
    return all_;
  }

  const StatementList& statements_;
  const FunctionRegistry& functions_;
  const ShareAssignments& assignments_;
  const std::vector<std::size_t>& shared_;
  std::unordered_map<std::string, std::size_t> parameters_;
  std::uint64_t all_ = 0;
  bool collect_ = true;
  std::unordered_map<std::string, std::uint64_t> names_;
  // An empty entry means the assignment was not reached yet, which differs from 0, a value known
  // to depend on no parameter.
  std::array<std::optional<std::uint64_t>, kReservedVariableCount> reserved_{};
  std::unordered_set<const Expression::FunctionCall*> kept_;
};

// The calls of built-ins with a pair handler (FunctionRegistry::
// swapped_pair_at) each paired with the first later call of the same
// built-in whose two arguments are its own written the other way round:
// `Buy = Cross(fast, slow); Sell = Cross(slow, fast);`. A call is in one
// pair at most. Written alike, the arguments give the same arrays as a
// rule, not always (a variable assigned in between): the partner compares
// the arrays it is given before it takes the value (ZirInterpreter).
class SwappedPairPlanner {
 public:
  SwappedPairPlanner(const FunctionRegistry& functions, const ShareAssignments& assignments)
      : functions_(functions), assignments_(assignments) {}

  std::unordered_map<const Expression::FunctionCall*, SwappedPair> plan(const StatementList& statements) {
    // Calls are gathered from every depth, and "later" below means later in the order of this
    // walk.
    for (const Statement& statement : statements) collect(statement);
    std::unordered_map<const Expression::FunctionCall*, SwappedPair> partners;
    // Scripts hold a few such calls; past this many none are paired rather
    // than compared each with each.
    constexpr std::size_t kMostCalls = 64;
    if (calls_.size() > kMostCalls) return partners;
    std::vector<bool> paired(calls_.size(), false);
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      if (paired[i]) continue;
      const auto& [call, slot] = calls_[i];
      for (std::size_t j = i + 1; j < calls_.size(); ++j) {
        const auto& [later, later_slot] = calls_[j];
        // Indexing 0 and 1 is within range because collect() admits only calls with exactly two
        // arguments.
        if (paired[j] || later_slot != slot || !(later->arguments[0] == call->arguments[1]) ||
            !(later->arguments[1] == call->arguments[0])) {
          continue;
        }
        // Both are marked, so with Cross(a, b), Cross(b, a), Cross(b, a) the first two form a pair
        // and the third stays alone.
        paired[i] = paired[j] = true;
        // The key is the earlier call only; the later one is reached through the entry and has
        // none of its own.
        partners.emplace(call, SwappedPair{later, functions_.swapped_pair_at(slot)});
        break;
      }
    }
    return partners;
  }

 private:
  void collect(const Expression& expression) {
    if (const auto* call = expression.as<Expression::FunctionCall>(); call && call->arguments.size() == 2) {
      const std::optional<std::uint32_t> slot = assignments_.builtin(*call, functions_);
      if (slot && functions_.swapped_pair_at(*slot) != nullptr) calls_.emplace_back(call, *slot);
    }
    for_each_child(expression, [&](const Expression& child) { collect(child); });
  }
  void collect(const Statement& statement) {
    for_each_child(
        statement, [&](const Statement& child) { collect(child); },
        [&](const Expression& child) { collect(child); });
  }

  const FunctionRegistry& functions_;
  const ShareAssignments& assignments_;
  std::vector<std::pair<const Expression::FunctionCall*, std::uint32_t>> calls_;
};

std::size_t mixed(std::size_t seed, std::size_t value) noexcept {
  // The result depends on the order of mixing, so the same two values swapped give different
  // hashes as a rule.
  return seed ^ (value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2));
}

std::size_t array_hash(const Array& array) noexcept {
  // Takes the address of the elements, not the elements, so the cost does not grow with the
  // length. It uses just what same_array compares, so arrays equal there hash alike.
  std::size_t hash = mixed(std::hash<const void*>()(array.raw_data()), static_cast<std::size_t>(array.dtype()));
  for (const std::size_t dim : array.shape().dims()) hash = mixed(hash, dim);
  return hash;
}

std::size_t array_bytes(const Array& array) noexcept { return array.element_count() * element_size(array.dtype()); }

// What a kept value holds beyond its entry: an array's elements, a text's
// characters.
std::size_t value_bytes(const Value& value) noexcept {
  if (const Array* array = value.get_if<Array>()) return array_bytes(*array);
  if (const std::string* text = value.get_if<std::string>()) return text->size();
  return 0;
}

bool kept_value_kind(const Value& value) {
  // These are the same kinds that CallKey::hash_of can hash; the two lists should be changed
  // together.
  switch (value.kind()) {
    case ValueKind::Integer:
    case ValueKind::Double:
    case ValueKind::String:
    case ValueKind::Boolean:
    case ValueKind::Array:
    case ValueKind::Null:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool same_array(const Array& a, const Array& b) noexcept {
  // Arrays with equal elements in separate storage count as different. Type and shape are compared
  // too, because the address alone does not say how the elements are read.
  return a.raw_data() == b.raw_data() && a.dtype() == b.dtype() && a.shape() == b.shape();
}

StatementSharePlan::StatementSharePlan(const StatementList& statements, const FunctionRegistry& functions)
    : statements_(&statements) {
  // Has to live until the other two planners are done, as they hold a reference to its counts.
  SharePlanner planner(statements, functions);
  indices_ = planner.plan();
  // Needs indices_ already filled by the line above, to know which statements to leave out.
  kept_calls_ = KeptCallPlanner(statements, functions, planner.assignments(), indices_).plan();
  swapped_partners_ = SwappedPairPlanner(functions, planner.assignments()).plan(statements);
  positions_.reserve(indices_.size());
  for (std::size_t position = 0; position < indices_.size(); ++position) {
    // Maps to the place among the shared statements, not in the script: with indices_ {0, 2}, the
    // assignment at 2 maps to 1. The keys are addresses of nodes, so the statement list must stay
    // alive and unmoved while the plan is used.
    positions_.emplace(statements[indices_[position]].as<Statement::Assignment>(), position);
  }
}

const StatementSharePlan* SharedStatementValues::plan_for(const StatementList& statements,
                                                          const FunctionRegistry& functions) {
  // The first caller builds the plan while others arriving meanwhile wait; should building throw,
  // a later call tries again.
  std::call_once(planned_, [&] { plan_ = std::make_unique<const StatementSharePlan>(statements, functions); });
  // The plan belongs to the first list given, compared by address. Any other list gets null, even
  // one with equal statements, because the plan points at nodes of the first.
  return plan_->statements() == &statements ? plan_.get() : nullptr;
}

SharedStatementValues::SharedStatementValues(bool lent)
    : values_(std::make_unique<quenlor::PublishedList<ValueEntry>[]>(kValueBuckets)),
      calls_(std::make_unique<quenlor::PublishedList<CallEntry>[]>(kCallBuckets)),
      lent_(lent) {}

Value SharedStatementValues::found(const Value& kept) const {
  // Both lookups return through here, so the rule for lent arrays holds for statement values and
  // call values alike.
  if (lent_) {
    if (const Array* array = kept.get_if<Array>()) return Value(array->borrowed());
  }
  return kept;
}

SharedStatementValues::~SharedStatementValues() = default;

std::optional<Value> SharedStatementValues::find(std::size_t statement, std::size_t ticker) const {
  const ValueEntry* entry = values_[value_bucket(statement, ticker)].find(
      [&](const ValueEntry& kept) { return kept.statement == statement && kept.ticker == ticker; });
  // Nothing found is an empty optional, which differs from a kept value of kind Null.
  if (entry == nullptr) return std::nullopt;
  return found(entry->value);
}

void SharedStatementValues::keep(std::size_t statement, std::size_t ticker, const Value& value) {
  if (!kept_value_kind(value)) return;
  const std::size_t bytes = value_bytes(value) + sizeof(ValueEntry);
  quenlor::PublishedList<ValueEntry>& bucket = values_[value_bucket(statement, ticker)];
  const std::lock_guard lock(values_mutex_);
  // Looked up again under the lock, because two threads may both have missed and evaluated the
  // same statement; the first value stays and the second is dropped.
  if (bucket.find([&](const ValueEntry& kept) { return kept.statement == statement && kept.ticker == ticker; })) {
    return;
  }
  // Compared with the room left rather than by adding, so a huge size cannot wrap round; the min
  // keeps the subtraction from going below zero. With a limit of 100 and 90 used, 10 still fits
  // and 11 is refused. No older entry is removed to make room.
  if (bytes > kValueBytes - std::min(value_bytes_, kValueBytes)) return;
  value_bytes_ += bytes;
  bucket.add(ValueEntry{statement, ticker, value});
  ++value_count_;
}

std::size_t SharedStatementValues::size() const {
  const std::lock_guard lock(values_mutex_);
  return value_count_;
}

}  // namespace zir

namespace zir {

std::optional<std::size_t> CallKey::hash_of(const Expression::FunctionCall& call, std::size_t ticker,
                                            const Array& bars, std::span<const Value> arguments) {
  // Starts from the address of the call's node, so two calls written alike at different places in
  // the script have separate entries.
  std::size_t hash = mixed(mixed(std::hash<const void*>()(&call), ticker), array_hash(bars));
  for (const Value& argument : arguments) {
    // The kind goes in before the value, so that integer 1 and boolean true part ways, and Null
    // still leaves a trace.
    hash = mixed(hash, static_cast<std::size_t>(argument.kind()));
    switch (argument.kind()) {
      case ValueKind::Integer:
        hash = mixed(hash, std::hash<std::int64_t>()(*argument.get_if<std::int64_t>()));
        break;
      case ValueKind::Double: {
        std::uint64_t bits = 0;
        // Hashes the bits, to agree with the bytewise comparison in matches().
        std::memcpy(&bits, argument.get_if<double>(), sizeof bits);
        hash = mixed(hash, std::hash<std::uint64_t>()(bits));
        break;
      }
      case ValueKind::Boolean:
        hash = mixed(hash, *argument.get_if<bool>() ? 1 : 0);
        break;
      case ValueKind::String:
        hash = mixed(hash, std::hash<std::string>()(*argument.get_if<std::string>()));
        break;
      case ValueKind::Array:
        hash = mixed(hash, array_hash(*argument.get_if<Array>()));
        break;
      case ValueKind::Null:
        break;
      default:
        // A kind that cannot be compared later makes the whole call unfit for keeping.
        return std::nullopt;
    }
  }
  return hash;
}

std::optional<CallProbe> CallKey::probe(const Expression::FunctionCall& call, std::size_t ticker, const Array& bars,
                                        std::span<const Value> arguments) {
  const std::optional<std::size_t> hash = hash_of(call, ticker, bars, arguments);
  if (!hash) return std::nullopt;
  // The probe only points at the caller's bars and arguments, so a lookup builds no key; it must
  // not outlive them.
  return CallProbe{&call, ticker, &bars, arguments, *hash};
}

CallKey CallKey::taking(const CallProbe& probe, std::vector<Value>& arguments) {
  CallKey key;
  key.call_ = probe.call;
  key.ticker_ = probe.ticker;
  key.bars_ = *probe.bars;
  // Empties the caller's vector, so the probe's view of the arguments must not be used afterwards.
  // The hash is taken over unchecked, so these must be the very arguments the probe was made from.
  key.arguments_ = std::move(arguments);
  key.hash_ = probe.hash;
  return key;
}

bool CallKey::operator==(const CallKey& other) const noexcept {
  // Goes through a probe so that stored keys and lookups share one definition of equality.
  return matches(other.as_probe());
}

bool CallKey::matches(const CallProbe& other) const noexcept {
  // The hash comes first as a cheap way to reject; the rest is still compared, since different
  // calls can have equal hashes.
  if (hash_ != other.hash || call_ != other.call || ticker_ != other.ticker || !same_array(bars_, *other.bars) ||
      arguments_.size() != other.arguments.size())
    return false;
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    const Value& a = arguments_[i];
    const Value& b = other.arguments[i];
    // Must come before the switch, which reads both values as the kind of the first.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case ValueKind::Integer:
        if (*a.get_if<std::int64_t>() != *b.get_if<std::int64_t>()) return false;
        break;
      case ValueKind::Double:
        // By bytes, a NaN matches a NaN with the same bits, which `==` would never allow, while
        // 0.0 and -0.0 stay apart.
        if (std::memcmp(a.get_if<double>(), b.get_if<double>(), sizeof(double)) != 0) return false;
        break;
      case ValueKind::Boolean:
        if (*a.get_if<bool>() != *b.get_if<bool>()) return false;
        break;
      case ValueKind::String:
        if (*a.get_if<std::string>() != *b.get_if<std::string>()) return false;
        break;
      case ValueKind::Array:
        if (!same_array(*a.get_if<Array>(), *b.get_if<Array>())) return false;
        break;
      default:
        // For Null, equal kinds are all there is to compare.
        break;
    }
  }
  return true;
}

std::size_t CallKey::bytes() const noexcept {
  std::size_t bytes = 0;
  for (const Value& argument : arguments_)
    if (const Array* array = argument.get_if<Array>()) bytes += array_bytes(*array);
  return bytes;
}

std::optional<Value> SharedStatementValues::find_call(const CallProbe& probe) const {
  const CallEntry* entry =
      calls_[call_bucket(probe.hash)].find([&](const CallEntry& kept) { return kept.key.matches(probe); });
  if (entry == nullptr) return std::nullopt;
  return found(entry->value);
}

void SharedStatementValues::keep_call(CallKey key, const Value& value) {
  if (!kept_value_kind(value)) return;
  const Array* array = value.get_if<Array>();
  // The size, and the bucket below, are taken from the key before it is moved into the entry.
  const std::size_t bytes = key.bytes() + (array != nullptr ? array_bytes(*array) : 0) + sizeof(CallKey);
  quenlor::PublishedList<CallEntry>& bucket = calls_[call_bucket(key.hash())];
  // Calls have their own mutex and byte limit, so filling this table neither blocks nor uses up
  // the room of the statement values.
  const std::lock_guard lock(calls_mutex_);
  // Another thread may have kept the same call since this one's lookup missed; its entry stays.
  if (bucket.find([&](const CallEntry& kept) { return kept.key == key; })) return;
  if (bytes > kCallBytes - std::min(call_bytes_, kCallBytes)) return;
  call_bytes_ += bytes;
  bucket.add(CallEntry{std::move(key), value});
  ++call_count_;
}

std::size_t SharedStatementValues::call_count() const {
  const std::lock_guard lock(calls_mutex_);
  return call_count_;
}

}  // namespace zir
