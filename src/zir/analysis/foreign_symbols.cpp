#include "zir/analysis/foreign_symbols.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "common/ascii_case.h"
#include "zir/error/stack_guard.h"
#include "zir/parser/parser.h"

namespace zir {
namespace {

using quenlor::ascii_upper;

// Work spent inside expanded user-function bodies (nodes visited plus the
// bindings copied per call) after which calls are no longer expanded: far
// above any real script, far below exponential blow-up (f calls g twice, g
// calls h twice, ...).
constexpr std::size_t kExpansionBudget = std::size_t{1} << 20;
// Walk depth (nodes of statements and expressions on the current path,
// across expanded calls) beyond which calls are no longer expanded; a parsed
// body adds at most the parser's tree depth on top.
constexpr std::size_t kMaxExpansionDepth = 2048;

// The native stack an expanded call must leave free (room for a body as
// deep as the parser allows), and the stack every step keeps free below it.
// With less, the call is not expanded or the rest of the node is not walked,
// like past the bounds above, so a thread with a small stack still gets its
// list instead of a crash.
constexpr std::uintptr_t kExpansionStackReserveBytes = kParserStackReserveBytes;
constexpr std::uintptr_t kStepStackReserveBytes = 64 * 1024;

bool stack_short(std::uintptr_t reserve_bytes) { return this_thread_stack_guard().exhausted(reserve_bytes); }

constexpr std::string_view kDefaultRelStrengthSymbol = "$SPX";

struct UserFunction {
  const std::vector<std::string>* parameters;
  const Statement* body;
};

using StringEnvironment = std::unordered_map<std::string, std::string>;

class Extractor {
 public:
  explicit Extractor(const StatementList& statements) { collect_functions(statements); }

  std::vector<std::string> run(const StatementList& statements) {
    const StringEnvironment top_level;
    for (const Statement& statement : statements) walk(statement, top_level);
    return std::move(symbols_);
  }

 private:
  // Definitions at the top level and in top-level blocks; a later definition
  // of the same name (any letter case) replaces an earlier one.
  void collect_functions(const StatementList& statements) {
    for (const Statement& statement : statements) {
      if (const auto* definition = statement.as<Statement::FunctionDefinition>()) {
        if (definition->body)
          functions_[ascii_upper(definition->name)] = {&definition->parameters, definition->body.get()};
      } else if (const auto* block = statement.as<Statement::Block>()) {
        collect_functions(block->statements);
      }
    }
  }

  class DepthStep {
   public:
    explicit DepthStep(Extractor& extractor) : extractor_(extractor) {
      ++extractor_.depth_;
      if (extractor_.expanding_ > 0 && extractor_.spent_ < kExpansionBudget) ++extractor_.spent_;
    }
    ~DepthStep() { --extractor_.depth_; }
    DepthStep(const DepthStep&) = delete;
    DepthStep& operator=(const DepthStep&) = delete;

   private:
    Extractor& extractor_;
  };

  void add_symbol(const std::string& symbol) {
    if (symbol.empty()) return;
    if (seen_.insert(symbol).second) symbols_.push_back(symbol);
  }

  static std::optional<std::string> string_argument(const Expression& argument, const StringEnvironment& env) {
    if (const auto* literal = argument.as<Expression::Literal>()) {
      if (const auto* text = std::get_if<std::string>(&literal->value)) return *text;
      return std::nullopt;
    }
    if (const auto* identifier = argument.as<Expression::Identifier>()) {
      const auto it = env.find(ascii_upper(identifier->name));
      if (it != env.end()) return it->second;
    }
    return std::nullopt;
  }

  void walk(const StatementPtr& statement, const StringEnvironment& env) {
    if (statement) walk(*statement, env);
  }

  void walk(const ExpressionPtr& expression, const StringEnvironment& env) {
    if (expression) walk(*expression, env);
  }

  void walk(const ExpressionList& expressions, const StringEnvironment& env) {
    for (const Expression& e : expressions) walk(e, env);
  }

  void walk(const Statement& statement, const StringEnvironment& env) {
    if (stack_short(kStepStackReserveBytes)) return;
    const DepthStep step(*this);
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Statement::ExpressionStatement>) {
            walk(s.expression, env);
          } else if constexpr (std::is_same_v<S, Statement::Assignment>) {
            walk(s.target, env);
            walk(s.value, env);
          } else if constexpr (std::is_same_v<S, Statement::Block>) {
            for (const Statement& member : s.statements) walk(member, env);
          } else if constexpr (std::is_same_v<S, Statement::If>) {
            walk(s.condition, env);
            walk(s.then_branch, env);
            walk(s.else_branch, env);
          } else if constexpr (std::is_same_v<S, Statement::For>) {
            walk(s.init, env);
            walk(s.condition, env);
            walk(s.update, env);
            walk(s.body, env);
          } else if constexpr (std::is_same_v<S, Statement::Return>) {
            walk(s.values, env);
          } else if constexpr (std::is_same_v<S, Statement::MultiAssignment>) {
            walk(s.targets, env);
            walk(s.value, env);
          }
          // Function bodies are walked where they are called; declarations,
          // break and continue name no symbols.
        },
        statement.kind);
  }

  void walk(const Expression& expression, const StringEnvironment& env) {
    if (stack_short(kStepStackReserveBytes)) return;
    const DepthStep step(*this);
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, Expression::FunctionCall>) {
            walk_call(e, env);
          } else if constexpr (std::is_same_v<E, Expression::Binary>) {
            walk(e.left, env);
            walk(e.right, env);
          } else if constexpr (std::is_same_v<E, Expression::Unary>) {
            walk(e.operand, env);
          } else if constexpr (std::is_same_v<E, Expression::ArrayAccess>) {
            walk(e.array, env);
            walk(e.index, env);
          } else if constexpr (std::is_same_v<E, Expression::ObjectCreation>) {
            walk(e.arguments, env);
          } else if constexpr (std::is_same_v<E, Expression::MethodCall>) {
            walk(e.object, env);
            walk(e.arguments, env);
          } else if constexpr (std::is_same_v<E, Expression::PropertyAccess>) {
            walk(e.object, env);
          }
        },
        expression.kind);
  }

  void walk_call(const Expression::FunctionCall& call, const StringEnvironment& env) {
    const std::string name = ascii_upper(call.name);
    if (name == "FOREIGN" || name == "SETFOREIGN" || name == "PLOTFOREIGN") {
      if (!call.arguments.empty()) {
        if (const auto symbol = string_argument(call.arguments[0], env)) add_symbol(*symbol);
      }
    } else if (name == "RELSTRENGTH") {
      if (call.arguments.empty()) {
        add_symbol(std::string(kDefaultRelStrengthSymbol));
      } else if (const auto symbol = string_argument(call.arguments[0], env)) {
        add_symbol(symbol->empty() ? std::string(kDefaultRelStrengthSymbol) : *symbol);
      }
    }
    expand_user_function(name, call.arguments, env);
    walk(call.arguments, env);
  }

  void expand_user_function(const std::string& name, const ExpressionList& arguments, const StringEnvironment& env) {
    const auto function = functions_.find(name);
    if (function == functions_.end() || in_progress_.contains(name)) return;
    if (depth_ >= kMaxExpansionDepth || spent_ >= kExpansionBudget) return;
    if (stack_short(kExpansionStackReserveBytes)) return;
    StringEnvironment bound = env;
    const std::vector<std::string>& parameters = *function->second.parameters;
    const std::size_t count = std::min(parameters.size(), arguments.size());
    for (std::size_t k = 0; k < count; ++k) {
      if (auto symbol = string_argument(arguments[k], env)) bound[ascii_upper(parameters[k])] = std::move(*symbol);
    }
    spent_ = std::min(kExpansionBudget, spent_ + bound.size() + 1);
    in_progress_.insert(name);
    ++expanding_;
    walk(*function->second.body, bound);
    --expanding_;
    in_progress_.erase(name);
  }

  std::unordered_map<std::string, UserFunction> functions_;
  std::unordered_set<std::string> in_progress_;
  std::vector<std::string> symbols_;
  std::unordered_set<std::string> seen_;
  std::size_t depth_ = 0;
  std::size_t expanding_ = 0;  // user-function bodies on the current path
  std::size_t spent_ = 0;      // work inside expanded bodies, saturating at the budget
};

}  // namespace

std::vector<std::string> extract_foreign_symbols(const StatementList& statements) {
  Extractor extractor(statements);
  return extractor.run(statements);
}

std::vector<std::string> script_foreign_symbols(std::string_view script) {
  const ParseResult parsed = parse_statements(script);
  if (!parsed.ok()) return {};
  return extract_foreign_symbols(parsed.statements);
}

}  // namespace zir
