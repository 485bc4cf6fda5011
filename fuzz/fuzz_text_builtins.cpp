// Feeds arbitrary bytes to the readers of the text built-ins that take
// outside input: the symbol index read by FullName, and the format text of
// StrFormat with the texts of StrToNum, StrMatch and the string cutters.
// Any crash, sanitizer report or hang is a bug.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "zir/functions/misc/full_name_index.h"
#include "zir/functions/string/number_text.h"
#include "zir/functions/string/string_handlers.h"
#include "zir/functions/string/text_units.h"
#include "zir/error/interpreter_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::istringstream in{std::string(text)};
  (void)zir::misc_fns::read_full_name_index(in);

  // The bytes as a format, with one value of each kind.
  const zir::Value values[] = {zir::Value(3.25), zir::Value(std::int64_t{-7}), zir::Value(std::string(text)),
                               zir::Value(true), zir::Value(zir::Array::from_list<double>({1.5, 2.5})),
                               zir::Value::null()};
  try {
    // A run's text limit, small enough that a format repeating the input
    // text stops early.
    (void)zir::string_fns::format_printf(text, values, std::size_t{1} << 20);
  } catch (const zir::InterpreterError&) {
    // A width or precision above the cap, or a text past the limit: the
    // errors StrFormat reports.
  }
  (void)zir::string_fns::text_to_number(text);
  const std::size_t half = size / 2;
  (void)zir::string_fns::wildcard_match(text.substr(0, half), text.substr(half));
  (void)zir::string_fns::split_text(text.substr(half), text.substr(0, half % 3));
  (void)zir::string_fns::to_upper_text(text);
  (void)zir::string_fns::to_lower_text(text);
  (void)zir::string_fns::trim_white_space(text);
  return 0;
}
