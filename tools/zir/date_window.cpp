#include "date_window.h"

#include <string>

namespace zir_tool {
namespace {

bool is_calendar_date(std::string_view text) {
  return text.size() == 10 && text[4] == '-' && text[7] == '-';
}

std::optional<zir::UtcDateTime> parse_bound(std::string_view text, std::string_view time_of_day) {
  if (is_calendar_date(text)) return zir::parse_rfc3339(std::string(text) + std::string(time_of_day));
  return zir::parse_rfc3339(text);
}

}  // namespace

DateWindow whole_history() {
  // Whole seconds inside the span of nanosecond instants (1677-09-21T00:12:44Z
  // to 2262-04-11T23:47:16Z), so a bound converted to seconds and back stays
  // representable. The start is the first midnight inside the span: the
  // calendar builder passes through the day's midnight.
  return {zir::make_utc(1677, 9, 22), zir::make_utc(2262, 4, 11, 23, 47, 16)};
}

std::optional<zir::UtcDateTime> parse_window_start(std::string_view text) {
  return parse_bound(text, "T00:00:00Z");
}

std::optional<zir::UtcDateTime> parse_window_end(std::string_view text) {
  return parse_bound(text, "T23:59:59.999999999Z");
}

}  // namespace zir_tool
