#pragma once
// GetTicker, GetRT, GetSecuritySnapshot and GetFutureInfo: one OpenD quote
// query each, its whole Response published as the reply ("ok" = ret_type
// is 0, no "error" for a refusal; a client error's display text as
// "error"). Nothing is kept between commands and nothing is subscribed.
//
// The securities each one asks for, and its refusals (nothing sent):
//   GetTicker    get_ticker's security when the table is there (without a
//                code: "missing get_ticker.security", the command's list is
//                not looked at), else the first of the command's list
//                ("missing get_ticker security"); a code that is empty or
//                white space "missing get_ticker security code", then
//                max_ret_num (1000 when absent) outside 1 to 1000 "max_ret_num
//                out of range [1,1000]: {n}". The code is sent as given.
//   GetRT        the first of the command's list, with a code (an empty one
//                too), else "missing securities[0]"; the rest is not used.
//   GetSecuritySnapshot  every entry of the command's list that has a code,
//                in order, repeats kept; none: "securities is required".
//   GetFutureInfo  get_future_info's list when it has entries, else the
//                command's; the entries with a code; none: "missing
//                securities".
#include <string>
#include <vector>

#include "common/result.h"
#include "futu_opend/proto/qot_get_future_info.pb.h"
#include "futu_opend/proto/qot_get_rt.pb.h"
#include "futu_opend/proto/qot_get_security_snapshot.pb.h"
#include "futu_opend/proto/qot_get_ticker.pb.h"
#include "futulink/command_convert.h"

namespace futulink::cmd {

template <class Request>
using Built = quenlor::Result<Request, std::string>;

Built<futu_opend::pb::qot_get_ticker::Request> build_get_ticker_request(const futu_cmd::Command& command);
Built<futu_opend::pb::qot_get_rt::Request> build_get_rt_request(const futu_cmd::Command& command);
Built<futu_opend::pb::qot_get_security_snapshot::Request> build_security_snapshot_request(
    std::vector<Security> securities);
Built<futu_opend::pb::qot_get_future_info::Request> build_future_info_request(const futu_cmd::Command& command);

}  // namespace futulink::cmd
