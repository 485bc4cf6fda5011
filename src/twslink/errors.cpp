// Broker errors and notices: a margin preview's own error goes to the
// preview alone; every other report is logged, published, recorded as a
// rejection of an order the bridge placed, fed to the watchdog (connection
// notices) and routed to an open historical-ticks request.
#include "twslink/ibtws.h"
#include "twslink/utils.h"

namespace twslink {

namespace {

// Every code but TWS's warnings, notices and connection messages counts as
// the refusal of an order.
bool isOrderRejectionCode(int code) {
  return !((code >= 104 && code <= 108) || code == 202 || code == 399 || (code >= 1100 && code <= 1102) ||
           (code >= 2100 && code <= 2200) || code == 10147 || code == 10148);
}

}  // namespace

void IBTWS::error(int id, int errorCode, const std::string& errorString, const std::string& advancedOrderRejectJson) {
  // A preview the broker took as a live order has failed already: what
  // TWS says about that order (its cancel) is reported as for any order.
  if (const auto preview = marginPreviewPayloads.find(static_cast<long long>(id));
      preview != marginPreviewPayloads.end() && liveMarginPreviewOrders.count(preview->first) == 0) {
    if (pendingMarginPreviews.erase(preview->first) > 0) client->cancelAccountSummary(id);
    Json payload = preview->second;
    payload["errorCode"] = errorCode;
    payload["error"] = errorString;
    publish("ibtws:margin:preview", payload);
    return;
  }
  std::string text = "Error. Id: " + std::to_string(id) + ", Code: " + std::to_string(errorCode) +
                     ", Msg: " + errorString;
  if (!advancedOrderRejectJson.empty()) text += ", AdvancedOrderRejectJson: " + advancedOrderRejectJson;
  line(text);
  Json payload{{"error", errorString}, {"errorCode", errorCode}, {"event", "error"}, {"reqId", id}};
  if (!advancedOrderRejectJson.empty()) payload["advancedOrderRejectJson"] = advancedOrderRejectJson;
  publish("ibtws:error", payload);

  if (id > 0 && submittedOrders.count(id) != 0 && isOrderRejectionCode(errorCode)) {
    rejectedOrders[id] = RejectedOrder{errorCode, errorString, now()};
  }
  if (id == -1) {
    switch (errorCode) {
      case 1100:
        openMarketDataIncident(errorCode, errorString);
        marketDataPaused = marketDataIncidentOpen;
        break;
      case 1101:
      case 1102:
      case 2104:
        marketDataPaused = false;
        watchMarketDataFromNow(errorCode, errorString);
        break;
      case 2103:
        openMarketDataIncident(errorCode, errorString);
        break;
      default:
        break;
    }
  }
  if (historicalTicksRequests.count(id) != 0) {
    Json routed{{"error", errorString}, {"errorCode", errorCode}, {"event", "historicalTicksError"}, {"reqId", id}};
    if (!advancedOrderRejectJson.empty()) routed["advancedOrderRejectJson"] = advancedOrderRejectJson;
    publish("ibtws:ticks:historical:" + std::to_string(id), routed);
  }
}

void IBTWS::receiveFA(int faDataType, const std::string& xml) {
  line("Receiving FA: " + std::to_string(faDataType));
  line(xml);
}

void IBTWS::replaceFAEnd(int reqId, const std::string& text) {
  line("Replace FA End. Request: " + std::to_string(reqId) + ", Text: " + text);
}

void IBTWS::displayGroupList(int reqId, const std::string& groups) {
  line("Display Group List. ReqId: " + std::to_string(reqId) + ", Groups: " + groups);
}

void IBTWS::displayGroupUpdated(int reqId, const std::string& contractInfo) {
  line("Display Group Updated. ReqId: " + std::to_string(reqId) + ", Contract Info: " + contractInfo);
}

void IBTWS::wshMetaData(int reqId, const std::string& dataJson) {
  line("WSH Meta Data. ReqId: " + std::to_string(reqId) + ", dataJson: " + dataJson);
}

void IBTWS::wshEventData(int reqId, const std::string& dataJson) {
  line("WSH Event Data. ReqId: " + std::to_string(reqId) + ", dataJson: " + dataJson);
}

void IBTWS::userInfo(int reqId, const std::string& whiteBrandingId) {
  line("User Info. ReqId: " + std::to_string(reqId) + ", WhiteBrandingId: " + whiteBrandingId);
}

void IBTWS::verifyMessageAPI(const std::string& apiData) { line("verifyMessageAPI: " + apiData); }

void IBTWS::verifyCompleted(bool isSuccessful, const std::string& errorText) {
  line("verifyCompleted. IsSuccessful: " + std::string(isSuccessful ? "1" : "0") + " - Error: " + errorText);
}

void IBTWS::verifyAndAuthMessageAPI(const std::string& apiData, const std::string& challenge) {
  line("verifyAndAuthMessageAPI: " + apiData + " " + challenge);
}

void IBTWS::softDollarTiers(int, const std::vector<api::SoftDollarTier>& tiers) {
  std::string text = "Soft dollar tiers (" + std::to_string(tiers.size()) + "):";
  for (const auto& tier : tiers) text += "\n" + tier.displayName;
  line(text);
}

}  // namespace twslink
