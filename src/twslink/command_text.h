#pragma once
// The texts of the command log lines and of the publish log line.

#include <cstdint>
#include <string>
#include <string_view>

namespace flatbuffers {
class String;
}
namespace ibcmd {
struct Command;
struct ContractArg;
enum class CmdType : std::int8_t;
}  // namespace ibcmd

namespace twslink {

// The schema's name of the type, "Unknown" outside 0..21.
std::string cmdTypeName(ibcmd::CmdType type);
// "reqId=R,orderId=O" and the type's details; "command=<null>" for null.
std::string commandDetails(const ibcmd::Command* command);
// "contract={symbol=...,secType=...,currency=...,exchange=...,primaryExchange=...,conId=...}",
// "contract=<none>" for null.
std::string contractSummary(const ibcmd::ContractArg* contract);
std::string fbString(const flatbuffers::String* text);
// "Last", "AllLast", "BidAsk" and "MidPoint", case as written.
bool isValidTickByTickType(std::string_view tickType);
// Topics whose bodies the publish log line leaves out.
bool isStreamingTopic(std::string_view topic);
// The body itself up to 512 bytes, else its first 512 bytes and "...".
std::string previewString(std::string_view body);

}  // namespace twslink
