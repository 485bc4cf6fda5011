/*
 * Renders a command as one line of text for the log and holds the small string tests that the
 * command handlers and the publish log use. commandDetails writes the two ids, then adds what
 * matters for the command's type, with contractSummary for the types that carry a contract. Absent
 * parts arrive as null pointers and become empty text or are left out, so an incomplete command
 * can be rendered before a handler has checked it.
 */
#include "twslink/command_text.h"

#include "twslink/utils.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace twslink {

namespace {

const char* flag(bool value) { return value ? "1" : "0"; }

}  // namespace

std::string cmdTypeName(ibcmd::CmdType type) {
  const auto value = static_cast<int>(type);
  // The range is tested before the generated lookup; the test on the name below covers a value
  // inside the range that has no name.
  if (value < 0 || value > static_cast<int>(ibcmd::CmdType::MAX)) return "Unknown";
  const char* name = ibcmd::EnumNameCmdType(type);
  return name == nullptr || *name == '\0' ? std::string("Unknown") : std::string(name);
}

// Null and empty text give the same result. A caller that must tell them apart has to test the
// pointer itself, as reqHistoricalBarsCommand does for the end time.
std::string fbString(const flatbuffers::String* text) { return text == nullptr ? std::string() : text->str(); }

std::string contractSummary(const ibcmd::ContractArg* c) {
  if (c == nullptr) return "contract=<none>";
  return "contract={symbol=" + fbString(c->symbol()) + ",secType=" +
         UtilsNS::secTypeString(static_cast<int>(c->sec_type())) + ",currency=" + fbString(c->currency()) +
         ",exchange=" + fbString(c->exchange()) + ",primaryExchange=" + fbString(c->primary_exchange()) +
         ",conId=" + std::to_string(c->conid()) + "}";
}

std::string commandDetails(const ibcmd::Command* command) {
  if (command == nullptr) return "command=<null>";
  std::string out = "reqId=" + std::to_string(command->req_id()) + ",orderId=" + std::to_string(command->order_id());
  using T = ibcmd::CmdType;
  switch (command->type()) {
    case T::SubAccountSummary:
      out += ",tagCount=" +
             std::to_string(command->account_summary_tags() ? command->account_summary_tags()->size() : 0);
      break;
    case T::SubAccountUpdates:
      out += ",account=" + fbString(command->account_code());
      break;
    // An order is shown by its ids and contract only; price and quantity do not appear.
    case T::ReqContractDetails:
    case T::PlaceOrder:
      out += "," + contractSummary(command->contract());
      break;
    case T::SearchStocks:
      out += ",search=" + fbString(command->stk_search());
      break;
    case T::ReqHistoricalBars:
      out += "," + contractSummary(command->contract());
      // Without its argument table the line ends after the contract, which shows in the log why
      // the handler then did nothing.
      if (const auto* a = command->historical_bars()) {
        out += ",endDateTime=" + fbString(a->end_date_time()) + ",duration=" + fbString(a->duration()) +
               ",barSize=" + fbString(a->bar_size()) + ",whatToShow=" + fbString(a->what_to_show()) +
               ",useRth=" + flag(a->use_rth()) + ",dateFormat=" + std::to_string(a->date_format()) +
               ",keepUpToDate=" + flag(a->keep_up_to_date());
      }
      break;
    case T::ReqRealTimeBars:
      out += "," + contractSummary(command->contract());
      if (const auto* a = command->realtime_bars()) {
        out += ",barSize=" + std::to_string(a->bar_size()) + ",whatToShow=" + fbString(a->what_to_show()) +
               ",useRth=" + flag(a->use_rth());
      }
      break;
    case T::ReqTickByTickData:
      out += "," + contractSummary(command->contract());
      if (const auto* a = command->tick_by_tick()) {
        out += ",tickType=" + fbString(a->tick_type()) + ",numberOfTicks=" + std::to_string(a->number_of_ticks()) +
               ",ignoreSize=" + flag(a->ignore_size());
      }
      break;
    case T::ReqHistoricalTicks:
      out += "," + contractSummary(command->contract());
      if (const auto* a = command->historical_ticks()) {
        out += ",startDateTime=" + fbString(a->start_date_time()) + ",endDateTime=" + fbString(a->end_date_time()) +
               ",numberOfTicks=" + std::to_string(a->number_of_ticks()) +
               ",whatToShow=" + fbString(a->what_to_show()) + ",useRth=" + flag(a->use_rth()) +
               ",ignoreSize=" + flag(a->ignore_size());
      }
      break;
    // Other types keep just the ids: a CancelOrder for order 17 with request id 0 reads
    // "reqId=0,orderId=17".
    default:
      break;
  }
  return out;
}

bool isValidTickByTickType(std::string_view tickType) {
  return tickType == "Last" || tickType == "AllLast" || tickType == "BidAsk" || tickType == "MidPoint";
}

bool isStreamingTopic(std::string_view topic) {
  // The first two are prefixes, the others whole names. "ibtws:ticks:request" therefore counts as
  // streaming too, although it carries request notices rather than ticks.
  return topic.starts_with("ibtws:bars:") || topic.starts_with("ibtws:ticks:") || topic == "ibtws:acct:updates" ||
         topic == "ibtws:sync";
}

std::string previewString(std::string_view body) {
  // A body of 512 bytes passes unchanged, while one of 513 comes out as 515 bytes, dots included.
  if (body.size() <= 512) return std::string(body);
  return std::string(body.substr(0, 512)) + "...";
}

}  // namespace twslink
