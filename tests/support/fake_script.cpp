/*
 * Parses script text, turns hex text into bytes, walks dotted paths and fills placeholders in
 * JSON. The functions share no state. A caller parses a script once, uses at_path to pick values
 * out of a request, and runs substitute on its own copy of an answer, because substitute changes
 * the value in place.
 */
#include "support/fake_script.h"

#include <stdexcept>

namespace test_support {

ScriptJson parse_fake_script(std::string_view text, std::string_view fake) {
  try {
    return ScriptJson::parse(text);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string(fake) + ": the script is not JSON: " + error.what());
  }
}

std::string hex_bytes(const std::string& text, const char* what, std::string_view fake) {
  std::string out;
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == ':') continue;
    int nibble = -1;
    if (c >= '0' && c <= '9') nibble = c - '0';
    if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    if (nibble < 0) throw std::runtime_error(std::string(fake) + ": bad hex in " + what);
    // The first digit of a pair waits in high until the second arrives, and skipped characters do
    // not disturb it: "4 1" gives 4 << 4 | 1 = 65, one byte.
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<char>(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0) throw std::runtime_error(std::string(fake) + ": odd number of hex digits in " + what);
  return out;
}

const ScriptJson* at_path(const ScriptJson& root, std::string_view path) {
  const ScriptJson* node = &root;
  // A round cuts off the part before the first dot and goes down one level; an empty path returns
  // the root itself.
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string part(path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (node->is_object()) {
      const auto it = node->find(part);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      std::size_t index = 0;
      try {
        index = std::stoul(part);
      } catch (const std::exception&) {
        return nullptr;
      }
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

void substitute(ScriptJson& value, const PlaceholderValue& lookup) {
  if (value.is_object() || value.is_array()) {
    for (auto& element : value) substitute(element, lookup);
    return;
  }
  if (!value.is_string()) return;
  const std::string text = value.get<std::string>();
  if (text.find("${") == std::string::npos) return;
  // The JSON type survives only when one placeholder fills the whole string. The size less 3 drops
  // the opening pair and the closing brace, so "${now_s}" with 8 characters looks up the 5 of
  // now_s.
  if (text.starts_with("${") && text.ends_with("}") && text.find("${", 2) == std::string::npos) {
    if (auto whole = lookup(std::string_view(text).substr(2, text.size() - 3))) {
      value = std::move(*whole);
      return;
    }
  }
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("${", at);
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
    // An opening without a closing brace ends the scan, and the rest is copied as written.
    if (close == std::string::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    out.append(text, at, open - at);
    const auto found = lookup(std::string_view(text).substr(open + 2, close - open - 2));
    if (!found) {
      out.append(text, open, close + 1 - open);
    } else if (found->is_string()) {
      out += found->get<std::string>();
    } else {
      out += found->dump();
    }
    at = close + 1;
  }
  value = out;
}

}  // namespace test_support
