/*
 * Looks up broker commissions by execution, exposes the reason of a risk decision, and gives the
 * codec its readers and debug printers for return lots and risk decisions. A lot is read by
 * position as a pair, while a decision is read by the name of its case, with a payload for the two
 * halts.
 */
#include "zir/accounting/accounting_records.h"

#include "zir/accounting/risk_records.h"

namespace zir {

std::map<std::string, BrokerCommission> RunAccounting::commissions() const {
  std::map<std::string, BrokerCommission> out;
  for (const BrokerExecution& execution : executions) {
    // An execution without a commission adds no entry. If an id occurs twice with 1.0 and then
    // 1.2, the map holds 1.2.
    if (execution.commission) out.insert_or_assign(execution.execution_id, *execution.commission);
  }
  return out;
}

const std::string& RiskDecision::reason() const noexcept {
  // The static empty string lets the function return a reference when there is no reason; for a
  // halt the reference points into this decision and lives no longer than it.
  static const std::string kNone;
  if (const auto* halt = std::get_if<Halt>(&value_)) return halt->reason;
  if (const auto* daily = std::get_if<DailyHalt>(&value_)) return daily->reason;
  return kNone;
}

}  // namespace zir

namespace quenlor::codec {

void ValueCodec<zir::ReturnLot>::read(Content& c, zir::ReturnLot& out, const ReadContext& ctx) {
  // Position decides the meaning: [100.5, 3] gives entry price 100.5 and remaining quantity 3.
  Content::Array& elements = tuple_elements(c, ctx, 2);
  out.entry_price = read_f64(elements[0], ctx);
  out.remaining_qty = read_f64(elements[1], ctx);
}

void ValueCodec<zir::ReturnLot>::debug(DebugWriter& d, const zir::ReturnLot& lot) {
  d.begin_list();
  d.item();
  d.float64(lot.entry_price);
  d.item();
  d.float64(lot.remaining_qty);
  d.end_list();
}

namespace {

// The order matters: the switch in read() selects by index into this table.
constexpr std::string_view kDecisionNames[] = {"Continue", "Halt", "DailyHalt"};

template <class Variant>
zir::RiskDecision read_halt(Content& payload, const ReadContext& ctx, std::string_view tag) {
  Variant halt;
  ValueCodec<Variant>::read_variant(payload, halt, ctx, StructName{"RiskDecision", tag});
  return zir::RiskDecision(zir::RiskDecision::Value(std::move(halt)));
}

}  // namespace

void ValueCodec<zir::RiskDecision>::read(Content& c, zir::RiskDecision& out, const ReadContext& ctx) {
  if (c.kind() == Content::Kind::String) {
    const std::string& name = c.as_string();
    if (name == "Continue") {
      out = zir::RiskDecision::continue_();
      return;
    }
    // A halt needs its reason, so the bare name is refused with a different error than an unknown
    // name.
    if (name == "Halt" || name == "DailyHalt") throw_message(ctx, "invalid type: unit variant, expected struct variant");
    throw_unknown_variant(ctx, name, kDecisionNames);
  }
  const ExternalCase found = read_external_case(c, ctx, kDecisionNames);
  switch (found.index) {
    case 0:
      // {"Continue": null} is accepted like the bare string; any other payload is an error.
      if (!found.payload->is_null()) throw_invalid_type(ctx, *found.payload, "unit variant");
      out = zir::RiskDecision::continue_();
      return;
    case 1:
      out = read_halt<zir::RiskDecision::Halt>(*found.payload, ctx, "Halt");
      return;
    default:
      out = read_halt<zir::RiskDecision::DailyHalt>(*found.payload, ctx, "DailyHalt");
      return;
  }
}

void ValueCodec<zir::RiskDecision>::debug(DebugWriter& d, const zir::RiskDecision& decision) {
  if (decision.is_continue()) {
    d.raw("Continue");
    return;
  }
  d.begin_record(decision.is_halt() ? "Halt" : "DailyHalt");
  d.field("reason");
  d.text(decision.reason());
  d.end_record();
}

}  // namespace quenlor::codec
