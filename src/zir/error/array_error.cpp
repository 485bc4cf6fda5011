/*
 * Names the array error kinds and builds an ArrayError's log form from its kind and text.
 */
#include "zir/error/array_error.h"

namespace zir {

std::string_view array_error_kind_name(ArrayErrorKind kind) noexcept {
  switch (kind) {
    case ArrayErrorKind::ShapeMismatch: return "ShapeMismatch";
    case ArrayErrorKind::DTypeMismatch: return "DTypeMismatch";
    case ArrayErrorKind::UnsupportedDType: return "UnsupportedDType";
    case ArrayErrorKind::OutOfRange: return "OutOfRange";
    case ArrayErrorKind::InvalidArgument: return "InvalidArgument";
    case ArrayErrorKind::IntegerDivisionByZero: return "IntegerDivisionByZero";
    case ArrayErrorKind::TooLarge: return "TooLarge";
  }
  // Reached only by a value cast from outside the enumerators.
  return "?";
}

std::string ArrayError::diagnostic() const {
  std::string text(array_error_kind_name(kind_));
  text += "(\"";
  for (const char c : std::string_view(what())) {
    // Only quotes and backslashes are escaped, to keep the literal's end unambiguous; a line feed
    // passes through unchanged.
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += "\")";
  return text;
}

}  // namespace zir
