// libFuzzer target for futulink's two state files as their registries read
// them at start-up: any bytes must end in the registry's content or a
// CodecError, never a crash or a sanitizer report. What was read must write
// back (when all its numbers are finite) to text that reads as the same
// content, and the operations start-up runs over it (the bracket remark,
// the quantity book's reconciliation, the live and listing forms of timed
// orders) must take whatever was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/codec_error.h"
#include "futulink/bracket/remark.h"
#include "futulink/bracket/state_file.h"
#include "futulink/timed/listing.h"
#include "futulink/timed/timed_state_file.h"

namespace {

void bracket_file(std::string_view text) {
  futulink::BracketState state;
  try {
    state = futulink::decode_bracket_state(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  if (state.seen_fill_ids.size() > futulink::kSeenFillIdCapacity) std::abort();
  for (const auto& [run_key, bracket] : state.brackets) {
    for (const auto* spec : {&bracket.take_profit, &bracket.stop_loss, &bracket.exit}) {
      if (*spec && (*spec)->remark) (void)futulink::parse_remark(*(*spec)->remark);
    }
    futulink::OcaBracket book = bracket.state;
    (void)futulink::translate_actions(run_key, bracket, book.reconcile());
  }
  const std::optional<std::string> written = futulink::encode_bracket_state(state.brackets, state.seen_fill_ids);
  if (!written) return;
  const futulink::BracketState again = futulink::decode_bracket_state(*written);
  if (!(again.brackets == state.brackets) || !(again.seen_fill_ids == state.seen_fill_ids)) std::abort();
}

void timed_file(std::string_view text) {
  futulink::TimedOrderMap pending;
  try {
    pending = futulink::decode_timed_state(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  for (const auto& [id, record] : pending) {
    if (id != record.pending_id) std::abort();
    (void)futulink::pending_timed_order_to_json(record.into_live());
  }
  const std::optional<std::string> written = futulink::encode_timed_state(pending);
  if (!written) return;
  if (!(futulink::decode_timed_state(*written) == pending)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bracket_file(text);
  timed_file(text);
  return 0;
}
