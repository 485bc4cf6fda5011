#pragma once
// From bridge command arguments to OpenD records: the conversions every
// command shares (securities, trade headers, subscription types, the
// screening filters) and the two ways between securities and the
// subscription registry's keys. None of them fails except where a text is
// given below; absent tables and fields give the reader's defaults
// (command_reader.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "futu_opend/proto/qot_common.pb.h"
#include "futu_opend/proto/qot_stock_filter.pb.h"
#include "futu_opend/proto/trd_common.pb.h"
#include "futulink/command_reader.h"
#include "futulink/subscriptions.h"

namespace futulink {

using SecurityArgs = flatbuffers::Vector<flatbuffers::Offset<futu_cmd::SecurityArg>>;
using futu_opend::pb::qot_common::Security;

// none for an absent table or one without a code; else the normalised
// market and the code as stored (an empty code included).
std::optional<Security> pb_security_from_fb(const futu_cmd::SecurityArg* security);
// none for an absent vector; else its elements with a code, in order.
std::optional<std::vector<Security>> pb_security_list_from_fb(const SecurityArgs* securities);
// The first element, or none for an absent or empty vector.
const futu_cmd::SecurityArg* first_security_arg(const SecurityArgs* securities);
// `own` when present and not empty, else the command's securities when
// present and not empty, else none.
const SecurityArgs* selected_security_args(const SecurityArgs* own, const futu_cmd::Command& command);
// The command's securities with a code, in order; none gives an empty list.
std::vector<Security> command_security_list(const futu_cmd::Command& command);

// The header, or "missing {field}.header" when it is absent.
template <class Arg>
std::optional<std::string> require_trd_header(const Arg& argument, std::string_view field) {
  if (argument.header() != nullptr) return std::nullopt;
  return "missing " + std::string(field) + ".header";
}

// Subscription types: bytes 1 to 11 give OpenD's sub types (3 and 4 both
// give 4; no byte gives 3), every other byte is dropped; order kept.
std::vector<std::int32_t> sub_types_from_fb(const flatbuffers::Vector<std::uint8_t>* sub_types);

std::vector<SubKey> registry_pairs_from_securities(const std::vector<Security>& securities);
std::vector<Security> securities_from_registry_pairs(const std::vector<SubKey>& pairs);

// The remarks of the orders that carry one, in order.
std::vector<std::string> order_remarks(const std::vector<futu_opend::pb::trd_common::Order>& orders);

// The screening filters: a bound of 1e308 is no bound (0 is one);
// is_no_filter 0 and 1 are false and true, anything else not set; sort_dir
// set when 0 or more; consecutive_period set when above 0; kl_type
// normalised and always set; the other numbers always set as stored.
namespace pb_filter = futu_opend::pb::qot_stock_filter;
pb_filter::BaseFilter pb_base_filter_from_fb(const futu_cmd::StockFilterBaseFilterArg& filter);
pb_filter::AccumulateFilter pb_accumulate_filter_from_fb(const futu_cmd::StockFilterAccumulateFilterArg& filter);
pb_filter::FinancialFilter pb_financial_filter_from_fb(const futu_cmd::StockFilterFinancialFilterArg& filter);
pb_filter::PatternFilter pb_pattern_filter_from_fb(const futu_cmd::StockFilterPatternFilterArg& filter);
pb_filter::CustomIndicatorFilter pb_custom_indicator_filter_from_fb(
    const futu_cmd::StockFilterCustomIndicatorFilterArg& filter);

// One conversion over a whole vector, in order; an absent vector gives none.
template <class Record, class Arg, class Convert>
std::vector<Record> convert_all(const flatbuffers::Vector<flatbuffers::Offset<Arg>>* list, Convert convert) {
  std::vector<Record> out;
  if (list == nullptr) return out;
  out.reserve(list->size());
  for (const Arg* element : *list) out.push_back(convert(*element));
  return out;
}

}  // namespace futulink
