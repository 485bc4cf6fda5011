/*
 * Turns a statement list, a statement or an expression into JSON text by recursive descent over
 * the tree. TreeWriter chooses the keys and values and hands them to a JsonWriter, which appends
 * to one string and works out commas, line breaks and indents from its own small state. The text
 * is produced in a single forward pass, so every begin call needs its matching end call and a key
 * must be followed by one value. The recursion uses call stack in proportion to the depth of the
 * tree, so callers have to bound that depth first.
 */
#include "zir/parser/syntax_tree_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "zir/parser/unicode.h"

namespace zir {
namespace {

// Appends text as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Plain char may be signed; without the cast a UTF-8 lead byte could be negative and miss the
    // 0x80 test.
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x80) {
      std::size_t length = 0;
      if (unicode::decode(text, i, length) == unicode::kInvalid) {
        out += "\\ufffd";
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (ch < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
    ++i;
  }
  out += '"';
}

// A small streaming writer: containers open and close, members and
// elements are separated and (in the pretty layout) indented by two blanks.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout) : pretty_(layout == JsonLayout::Pretty) {}

  // Moves the text out, so call it once, as the last step, when all containers are closed.
  std::string take() { return std::move(out_); }
  bool pretty() const { return pretty_; }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The name goes through string_value(), not string(), because separate() has already run for
  // this member. Setting after_key_ last makes the coming value follow the colon without a comma
  // or line break.
  void key(std::string_view name) {
    separate();
    string_value(name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
  }

  void string(std::string_view text) {
    separate();
    string_value(text);
  }
  // Adds text unescaped as one value, so it must already be valid JSON.
  void raw(std::string_view text) {
    separate();
    out_ += text;
  }
  void integer(long long value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code is not consulted. to_chars writes no terminator;
    // the length comes from result.ptr.
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    raw(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
  }
  void unsigned_integer(std::size_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    raw(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
  }
  void floating(double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
      raw("null");
      return;
    }
    char buf[40];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    // Keeps whole doubles distinct from integers: 3.0 converts to "3" and is written as "3.0",
    // while "0.5" and "1e+30" pass unchanged.
    if (text.find_first_of(".e") == std::string_view::npos) {
      raw(std::string(text) + ".0");
    } else {
      raw(text);
    }
  }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void null() { raw("null"); }

 private:
  void open(char bracket) {
    // Runs while the enclosing container is still on top of first_, so the comma and indent belong
    // to that one. Pushing first would treat the bracket as a member of the container it opens.
    separate();
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    // Needs an open container, as back() on an empty vector is undefined. The entry is popped
    // before newline() so that the closing bracket lines up with the outer level; an empty
    // container stays on one line as [] or {}.
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
  }
  // Before a value or key: a comma unless it is the first in its container,
  // then the line break and indent; nothing right after a key.
  void separate() {
    // The flag is used up by the value, so the next member is separated normally.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // A top-level value has no container and needs neither comma nor indent.
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
  void newline() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  void string_value(std::string_view text) { append_json_string(out_, text); }

  bool pretty_;
  // True from the end of key() until its value starts.
  bool after_key_ = false;
  // One entry per open container, innermost last, true until that container receives its first
  // member. Its size doubles as the indent level.
  std::vector<bool> first_;
  std::string out_;
};

// Maps tree nodes to JsonWriter calls. Each public writing method emits one complete value, which
// is why they can be nested after a key or inside an array. The writer is held by reference and
// must outlive this object.
class TreeWriter {
 public:
  explicit TreeWriter(JsonWriter& w) : w_(w) {}

  // Locations stay on one line even in the pretty layout: they are on
  // every node, and one line each keeps the tree readable.
  void location(const Location& at) {
    // This object is assembled by hand, so its spacing has to follow the layout that JsonWriter
    // would otherwise apply.
    const std::string_view colon = w_.pretty() ? ": " : ":";
    const std::string_view comma = w_.pretty() ? ", " : ",";
    std::string text = "{\"line\"";
    text += colon;
    text += std::to_string(at.line);
    text += comma;
    text += "\"column\"";
    text += colon;
    text += std::to_string(at.column);
    text += comma;
    text += "\"file\"";
    text += colon;
    if (at.file) {
      append_json_string(text, *at.file);
    } else {
      text += "null";
    }
    text += '}';
    // Passed as a single value, so the writer adds a comma and indent before the object but no
    // breaks inside it.
    w_.raw(text);
  }

  void literal(const Literal& value) {
    // The std::get indexes follow the order of the alternatives in Literal; reordering those means
    // changing the cases here too.
    switch (literal_kind(value)) {
      case LiteralKind::Integer:
        variant("Integer");
        w_.integer(std::get<0>(value));
        break;
      case LiteralKind::Double:
        variant("Double");
        w_.floating(std::get<1>(value));
        break;
      case LiteralKind::String:
        variant("String");
        w_.string(std::get<2>(value));
        break;
      case LiteralKind::Bool:
        variant("Bool");
        w_.boolean(std::get<3>(value));
        break;
      case LiteralKind::Null:
        // No variant object was opened for this case, so it returns before the end_object() that
        // closes the others.
        w_.string("Null");
        return;
    }
    w_.end_object();
  }

  void expressions(const ExpressionList& list) {
    w_.begin_array();
    for (const Expression& e : list) expression(e);
    w_.end_array();
  }

  void strings(const std::vector<std::string>& list) {
    w_.begin_array();
    for (const std::string& s : list) w_.string(s);
    w_.end_array();
  }

  void expression(const Expression& e) {
    using X = Expression;
    w_.begin_object();
    w_.key("location");
    location(e.location);
    w_.key("kind");
    // From here two objects are open, the node and the variant inside "kind", hence the two
    // closing calls at the end. A literal nests one more tagged object, so the integer 5 appears
    // as {"Integer": 5} under the expression's own variant name.
    variant(to_string(e.type()));
    // Each branch must write one value for the key that variant() left pending. A new expression
    // kind needs a branch here, or its key would have no value and the JSON would be malformed.
    if (const auto* k = e.as<X::Literal>()) {
      literal(k->value);
    } else if (const auto* k = e.as<X::Identifier>()) {
      w_.string(k->name);
    } else if (const auto* k = e.as<X::Reserved>()) {
      w_.string(to_string(k->variable));
    } else if (const auto* k = e.as<X::Binary>()) {
      w_.begin_object();
      w_.key("left");
      // Child pointers are dereferenced without a test, so required children must be present; in
      // this writer just the else branch may be null.
      expression(*k->left);
      w_.key("operator");
      w_.string(operator_name(k->op));
      w_.key("right");
      expression(*k->right);
      w_.end_object();
    } else if (const auto* k = e.as<X::Unary>()) {
      w_.begin_object();
      w_.key("operator");
      w_.string(operator_name(k->op));
      w_.key("operand");
      expression(*k->operand);
      w_.end_object();
    } else if (const auto* k = e.as<X::FunctionCall>()) {
      w_.begin_object();
      w_.key("name");
      w_.string(k->name);
      w_.key("arguments");
      expressions(k->arguments);
      w_.end_object();
    } else if (const auto* k = e.as<X::ArrayAccess>()) {
      w_.begin_object();
      w_.key("array");
      expression(*k->array);
      w_.key("index");
      expression(*k->index);
      w_.end_object();
    } else if (const auto* k = e.as<X::NameList>()) {
      strings(k->names);
    } else if (const auto* k = e.as<X::ObjectCreation>()) {
      w_.begin_object();
      w_.key("class_name");
      w_.string(k->class_name);
      w_.key("arguments");
      expressions(k->arguments);
      w_.end_object();
    } else if (const auto* k = e.as<X::MethodCall>()) {
      w_.begin_object();
      w_.key("object");
      expression(*k->object);
      w_.key("method");
      w_.string(k->method);
      w_.key("arguments");
      expressions(k->arguments);
      w_.end_object();
    } else if (const auto* k = e.as<X::PropertyAccess>()) {
      w_.begin_object();
      w_.key("object");
      expression(*k->object);
      w_.key("property");
      w_.string(k->property);
      w_.end_object();
    }
    w_.end_object();  // the variant
    w_.end_object();  // the node
  }

  void statements(const StatementList& list) {
    w_.begin_array();
    for (const Statement& s : list) statement(s);
    w_.end_array();
  }

  void statement(const Statement& s) {
    using S = Statement;
    w_.begin_object();
    w_.key("location");
    location(s.location);
    w_.key("kind");
    // These kinds carry no payload, so the name itself is the value and only the node object needs
    // closing.
    if (s.is<S::Break>() || s.is<S::Continue>()) {
      w_.string(to_string(s.type()));
      w_.end_object();
      return;
    }
    variant(to_string(s.type()));
    if (const auto* k = s.as<S::ExpressionStatement>()) {
      expression(k->expression);
    } else if (const auto* k = s.as<S::Assignment>()) {
      w_.begin_object();
      w_.key("target");
      expression(k->target);
      w_.key("value");
      // The assigned value is itself a statement, so it is written as a full node with its own
      // location and kind.
      statement(*k->value);
      w_.key("operator");
      w_.string(operator_name(k->op));
      w_.end_object();
    } else if (const auto* k = s.as<S::Block>()) {
      statements(k->statements);
    } else if (const auto* k = s.as<S::If>()) {
      w_.begin_object();
      w_.key("condition");
      expression(k->condition);
      w_.key("then_branch");
      statement(*k->then_branch);
      w_.key("else_branch");
      // A missing else is written as null, so the member is present for every If.
      if (k->else_branch) {
        statement(*k->else_branch);
      } else {
        w_.null();
      }
      w_.end_object();
    } else if (const auto* k = s.as<S::For>()) {
      w_.begin_object();
      w_.key("init");
      statement(*k->init);
      w_.key("condition");
      expression(k->condition);
      w_.key("update");
      statement(*k->update);
      w_.key("body");
      statement(*k->body);
      w_.end_object();
    } else if (const auto* k = s.as<S::FunctionDefinition>()) {
      w_.begin_object();
      w_.key("name");
      w_.string(k->name);
      w_.key("parameters");
      strings(k->parameters);
      w_.key("body");
      statement(*k->body);
      w_.key("outer_names");
      strings(k->outer_names);
      w_.end_object();
    } else if (const auto* k = s.as<S::VariableDeclaration>()) {
      w_.begin_object();
      w_.key("names");
      strings(k->names);
      w_.key("scope");
      w_.string(to_string(k->scope));
      w_.end_object();
    } else if (const auto* k = s.as<S::Return>()) {
      expressions(k->values);
    } else if (const auto* k = s.as<S::MultiAssignment>()) {
      w_.begin_object();
      w_.key("targets");
      expressions(k->targets);
      w_.key("value");
      expression(*k->value);
      w_.end_object();
    }
    w_.end_object();  // the variant
    w_.end_object();  // the node
  }

 private:
  // Opens {"Name": ...; the caller writes the payload and closes it.
  void variant(std::string_view name) {
    // Leaves the object open with its key pending: the caller owes one value and then an
    // end_object().
    w_.begin_object();
    w_.key(name);
  }

  JsonWriter& w_;
};

}  // namespace

// The result is a JSON array, [] for an empty list. The temporary TreeWriter keeps no text;
// everything collects in w, which is emptied last.
std::string to_json(const StatementList& statements, JsonLayout layout) {
  JsonWriter w(layout);
  TreeWriter(w).statements(statements);
  return w.take();
}

std::string to_json(const Statement& statement, JsonLayout layout) {
  JsonWriter w(layout);
  TreeWriter(w).statement(statement);
  return w.take();
}

std::string to_json(const Expression& expression, JsonLayout layout) {
  JsonWriter w(layout);
  TreeWriter(w).expression(expression);
  return w.take();
}

}  // namespace zir
