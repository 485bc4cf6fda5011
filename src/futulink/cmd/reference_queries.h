#pragma once
// GetStaticInfo, GetPlateSet and GetPlateSecurity: one OpenD reference
// query each, its whole Response published as the reply ("ok" = ret_type
// is 0, no "error" for a refusal; a client error's display text as
// "error").
//
//   GetStaticInfo   the table may be absent. Market (the byte as stored)
//                   and sec_type each set when not 0; the securities are
//                   get_static_info's list when it has entries, else the
//                   command's, the entries with a code (the choice is made
//                   on the entries, before those without a code go). No
//                   securities and no market: "missing securities (or
//                   market/sec_type selector)"; a sec_type alone is not
//                   enough.
//   GetPlateSet     "missing get_plate_set arg"; the market and the
//                   plate-set type as the reader normalises them.
//   GetPlateSecurity  "missing get_plate_security arg"; a plate without a
//                   code "missing plate security" (an empty code is sent);
//                   sort_field only when above 0; ascend always (true when
//                   absent).
#include <optional>
#include <string>

#include "common/result.h"
#include "futu_opend/proto/qot_get_plate_security.pb.h"
#include "futu_opend/proto/qot_get_plate_set.pb.h"
#include "futu_opend/proto/qot_get_static_info.pb.h"
#include "futulink/command_convert.h"

namespace futulink::cmd {

quenlor::Result<futu_opend::pb::qot_get_static_info::Request, std::string> build_static_info_request(
    const futu_cmd::Command& command);
futu_opend::pb::qot_get_plate_set::Request build_plate_set_request(const futu_cmd::GetPlateSetArg& arg);
// None when the plate has no code.
std::optional<futu_opend::pb::qot_get_plate_security::Request> build_plate_security_request(
    const futu_cmd::GetPlateSecurityArg& arg);

}  // namespace futulink::cmd
