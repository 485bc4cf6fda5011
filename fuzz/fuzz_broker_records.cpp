// libFuzzer target for what the broker side reads from outside: order tags
// in the references brokers report, vendor status texts, brokers' order
// payloads (the bracket-child test), and the JSON forms of requests, broker
// records and the reconciler's checkpoint kept in the live run records. Any
// input must end in a value or a CodecError, never a crash or a sanitizer
// report. A tag that parses must build back into a tag that parses to the
// same parts; a record that reads and holds only finite numbers must write
// text that reads back to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/broker/broker_records.h"
#include "zir/broker/order_tag.h"
#include "zir/broker/protective_plan.h"
#include "zir/broker/protective_reconciler.h"
#include "zir/broker/reconciler_records.h"

namespace {

using quenlor::codec::CodecError;

template <class T>
void read_and_rewrite(std::string_view text) {
  try {
    const T value = quenlor::codec::read_json_text<T>(text);
    if (!value.all_finite()) return;
    const std::string written = quenlor::codec::to_json_text(value);
    if (!(quenlor::codec::read_json_text<T>(written) == value)) std::abort();
  } catch (const CodecError&) {
  }
}

void check_tag(std::string_view text) {
  const std::optional<zir::OrderTag> tag = zir::parse_order_tag(text);
  if (!tag) return;
  // The run id and the id hold no ":" once parsed from the left and the right.
  const std::string rebuilt = zir::build_order_tag_with_reason(tag->run_id, zir::Ticker::symbol(tag->ticker),
                                                               tag->role, tag->reason, tag->id);
  const std::optional<zir::OrderTag> again = zir::parse_order_tag(rebuilt);
  if (!again || !(*again == *tag)) std::abort();
  if (!zir::order_ref_matches_run(std::string_view(text), tag->run_id)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_tag(text);
  (void)zir::broker_order_status_from_vendor(text);

  try {
    zir::BrokerOrder order;
    order.raw = zir::RawJson::parse(text);
    (void)zir::order_is_bracket_child(order);
  } catch (const CodecError&) {
  }

  read_and_rewrite<zir::OrderRequest>(text);
  read_and_rewrite<zir::BrokerOrder>(text);
  read_and_rewrite<zir::BrokerExecution>(text);
  read_and_rewrite<zir::BrokerAccountSnapshot>(text);
  read_and_rewrite<zir::PositionLedger>(text);
  read_and_rewrite<zir::ProtectiveAction>(text);

  try {
    const auto state = quenlor::codec::read_json_text<zir::ProtectiveReconcilerState>(text);
    zir::ProtectiveReconciler reconciler = zir::ProtectiveReconciler::restore(state);
    const auto checkpoint = reconciler.checkpoint();
    if (!(zir::ProtectiveReconciler::restore(checkpoint).checkpoint() == checkpoint)) std::abort();
    for (const auto& entry : checkpoint.ledgers) {
      (void)reconciler.adopt_open_orders(entry.run_id, {});
      (void)reconciler.open_positions(entry.run_id);
    }
  } catch (const CodecError&) {
  }
  return 0;
}
