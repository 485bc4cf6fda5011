// libFuzzer target for the records of the live runs file's journal as a
// reader applies them: any bytes, read as a record's change and applied to
// a run holding a checkpoint, must end in the changed run or a refusal
// (CodecError, std::invalid_argument), never a crash or a sanitizer report.
// A change the writer made of two runs must turn the one into the other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "zir/live_state/record_delta.h"
#include "zir/live_state/run_state.h"

namespace {

zir::LiveRunState seeded_run() {
  zir::LiveExecutionConfig config;
  config.run_id = "r1";
  zir::LiveRunState run = zir::LiveRunState::start(config, std::nullopt, zir::make_utc(2025, 3, 14, 14, 30));
  run.placed_order_ids = {"o-1", "o-2"};
  zir::LiveExecutionRuntimeState& checkpoint = run.execution_runtime.emplace();
  checkpoint.oca_nonce = "n1";
  checkpoint.seen_executions = {"x1", "x2"};
  checkpoint.last_marks = {{"AAPL", 50}};
  checkpoint.paper_venue.emplace();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quenlor::codec::is_valid_utf8(text)) return 0;  // the store refuses such a journal before parsing
  static const zir::LiveRunState seed = seeded_run();
  quenlor::codec::JsonValue change;
  try {
    change = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(text);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }
  zir::LiveRunState run = seed;
  try {
    zir::live_state_detail::apply_change(change, run);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  // What the writer makes of the change it was given reproduces it.
  if (zir::live_state_detail::first_non_finite(run, "r1", zir::live_state_detail::FiniteScope::All)) return 0;
  std::string written;
  quenlor::codec::JsonTextWriter w(written);
  zir::live_state_detail::DeltaWriter(w).change(seed, run, "r1");
  zir::LiveRunState again = seed;
  zir::live_state_detail::apply_change(quenlor::codec::read_json_text<quenlor::codec::JsonValue>(written), again);
  if (!(again == run)) std::abort();
  return 0;
}
