#pragma once
// What the command log says of a command's main arguments.
#include <string>

#include "futulink/command_reader.h"

namespace futulink::cmd {

// The free text of the "futu command received" line:
//   SubQuote, UnsubQuote  "securities=[HK.00700,US.AAPL] sub_types=[1,5]" (the
//                         entries with a code; the raw bytes of sub_types), or
//                         "missing sub_quote arg"
//   GetKl                 "security=HK.00700 kl_type=Day rehab_type=Forward
//                         req_num=30 begin=2024-01-02 end=2024-03-01
//                         extended_time=false session=0", or "missing get_kl arg"
//   GetTicker             "security=HK.00700 max_ret_num=1000" (the argument's
//                         security, else the command's first one)
//   anything else         ""
std::string command_details(const futu_cmd::Command& command);

}  // namespace futulink::cmd
