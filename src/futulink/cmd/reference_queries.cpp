// The requests of the reference queries (reference_queries.h); their
// handlers are in query_handlers.cpp.
#include "futulink/cmd/reference_queries.h"

namespace futulink::cmd {

namespace {

namespace static_info = futu_opend::pb::qot_get_static_info;
namespace plate_set = futu_opend::pb::qot_get_plate_set;
namespace plate_security = futu_opend::pb::qot_get_plate_security;

}  // namespace

// Without the table, market and sec_type both stay unset and a null list goes to
// selected_security_args, so only the command's own securities can satisfy the check below.
quenlor::Result<static_info::Request, std::string> build_static_info_request(const futu_cmd::Command& command) {
  const futu_cmd::GetStaticInfoArg* arg = command.get_static_info();
  const std::optional<std::int32_t> market = arg != nullptr ? static_info_market(*arg) : std::nullopt;
  const std::optional<std::int32_t> sec_type = arg != nullptr ? static_info_sec_type(*arg) : std::nullopt;
  const SecurityArgs* chosen = selected_security_args(arg != nullptr ? arg->securities() : nullptr, command);
  std::vector<Security> securities = pb_security_list_from_fb(chosen).value_or(std::vector<Security>{});
  // This refuses only when both are missing. With a market set, an empty list passes and the
  // request goes out with no securities in it.
  if (securities.empty() && !market) return std::string("missing securities (or market/sec_type selector)");
  static_info::Request request;
  static_info::C2s& c2s = *request.mutable_c2s();
  if (market) c2s.set_market(*market);
  if (sec_type) c2s.set_sec_type(*sec_type);
  c2s.mutable_security_list()->Reserve(static_cast<int>(securities.size()));
  // The strings are moved into the request, so securities is spent after this loop; the emptiness
  // check has to come before it.
  for (Security& security : securities) c2s.mutable_security_list()->Add(std::move(security));
  return request;
}

plate_set::Request build_plate_set_request(const futu_cmd::GetPlateSetArg& arg) {
  plate_set::Request request;
  // The first mutable_c2s call creates the message and the next returns the same one, so both
  // setters fill a single c2s.
  request.mutable_c2s()->set_market(qot_market(static_cast<std::uint8_t>(arg.market())));
  request.mutable_c2s()->set_plate_set_type(plate_set_type(arg.plate_set_type()));
  return request;
}

// The plate is converted before the request is built, so a plate that cannot be converted ends
// here and no partly filled request is returned.
std::optional<plate_security::Request> build_plate_security_request(const futu_cmd::GetPlateSecurityArg& arg) {
  std::optional<Security> plate = pb_security_from_fb(arg.plate());
  if (!plate) return std::nullopt;
  plate_security::Request request;
  plate_security::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_plate() = std::move(*plate);
  // When plate_sort_field gives none the field is left unset, rather than sent as 0.
  if (const std::optional<std::int32_t> sort_field = plate_sort_field(arg)) c2s.set_sort_field(*sort_field);
  c2s.set_ascend(arg.ascend());
  return request;
}

}  // namespace futulink::cmd
