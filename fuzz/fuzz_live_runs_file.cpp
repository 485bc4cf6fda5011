// libFuzzer target for the live runs file as the store reads it from disk:
// any bytes must end in the runs or a CodecError, never a crash or a
// sanitizer report. Runs that read and hold only finite numbers must write
// (pretty, as the file, and compact, as replies) text that reads back to the
// same runs; pruning and the exposure test must take whatever was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/json_pretty_writer.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "zir/live_state/finite_check.h"
#include "zir/live_state/run_state_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quenlor::codec::is_valid_utf8(text)) return 0;  // the store refuses such a file before parsing
  zir::LiveRunMap runs;
  try {
    runs = quenlor::codec::read_json_text<zir::LiveRunMap>(text);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }
  const zir::LiveRunMap pruned = zir::prune_terminal_runs(runs);
  if (pruned.size() > runs.size()) std::abort();
  for (const auto& [id, run] : runs) (void)run.holds_live_exposure();
  for (const auto& [id, run] : runs) {
    if (zir::live_state_detail::first_non_finite(run, id, zir::live_state_detail::FiniteScope::All)) return 0;
  }
  std::string pretty;
  quenlor::codec::write_json_text_pretty(pretty, runs);
  if (!(quenlor::codec::read_json_text<zir::LiveRunMap>(pretty) == runs)) std::abort();
  const std::string compact = quenlor::codec::to_json_text(runs);
  if (!(quenlor::codec::read_json_text<zir::LiveRunMap>(compact) == runs)) std::abort();
  return 0;
}
