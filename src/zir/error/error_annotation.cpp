#include "zir/error/error_annotation.h"

#include <algorithm>

#include "common/codec/debug_writer.h"

namespace zir {
namespace {

// A caret column far beyond any real line is drawn at this indent at most.
constexpr std::size_t kMaxCaretIndent = 65535;

std::size_t decimal_digits(std::size_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

std::string ErrorAnnotation::render() const {
  // An error of no place in the script (a failed fetch, a run setting) is
  // the message alone: line 0 names no line to show.
  if (location.line == 0) {
    std::string out = " --> error: " + message + "\n";
    if (help) out += "    = help: " + *help + "\n";
    out += " ...\n";
    return out;
  }
  const std::size_t gutter = decimal_digits(location.line) + 1;
  const std::size_t indent = std::min(location.column == 0 ? 0 : location.column - 1, kMaxCaretIndent);
  std::string out;
  out.reserve(message.size() + source_line.size() + indent + 96);
  out += " --> error: ";
  out += message;
  out += "\n --> ";
  out += to_string(location);
  out += '\n';
  out.append(gutter, ' ');
  out += "|\n";
  out += std::to_string(location.line);
  out += " | ";
  out += source_line;
  out += '\n';
  out.append(gutter, ' ');
  out += "| ";
  out.append(indent, ' ');
  out += "^\n";
  if (help) {
    out += "    = help: ";
    out += *help;
    out += '\n';
  }
  out += " ...\n";
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out;
  quenlor::codec::append_debug_text(out, text);
  return out;
}

std::string debug_string(const Location& location) {
  std::string out = "Location { line: " + std::to_string(location.line) +
                    ", column: " + std::to_string(location.column) + ", file: ";
  out += location.file ? "Some(" + debug_quote(*location.file) + ")" : std::string("None");
  out += " }";
  return out;
}

std::string ErrorAnnotation::debug_string() const {
  std::string out = "ErrorAnnotation { message: " + debug_quote(message) +
                    ", location: " + zir::debug_string(location) + ", source_line: " + debug_quote(source_line) +
                    ", help: ";
  out += help ? "Some(" + debug_quote(*help) + ")" : std::string("None");
  out += " }";
  return out;
}

}  // namespace zir
