// A session file's text read back as a resume reads it: lines split at
// line feeds, blank ones passed over, each parsed and read as a recording
// line (broken ones skipped with a warning), the first metadata line's id
// taken. Every item read back writes a line that reads back to an item
// writing the same line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/log/log.h"
#include "common/log/log_setup.h"
#include "ordano/rollout/recorder.h"
#include "ordano/rollout/rollout_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quenlor::log::set_level(quenlor::log::Level::off);
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto history = ordano::RolloutRecorder::read_rollout_text(text, "fuzz.jsonl");
    if (history.items.empty()) std::abort();  // an id was found, so a metadata item was read
    for (const auto& item : history.items) {
      std::string line;
      ordano::append_rollout_line(line, ordano::RolloutLine{"t", item});
      line.pop_back();
      std::string again;
      ordano::append_rollout_line(again, ordano::RolloutLine{"t", ordano::read_rollout_line(line).item});
      again.pop_back();
      if (again != line) std::abort();
    }
  } catch (const ordano::RolloutIoError&) {
  } catch (const quenlor::codec::CodecError&) {
    // A path that is not UTF-8 cannot be written back.
  }
  return 0;
}
