#include "ordano/execpolicy/rules_reader.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "common/codec/utf8.h"
#include "ordano/common/unicode_text.h"
#include "ordano/shell/bash_commands.h"

namespace ordano {
namespace {

struct Value {
  enum class Kind { String, List, Int, None, Bool };
  Kind kind = Kind::None;
  std::string text;
  std::vector<Value> items;
  std::int64_t number = 0;
  std::string_view type_name() const {
    switch (kind) {
      case Kind::String: return "string";
      case Kind::List: return "list";
      case Kind::Int: return "int";
      case Kind::None: return "NoneType";
      case Kind::Bool: return "bool";
    }
    return "value";
  }
};

struct Failure {
  std::size_t line, column;
  std::string message;
};

class Reader {
 public:
  Reader(std::string_view identifier, std::string_view s, Policy& policy) : id_(identifier), s_(s), policy_(policy) {}

  std::optional<std::string> run() {
    try {
      while (true) {
        skip_blank_and_comments(true);
        if (at_ >= s_.size()) return std::nullopt;
        statement();
      }
    } catch (const Failure& f) {
      return "starlark error: " + std::string(id_) + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
             f.message;
    }
  }

 private:
  [[noreturn]] void fail(std::size_t at, std::string message) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw Failure{line, column, std::move(message)};
  }

  // Blanks and comments; line breaks too when `lines` (inside brackets or
  // between statements).
  void skip_blank_and_comments(bool lines) {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || (lines && c == '\n')) {
        ++at_;
      } else if (c == '\\' && at_ + 1 < s_.size() && s_[at_ + 1] == '\n') {
        at_ += 2;
      } else if (c == '#') {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else {
        break;
      }
    }
  }

  bool ident_char(char c, bool first) const {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
  }

  std::string_view identifier() {
    const std::size_t start = at_;
    if (at_ >= s_.size() || !ident_char(s_[at_], true)) return {};
    while (at_ < s_.size() && ident_char(s_[at_], false)) ++at_;
    return s_.substr(start, at_ - start);
  }

  void expect(char c) {
    skip_blank_and_comments(true);
    if (at_ >= s_.size() || s_[at_] != c) fail(at_, std::string("syntax error: expected '") + c + "'");
    ++at_;
  }

  void statement() {
    const std::size_t start = at_;
    const std::string_view name = identifier();
    if (name == "load") fail(start, "load not supported");
    if (name.empty()) fail(start, "syntax error: this rules reader takes prefix_rule calls with literal arguments");
    skip_blank_and_comments(false);
    if (at_ >= s_.size() || s_[at_] != '(') {
      fail(start, "syntax error: this rules reader takes prefix_rule calls with literal arguments");
    }
    if (name != "prefix_rule") fail(start, "Variable `" + std::string(name) + "` not found");
    ++at_;
    std::vector<std::pair<std::string, Value>> named;
    std::vector<Value> positional;
    while (true) {
      skip_blank_and_comments(true);
      if (at_ < s_.size() && s_[at_] == ')') {
        ++at_;
        break;
      }
      const std::size_t arg_at = at_;
      const std::string_view key = identifier();
      skip_blank_and_comments(true);
      if (!key.empty() && at_ < s_.size() && s_[at_] == '=' && (at_ + 1 >= s_.size() || s_[at_ + 1] != '=')) {
        ++at_;
        named.emplace_back(std::string(key), value());
      } else {
        at_ = arg_at;
        if (!named.empty()) fail(arg_at, "syntax error: positional argument after a named one");
        positional.push_back(value());
      }
      skip_blank_and_comments(true);
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      expect(')');
      break;
    }
    // The statement ends at its line's end.
    skip_blank_and_comments(false);
    if (at_ < s_.size() && s_[at_] != '\n' && s_[at_] != ';') fail(at_, "syntax error: unexpected text after the call");
    if (at_ < s_.size()) ++at_;
    call_prefix_rule(start, std::move(positional), std::move(named));
  }

  Value value() {
    skip_blank_and_comments(true);
    const std::size_t start = at_;
    if (at_ >= s_.size()) fail(at_, "syntax error: unexpected end of file");
    const char c = s_[at_];
    if (c == '"' || c == '\'') return string_literal();
    if (c == '[') {
      ++at_;
      Value list{.kind = Value::Kind::List};
      while (true) {
        skip_blank_and_comments(true);
        if (at_ < s_.size() && s_[at_] == ']') {
          ++at_;
          return list;
        }
        if (++depth_ > 64) fail(start, "evaluation limit exceeded");
        list.items.push_back(value());
        --depth_;
        skip_blank_and_comments(true);
        if (at_ < s_.size() && s_[at_] == ',') {
          ++at_;
          continue;
        }
        expect(']');
        return list;
      }
    }
    if ((c >= '0' && c <= '9') || c == '-') {
      std::size_t end = at_ + 1;
      while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9') ++end;
      const std::string digits(s_.substr(at_, end - at_));
      if (digits == "-") fail(start, "syntax error: unexpected '-'");
      at_ = end;
      try {
        return Value{.kind = Value::Kind::Int, .number = std::stoll(digits)};
      } catch (const std::exception&) {
        fail(start, "integer out of range");
      }
    }
    const std::string_view word = identifier();
    if (word == "None") return Value{};
    if (word == "True" || word == "False") return Value{.kind = Value::Kind::Bool, .number = word == "True"};
    if (!word.empty()) fail(start, "Variable `" + std::string(word) + "` not found");
    fail(start, "syntax error: this rules reader takes literal arguments only");
  }

  Value string_literal() {
    const std::size_t start = at_;
    const char quote = s_[at_++];
    Value v{.kind = Value::Kind::String};
    while (true) {
      if (at_ >= s_.size() || s_[at_] == '\n') fail(start, "syntax error: unterminated string");
      const char c = s_[at_++];
      if (c == quote) break;
      if (c != '\\') {
        v.text.push_back(c);
        continue;
      }
      if (at_ >= s_.size()) fail(start, "syntax error: unterminated string");
      const char e = s_[at_++];
      switch (e) {
        case 'n': v.text.push_back('\n'); break;
        case 't': v.text.push_back('\t'); break;
        case 'r': v.text.push_back('\r'); break;
        case 'b': v.text.push_back('\b'); break;
        case 'f': v.text.push_back('\f'); break;
        case '\\': case '"': case '\'': v.text.push_back(e); break;
        case 'u': {
          if (at_ + 4 > s_.size()) fail(start, "syntax error: bad \\u escape");
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[at_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else fail(start, "syntax error: bad \\u escape");
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) fail(start, "syntax error: bad \\u escape");
          append_code_point(v.text, cp);
          break;
        }
        default: fail(start, std::string("syntax error: unknown escape \\") + e);
      }
    }
    return v;
  }

  std::string rendered(const std::vector<std::string>& words) const {
    std::string out;
    for (const auto& w : words) {
      if (!out.empty()) out.push_back(' ');
      const bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
      });
      if (plain) {
        out += w;
      } else {
        out.push_back('\'');
        for (const char c : w) {
          if (c == '\'') out += "'\\''";
          else out.push_back(c);
        }
        out.push_back('\'');
      }
    }
    return out;
  }

  static std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      out.push_back('"');
      for (const char c : items[i]) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
    }
    return out + "]";
  }

  std::vector<std::string> example(std::size_t at, const Value& v) const {
    if (v.kind == Value::Kind::String) {
      auto words = split_shell_words(v.text);
      if (!words) fail(at, "invalid example: example string has invalid shell syntax");
      if (words->empty()) fail(at, "invalid example: example cannot be an empty string");
      return *words;
    }
    if (v.kind == Value::Kind::List) {
      std::vector<std::string> words;
      for (const auto& item : v.items) {
        if (item.kind != Value::Kind::String) {
          fail(at, "invalid example: example tokens must be strings (got " + std::string(item.type_name()) + ")");
        }
        words.push_back(item.text);
      }
      if (words.empty()) fail(at, "invalid example: example cannot be an empty list");
      return words;
    }
    fail(at, "invalid example: example must be a string or list of strings (got " + std::string(v.type_name()) + ")");
  }

  void call_prefix_rule(std::size_t at, std::vector<Value> positional, std::vector<std::pair<std::string, Value>> named) {
    static constexpr std::string_view kParams[] = {"pattern", "decision", "match", "not_match"};
    std::optional<Value> bound[4];
    if (positional.size() > 4) fail(at, "too many positional arguments for call to prefix_rule");
    for (std::size_t i = 0; i < positional.size(); ++i) bound[i] = std::move(positional[i]);
    for (auto& [key, v] : named) {
      const auto it = std::find(std::begin(kParams), std::end(kParams), key);
      if (it == std::end(kParams)) fail(at, "unexpected parameter `" + key + "` for call to prefix_rule");
      auto& slot = bound[it - std::begin(kParams)];
      if (slot) fail(at, "parameter `" + key + "` given twice for call to prefix_rule");
      slot = std::move(v);
    }
    if (!bound[0]) fail(at, "missing parameter `pattern` for call to prefix_rule");
    for (int i : {0, 2, 3}) {
      if (bound[i] && bound[i]->kind != Value::Kind::List && !(i != 0 && bound[i]->kind == Value::Kind::None)) {
        fail(at, "type of parameter `" + std::string(kParams[i]) + "` doesn't match, expected `list`, actual `" +
                     std::string(bound[i]->type_name()) + "`");
      }
    }
    Decision decision = Decision::Allow;
    if (bound[1] && bound[1]->kind != Value::Kind::None) {
      if (bound[1]->kind != Value::Kind::String) {
        fail(at, "type of parameter `decision` doesn't match, expected `str`, actual `" + std::string(bound[1]->type_name()) + "`");
      }
      const auto parsed = parse_decision(bound[1]->text);
      if (!parsed) fail(at, "invalid decision: " + bound[1]->text);
      decision = *parsed;
    }
    const auto& pattern = bound[0]->items;
    if (pattern.empty()) fail(at, "invalid pattern element: pattern cannot be empty");
    std::vector<PatternToken> tokens;
    for (const auto& element : pattern) {
      if (element.kind == Value::Kind::String) {
        tokens.push_back({{element.text}, false});
      } else if (element.kind == Value::Kind::List) {
        PatternToken token;
        for (const auto& alt : element.items) {
          if (alt.kind != Value::Kind::String) {
            fail(at, "invalid pattern element: pattern alternative must be a string (got " + std::string(alt.type_name()) + ")");
          }
          token.words.push_back(alt.text);
        }
        if (token.words.empty()) fail(at, "invalid pattern element: pattern alternatives cannot be empty");
        token.alternatives = token.words.size() > 1;
        tokens.push_back(std::move(token));
      } else {
        fail(at, "invalid pattern element: pattern element must be a string or list of strings (got " +
                     std::string(element.type_name()) + ")");
      }
    }
    std::vector<std::vector<std::string>> matches, not_matches;
    if (bound[2] && bound[2]->kind == Value::Kind::List) {
      for (const auto& v : bound[2]->items) matches.push_back(example(at, v));
    }
    if (bound[3] && bound[3]->kind == Value::Kind::List) {
      for (const auto& v : bound[3]->items) not_matches.push_back(example(at, v));
    }
    auto rest = std::make_shared<const std::vector<PatternToken>>(tokens.begin() + 1, tokens.end());
    std::vector<std::shared_ptr<const PrefixRule>> rules;
    for (const auto& program : tokens[0].words) rules.push_back(std::make_shared<const PrefixRule>(PrefixRule{program, rest, decision}));
    for (const auto& ex : not_matches) {
      for (const auto& rule : rules) {
        if (rule->matches_prefix(ex)) {
          fail(at, "expected example to not match rule `" + rule->debug_text() + "`: " + rendered(ex));
        }
      }
    }
    std::vector<std::string> unmatched;
    for (const auto& ex : matches) {
      if (std::none_of(rules.begin(), rules.end(), [&](const auto& r) { return r->matches_prefix(ex).has_value(); })) {
        unmatched.push_back(rendered(ex));
      }
    }
    if (!unmatched.empty()) {
      std::vector<std::string> shown;
      for (const auto& r : rules) shown.push_back(r->debug_text());
      fail(at, "expected every example to match at least one rule. rules: " + debug_list(shown) +
                   "; unmatched examples: " + debug_list(unmatched));
    }
    for (auto& rule : rules) policy_.add_rule(std::move(rule));
  }

  std::string_view id_;
  std::string_view s_;
  Policy& policy_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<std::string> parse_rules_file(std::string_view identifier, std::string_view contents, Policy& policy) {
  if (contents.size() > kMaxRulesFileBytes) {
    return "starlark error: " + std::string(identifier) + ":1:1: evaluation limit exceeded";
  }
  return Reader(identifier, contents, policy).run();
}

std::variant<Policy, std::string> load_exec_policy(bool exec_policy_feature, const std::filesystem::path& ordano_home) {
  Policy policy;
  if (!exec_policy_feature) return policy;
  const auto dir = ordano_home / "rules";
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return policy;
    return "failed to read execpolicy files from " + dir.string() + ": " + error.message();
  }
  for (const auto& entry : it) {
    const auto status = entry.symlink_status(error);
    if (error) return "failed to read execpolicy files from " + dir.string() + ": " + error.message();
    if (std::filesystem::is_regular_file(status) && entry.path().extension() == ".rules") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    if (in) {
      text.resize(kMaxRulesFileBytes + 1);
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!in && !in.eof()) return "failed to read execpolicy file " + file.string() + ": cannot read";
    if (!quenlor::codec::is_valid_utf8(text)) {
      return "failed to read execpolicy file " + file.string() + ": stream did not contain valid UTF-8";
    }
    if (auto failure = parse_rules_file(file.string(), text, policy)) {
      return "failed to parse execpolicy file " + file.string() + ": " + *failure;
    }
  }
  return policy;
}

}  // namespace ordano
