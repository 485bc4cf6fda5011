#include "zir/parser/normalize.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/ascii_case.h"
#include "zir/parser/lexer.h"
#include "zir/parser/name_tables.h"
#include "zir/parser/tree_walk.h"
#include "zir/parser/unicode.h"

namespace zir {
namespace {

void unify_name(std::string& name, CaseUnificationMap& map) {
  auto [it, inserted] = map.try_emplace(unicode::to_lower(name), name);
  if (!inserted && it->second != name) name = it->second;
}

void unify_list(ExpressionList& list, CaseUnificationMap& map) {
  for (Expression& e : list) unify_identifier_case(e, map);
}

// The lines of the script cut at each LF (a CR stays part of its line).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

using quenlor::ascii_iequals;

// Inside a function body: a reserved-variable node whose written word is one
// of the reserved-named parameters becomes that parameter. The written word
// decides, not the variable: with a parameter C, a written C is the
// parameter while a written Close stays the close price.
class ShadowRewrite {
 public:
  ShadowRewrite(std::string_view text, const std::vector<std::string_view>& lines, std::vector<std::string> parameters)
      : text_(text), lines_(lines), parameters_(std::move(parameters)) {}

  void statement(Statement& s) {
    using S = Statement;
    if (auto* k = s.as<S::ExpressionStatement>()) {
      expression(k->expression);
    } else if (auto* k = s.as<S::Assignment>()) {
      expression(k->target);
      statement(*k->value);
    } else if (auto* k = s.as<S::Block>()) {
      for (auto& child : k->statements) statement(child);
    } else if (auto* k = s.as<S::If>()) {
      expression(k->condition);
      statement(*k->then_branch);
      if (k->else_branch) statement(*k->else_branch);
    } else if (auto* k = s.as<S::For>()) {
      statement(*k->init);
      expression(k->condition);
      statement(*k->update);
      statement(*k->body);
    } else if (auto* k = s.as<S::Return>()) {
      for (auto& e : k->values) expression(e);
    } else if (auto* k = s.as<S::MultiAssignment>()) {
      for (auto& e : k->targets) expression(e);
      expression(*k->value);
    }
    // Nested definitions, declarations, break and continue are left alone.
  }

  void expression(Expression& e) {
    if (e.is<Expression::Reserved>()) {
      if (const std::string* parameter = parameter_written_at(e.location)) {
        e.kind = Expression::Identifier{*parameter};
      }
      return;
    }
    for_each_child(e, [this](Expression& child) { expression(child); });
  }

 private:
  const std::string* parameter_written_at(const Location& at) const {
    if (at.line == 0 || at.line > lines_.size()) return nullptr;
    const std::string_view line = lines_[at.line - 1];
    const std::size_t offset = at.column == 0 ? 0 : at.column - 1;
    if (offset > line.size()) return nullptr;
    // A position inside a multi-byte character names no word.
    if (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xC0) == 0x80) return nullptr;
    std::size_t start = static_cast<std::size_t>(line.data() - text_.data()) + offset;
    // A name in parentheses or after a unary plus is located where those
    // begin (the grammar hands the bare name up and each level moves it to
    // where its own input starts): its written word is the first one after
    // them.
    if (!word_at(start)) {
      const parser_detail::Lexer lexer(text_);
      parser_detail::Cursor at{start};
      for (;;) {
        lexer.skip_ws(at);
        if (lexer.peek(at) != '(' && lexer.peek(at) != '+') break;
        ++at.pos;
      }
      start = at.pos;
    }
    std::size_t end = start;
    while (end < text_.size()) {
      std::size_t length = 0;
      if (!unicode::is_word_char(unicode::decode(text_, end, length))) break;
      end += length;
    }
    const std::string_view word = text_.substr(start, end - start);
    for (const std::string& parameter : parameters_) {
      if (ascii_iequals(word, parameter)) return &parameter;
    }
    return nullptr;
  }

  bool word_at(std::size_t pos) const {
    std::size_t length = 0;
    return pos < text_.size() && unicode::is_word_char(unicode::decode(text_, pos, length));
  }

  std::string_view text_;
  const std::vector<std::string_view>& lines_;
  std::vector<std::string> parameters_;
};

void collect_list(const ExpressionList& list, OuterNameSet& names) {
  for (const Expression& e : list) collect_identifiers(e, names);
}

}  // namespace

void unify_identifier_case(Expression& e, CaseUnificationMap& map) {
  if (auto* k = e.as<Expression::Identifier>()) {
    unify_name(k->name, map);
  } else if (auto* k = e.as<Expression::NameList>()) {
    for (auto& name : k->names) unify_name(name, map);
  }
  for_each_child(e, [&map](Expression& child) { unify_identifier_case(child, map); });
}

void unify_identifier_case(Statement& s, CaseUnificationMap& map) {
  using S = Statement;
  if (auto* k = s.as<S::ExpressionStatement>()) {
    unify_identifier_case(k->expression, map);
  } else if (auto* k = s.as<S::Assignment>()) {
    unify_identifier_case(k->target, map);
    unify_identifier_case(*k->value, map);
  } else if (auto* k = s.as<S::Block>()) {
    for (auto& child : k->statements) unify_identifier_case(child, map);
  } else if (auto* k = s.as<S::If>()) {
    unify_identifier_case(k->condition, map);
    unify_identifier_case(*k->then_branch, map);
    if (k->else_branch) unify_identifier_case(*k->else_branch, map);
  } else if (auto* k = s.as<S::For>()) {
    unify_identifier_case(*k->init, map);
    unify_identifier_case(k->condition, map);
    unify_identifier_case(*k->update, map);
    unify_identifier_case(*k->body, map);
  } else if (auto* k = s.as<S::FunctionDefinition>()) {
    for (auto& parameter : k->parameters) unify_name(parameter, map);
    unify_identifier_case(*k->body, map);
  } else if (auto* k = s.as<S::VariableDeclaration>()) {
    for (auto& name : k->names) unify_name(name, map);
  } else if (auto* k = s.as<S::Return>()) {
    unify_list(k->values, map);
  } else if (auto* k = s.as<S::MultiAssignment>()) {
    unify_list(k->targets, map);
    unify_identifier_case(*k->value, map);
  }
}

void collect_identifiers(const Expression& e, OuterNameSet& names) {
  if (const auto* k = e.as<Expression::Identifier>()) {
    names.insert(k->name);
  } else if (const auto* k = e.as<Expression::NameList>()) {
    names.insert(k->names.begin(), k->names.end());
  }
  for_each_child(e, [&names](const Expression& child) { collect_identifiers(child, names); });
}

namespace {

// The outside-function pass of one parse: the outer-name set, and the text
// cut into lines once, when the first function that shadows a reserved
// variable needs them (cutting it again for every such function made a
// script of many small functions take quadratic time).
class OutsideFunctionPass {
 public:
  OutsideFunctionPass(OuterNameSet& names, std::string_view text)
      : names_(names),
        text_(text),
        copy_bytes_left_(kOuterNameCopyBytesPerByte * text.size() + kOuterNameCopyBytesFree) {}

  // Where a function definition found the copy budget spent, if one did.
  const std::optional<Location>& over_budget_at() const { return over_budget_at_; }

  void visit(Statement& s) {
    using S = Statement;
    if (auto* k = s.as<S::ExpressionStatement>()) {
      collect_identifiers(k->expression, names_);
    } else if (auto* k = s.as<S::Assignment>()) {
      collect_identifiers(k->target, names_);
      visit(*k->value);
    } else if (auto* k = s.as<S::Block>()) {
      for (auto& child : k->statements) visit(child);
    } else if (auto* k = s.as<S::If>()) {
      collect_identifiers(k->condition, names_);
      visit(*k->then_branch);
      if (k->else_branch) visit(*k->else_branch);
    } else if (auto* k = s.as<S::For>()) {
      visit(*k->init);
      collect_identifiers(k->condition, names_);
      visit(*k->update);
      visit(*k->body);
    } else if (auto* k = s.as<S::VariableDeclaration>()) {
      names_.insert(k->names.begin(), k->names.end());
    } else if (auto* k = s.as<S::Return>()) {
      collect_list(k->values, names_);
    } else if (auto* k = s.as<S::MultiAssignment>()) {
      collect_list(k->targets, names_);
      collect_identifiers(*k->value, names_);
    } else if (auto* k = s.as<S::FunctionDefinition>()) {
      if (over_budget_at_ || !charge_copy_of_names()) {
        if (!over_budget_at_) over_budget_at_ = s.location;
        return;
      }
      k->outer_names.assign(names_.begin(), names_.end());
      std::vector<std::string> shadowing;
      for (const std::string& parameter : k->parameters) {
        if (reserved_variable_named(parameter)) shadowing.push_back(parameter);
      }
      if (!shadowing.empty()) ShadowRewrite(text_, lines(), std::move(shadowing)).statement(*k->body);
      // The body is not visited: names used inside functions are not outer names.
    }
  }

 private:
  // Every definition keeps its own copy of the outer names, so many names
  // followed by many definitions multiply: a budget of a few bytes per byte
  // of text, with a fixed allowance, bounds what the copies may take.
  static constexpr std::size_t kOuterNameCopyBytesPerByte = 8;
  static constexpr std::size_t kOuterNameCopyBytesFree = std::size_t{16} << 20;

  bool charge_copy_of_names() {
    std::size_t bytes = 0;
    for (const std::string& name : names_) {
      bytes += sizeof(std::string) + name.size();
      if (bytes > copy_bytes_left_) return false;
    }
    copy_bytes_left_ -= bytes;
    return true;
  }

  const std::vector<std::string_view>& lines() {
    if (!lines_) lines_ = split_lines(text_);
    return *lines_;
  }

  OuterNameSet& names_;
  std::string_view text_;
  std::optional<std::vector<std::string_view>> lines_;
  std::size_t copy_bytes_left_;
  std::optional<Location> over_budget_at_;
};

}  // namespace

void visit_outside_function(Statement& s, OuterNameSet& names, std::string_view text) {
  OutsideFunctionPass(names, text).visit(s);
}

std::optional<Location> visit_outside_functions(StatementList& statements, std::string_view text) {
  OuterNameSet names;
  OutsideFunctionPass pass(names, text);
  for (Statement& s : statements) {
    pass.visit(s);
    if (pass.over_budget_at()) return pass.over_budget_at();
  }
  return std::nullopt;
}

}  // namespace zir
