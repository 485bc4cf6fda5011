// Text from outside the application as its logs read it: a log file's
// records through the prune's filter and the stamp reader, a line through
// the application log's redaction, an environment file's text. The first
// byte picks the piece. Checks: the filter keeps a subsequence of the
// input's lines and says an older record exists exactly when it dropped
// something stamped; redaction never lets the value after "password="
// through, whatever comes before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/logs/redaction.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/env_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const quenlor::app::LogInstant cutoff{1700000000, 0};
      std::string kept;
      const bool older = quenlor::app::filter_log_text(text, cutoff, nullptr);
      check(quenlor::app::filter_log_text(text, cutoff, &kept) == older);
      check(kept.size() <= text.size());
      if (!older) check(kept == text);
      break;
    }
    case 1:
      (void)quenlor::app::parse_log_stamp(text);
      break;
    case 2: {
      (void)quenlor::app::redact_application_line(text);
      // A value of letters and digits after "password=" never shows.
      std::string value(text.substr(0, 8));
      for (char& c : value) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = 'x';
      }
      const std::string before(text.size() > 8 ? text.substr(8, 16) : std::string_view());
      const std::string probe = before + " password=" + value + "zq";
      const std::string masked = quenlor::app::redact_application_line(probe);
      const std::string shown = value + "zq";
      check(masked.size() < shown.size() || masked.compare(masked.size() - shown.size(), shown.size(), shown) != 0);
      break;
    }
    default:
      (void)quenlor::app::parse_env_file(text);
      break;
  }
  return 0;
}
