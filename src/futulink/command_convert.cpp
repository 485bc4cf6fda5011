/*
 * Turns the tables of a verified bridge command into OpenD protobuf records and subscription
 * registry keys. The security conversions build on one another: the single-element one decides
 * what counts as a security, the list one drops what it rejects, and the command-wide one turns an
 * absent list into an empty one. The five screening filters share small templates for the fields
 * they have in common, and each adds its own. All functions are stateless, and the records hold
 * their own copies, so they may outlive the command's bytes.
 */
#include "futulink/command_convert.h"

namespace futulink {

namespace {

// Compared for exact equality, which works because the schema default is this same literal and the
// value is never computed on the way. It marks an unset lower bound as well as an unset upper one.
constexpr double kNoBound = 1e308;

}  // namespace

std::optional<Security> pb_security_from_fb(const futu_cmd::SecurityArg* security) {
  if (security == nullptr || security->code() == nullptr) return std::nullopt;
  Security out;
  out.set_market(qot_market(*security));
  out.set_code(std::string(text_of(security->code())));
  return out;
}

// The result can be shorter than the input, so positions in the two don't correspond: of three
// elements whose second has no code, the third ends up at index 1.
std::optional<std::vector<Security>> pb_security_list_from_fb(const SecurityArgs* securities) {
  if (securities == nullptr) return std::nullopt;
  std::vector<Security> out;
  out.reserve(securities->size());
  for (const futu_cmd::SecurityArg* security : *securities) {
    if (std::optional<Security> converted = pb_security_from_fb(security)) out.push_back(std::move(*converted));
  }
  return out;
}

// Looks at the raw vector, so the element returned may be one without a code, which
// pb_security_from_fb then turns into none.
const futu_cmd::SecurityArg* first_security_arg(const SecurityArgs* securities) {
  return securities == nullptr || securities->size() == 0 ? nullptr : securities->Get(0);
}

// The choice goes by size alone: an own list whose elements all lack a code still wins over the
// command's list, and converts to an empty one.
const SecurityArgs* selected_security_args(const SecurityArgs* own, const futu_cmd::Command& command) {
  if (own != nullptr && own->size() > 0) return own;
  const SecurityArgs* fallback = command.securities();
  return fallback != nullptr && fallback->size() > 0 ? fallback : nullptr;
}

std::vector<Security> command_security_list(const futu_cmd::Command& command) {
  return pb_security_list_from_fb(command.securities()).value_or(std::vector<Security>{});
}

std::vector<std::int32_t> sub_types_from_fb(const flatbuffers::Vector<std::uint8_t>* sub_types) {
  std::vector<std::int32_t> out;
  if (sub_types == nullptr) return out;
  for (const std::uint8_t byte : *sub_types) {
    if (byte < 1 || byte > 11) continue;
    // Duplicates stay: bytes 1, 3, 4, 12 give 1, 4, 4.
    out.push_back(byte == 3 ? 4 : byte);
  }
  return out;
}

std::vector<SubKey> registry_pairs_from_securities(const std::vector<Security>& securities) {
  std::vector<SubKey> out;
  out.reserve(securities.size());
  for (const Security& security : securities) out.emplace_back(security.market(), security.code());
  return out;
}

// Undoes registry_pairs_from_securities, keeping order and duplicates; only market and code
// survive the round trip.
std::vector<Security> securities_from_registry_pairs(const std::vector<SubKey>& pairs) {
  std::vector<Security> out;
  out.reserve(pairs.size());
  for (const auto& [market, code] : pairs) {
    Security& security = out.emplace_back();
    security.set_market(market);
    security.set_code(code);
  }
  return out;
}

std::vector<std::string> order_remarks(const std::vector<futu_opend::pb::trd_common::Order>& orders) {
  std::vector<std::string> out;
  for (const auto& order : orders) {
    if (order.has_remark()) out.push_back(order.remark());
  }
  return out;
}

namespace {

// A flag of 2, like an absent one, leaves the record's field unset, which a protobuf reader can
// tell from an explicit false.
template <class Record, class Arg>
void no_filter_flag(Record& out, const Arg& filter) {
  if (const auto flag = filter.is_no_filter(); flag.has_value() && (*flag == 0 || *flag == 1)) {
    out.set_is_no_filter(*flag == 1);
  }
}

// The fields the base, accumulate and financial filters share.
template <class Record, class Arg>
void common_filter_fields(Record& out, const Arg& filter) {
  out.set_field_name(filter.field());
  if (filter.filter_min() != kNoBound) out.set_filter_min(filter.filter_min());
  if (filter.filter_max() != kNoBound) out.set_filter_max(filter.filter_max());
  no_filter_flag(out, filter);
  // Absent and negative both leave the direction unset; 0 is a real value and is passed on.
  if (const auto sort = filter.sort_dir(); sort.has_value() && *sort >= 0) out.set_sort_dir(*sort);
}

void copy_ints(const flatbuffers::Vector<std::int32_t>* from, google::protobuf::RepeatedField<std::int32_t>* to) {
  if (from == nullptr) return;
  for (const std::int32_t value : *from) to->Add(value);
}

}  // namespace

pb_filter::BaseFilter pb_base_filter_from_fb(const futu_cmd::StockFilterBaseFilterArg& filter) {
  pb_filter::BaseFilter out;
  common_filter_fields(out, filter);
  return out;
}

pb_filter::AccumulateFilter pb_accumulate_filter_from_fb(const futu_cmd::StockFilterAccumulateFilterArg& filter) {
  pb_filter::AccumulateFilter out;
  common_filter_fields(out, filter);
  out.set_days(filter.days());
  return out;
}

pb_filter::FinancialFilter pb_financial_filter_from_fb(const futu_cmd::StockFilterFinancialFilterArg& filter) {
  pb_filter::FinancialFilter out;
  common_filter_fields(out, filter);
  out.set_quarter(filter.quarter());
  return out;
}

pb_filter::PatternFilter pb_pattern_filter_from_fb(const futu_cmd::StockFilterPatternFilterArg& filter) {
  pb_filter::PatternFilter out;
  out.set_field_name(filter.field());
  // A byte above 9 is sent as an explicit 0, unlike the optional fields here, which are left out.
  out.set_kl_type(kl_type(static_cast<std::uint8_t>(filter.kl_type())));
  no_filter_flag(out, filter);
  if (filter.consecutive_period() > 0) out.set_consecutive_period(filter.consecutive_period());
  return out;
}

pb_filter::CustomIndicatorFilter pb_custom_indicator_filter_from_fb(
    const futu_cmd::StockFilterCustomIndicatorFilterArg& filter) {
  pb_filter::CustomIndicatorFilter out;
  out.set_first_field_name(filter.first_field());
  out.set_second_field_name(filter.second_field());
  out.set_relative_position(filter.relative_position());
  if (filter.field_value() != kNoBound) out.set_field_value(filter.field_value());
  out.set_kl_type(kl_type(static_cast<std::uint8_t>(filter.kl_type())));
  no_filter_flag(out, filter);
  // An absent parameter list leaves the repeated field empty; values are appended in order without
  // a range check.
  copy_ints(filter.first_field_para_list(), out.mutable_first_field_para_list());
  copy_ints(filter.second_field_para_list(), out.mutable_second_field_para_list());
  if (filter.consecutive_period() > 0) out.set_consecutive_period(filter.consecutive_period());
  return out;
}

}  // namespace futulink
