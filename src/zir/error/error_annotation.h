#pragma once
// ErrorAnnotation: an error message placed in the script text, rendered with
// the offending source line and a caret under the column:
//
//    --> error: unknown function `FOO`
//    --> line 12 column 5
//      |
//   12 | x = foo(1);
//      |     ^
//       = help: check if the function name is spelled correctly
//    ...
#include <optional>
#include <string>
#include <string_view>

#include "zir/error/location.h"

namespace zir {

struct ErrorAnnotation {
  std::string message;
  Location location;
  std::string source_line;  // the script line named by location.line, without its line break
  std::optional<std::string> help;

  // The rendering above; every line ends with a line feed. Without a line
  // (line 0) the location, source line and caret are left out:
  //    --> error: No current ticker selected
  //    ...
  std::string render() const;
  // Diagnostic form: ErrorAnnotation { message: "...", location: Location { ... }, ... }
  std::string debug_string() const;
};

// Diagnostic form of a location: Location { line: 1, column: 2, file: None }
std::string debug_string(const Location& location);

// A string as a quoted, escaped literal for diagnostic forms (the one quoted
// form of the whole system: quenlor::codec::append_debug_text).
std::string debug_quote(std::string_view text);

}  // namespace zir
