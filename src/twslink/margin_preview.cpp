// The futures margin preview: what a one-contract what-if market order
// would do to the account's margin, with the account's base currency and
// the contract-to-base rate from an account summary asked first. Stage 1
// (the command) takes an order id and asks the summary; stage 2 (its rows
// and end) fills the payload and sends the what-if order; stage 3 (its
// open order) publishes the figures.
//
// A what-if order must never trade: it leaves only through
// Client::placeWhatIfOrder, which refuses anything but the preview's own
// one-contract what-if market order; and a broker that answers for a
// preview id with a live order (an open order without the what-if flag, a
// working status, an execution) has that order cancelled at once and the
// preview failed.
#include "twslink/margin_preview.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "twslink/command_text.h"
#include "twslink/ibtws.h"
#include "twslink/utils.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace twslink {

namespace {

// Refusals, failures and results share this topic; a subscriber tells them apart by the "error"
// key, which a result does not have.
constexpr const char* kPreviewTopic = "ibtws:margin:preview";

// Tells whether figures for "All" can be put down to this account, which holds only when no other
// account is managed.
bool oneManaged(const std::vector<std::string>& managed, const std::string& account) {
  return managed.size() == 1 && managed.front() == account;
}

}  // namespace

api::Order makeFuturesMarginPreview(const api::Contract& contract, const std::string& side,
                                    const std::string& account, const std::vector<std::string>& managedAccounts,
                                    long long orderId) {
  // The conId test keeps out a contract given by symbol alone, which could match more than one
  // expiry.
  if (contract.secType != "FUT" || contract.conId < 1) {
    throw std::invalid_argument("margin preview requires a resolved FUT contract with positive conId");
  }
  if (side != "BUY" && side != "SELL") throw std::invalid_argument("margin preview side must be BUY or SELL");
  if (orderId <= 0) throw std::invalid_argument("margin preview requires an initialized broker order id");
  // An empty account is filled in only when there is one candidate: "" with the list {A1} becomes
  // A1, while "" with {A1, A2} is refused, since a guess could show the margin of the wrong
  // account.
  std::string resolved = account;
  if (resolved.empty()) {
    if (managedAccounts.size() != 1) {
      throw std::invalid_argument(
          "margin preview requires an explicit account when managed accounts are unavailable or ambiguous");
    }
    resolved = managedAccounts.front();
  }
  // Runs for a filled-in account too. The test for an empty name matters there: a managed list
  // holding one empty string would otherwise match itself.
  bool managed = false;
  for (const std::string& each : managedAccounts) managed = managed || each == resolved;
  if (resolved.empty() || !managed) throw std::invalid_argument("margin preview account is not a managed account");
  api::Order order;
  order.orderId = orderId;
  order.account = resolved;
  order.action = side;
  order.orderType = "MKT";
  order.totalQuantity = api::doubleToDecimal(1.0);
  order.tif = "DAY";
  // whatIf turns the order into a question about margin. It has to stay set together with
  // transmit, because the same order with transmit alone would be a real market order.
  order.whatIf = true;
  order.transmit = true;
  order.orderRef = std::string(IBTWS::kMarginPreviewOrderRef);
  return order;
}

bool isMarginPreviewBaseCurrency(const std::string& previewAccount, const std::string& rowAccount,
                                 const std::string& tag, const std::string& currency) {
  // The account must match exactly; a row for "All" is not accepted here, unlike in the
  // exchange-rate test below.
  if (previewAccount.empty() || rowAccount != previewAccount || tag != "NetLiquidation" || currency.size() != 3) {
    return false;
  }
  // Compares with plain letters, so the locale plays no part: "EUR" passes, "eur" does not, and
  // "BASE" has already failed on its length.
  for (const char c : currency) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

double marginPreviewExchangeRate(const std::string& previewAccount, const std::vector<std::string>& managedAccounts,
                                 const std::string& rowAccount, const std::string& tag,
                                 const std::string& rowCurrency, const std::string& contractCurrency,
                                 const std::string& value) {
  // With the list {A1}, a row for "All" can only mean A1 and is accepted; with {A1, A2} it may mix
  // both accounts and is not.
  const bool accountMatches =
      rowAccount == previewAccount || (rowAccount == "All" && oneManaged(managedAccounts, previewAccount));
  if (!accountMatches || previewAccount.empty() || tag != "ExchangeRate" || contractCurrency.empty() ||
      rowCurrency != contractCurrency) {
    return 0;
  }
  // The whole value has to be a number. "1.0825" is read to its end and accepted; "1.0825x" or a
  // trailing blank leaves characters over and gives 0, as does an empty value.
  std::istringstream in(value);
  double rate = 0;
  in >> rate;
  if (in.fail() || !in.eof()) return 0;
  if (!std::isfinite(rate) || rate <= 0 || rate >= std::numeric_limits<double>::max()) return 0;
  return rate;
}

// ---- stage 1: the command

void IBTWS::reqFuturesMarginPreviewCommand(const ibcmd::Command& command) {
  // The payload starts with blank or null fields, so even the earliest refusal has these keys.
  Json payload{{"account", ""},  {"accountCurrency", nullptr}, {"contract", nullptr},
               {"event", "futuresMarginPreview"}, {"orderId", 0}, {"reqId", command.req_id()}, {"side", ""}};
  // Holds the payload by reference, so a refusal carries whatever has been filled in by the time
  // it is called.
  const auto fail = [&](const std::string& reason) {
    payload["error"] = reason;
    payload["errorCode"] = -1;
    publish(kPreviewTopic, payload);
  };
  const auto* arg = command.futures_margin_preview();
  if (command.req_id() < 1 || arg == nullptr || command.contract() == nullptr) {
    fail("margin preview requires positive req_id, contract and preview arguments");
    return;
  }
  const api::Contract contract = UtilsNS::createContract(command.contract());
  const std::string side = fbString(arg->side());
  const std::string account = fbString(arg->account());
  payload["side"] = side;
  payload["account"] = account;
  payload["contract"] = contractToJson(contract);
  // Before the handshake nextOrderId is not yet confirmed by the broker, and a preview needs a
  // real order id.
  if (!orderIdHandshakeDone) {
    fail("margin preview is waiting for the broker order-id handshake");
    return;
  }
  // Entries stay after a preview has been answered, since later callbacks are recognised by them.
  // The limit therefore counts finished previews too, not just those still running.
  if (marginPreviewPayloads.size() >= kMaxMarginPreviews) {
    fail("margin preview session capacity reached; restart the bridge");
    return;
  }
  api::Order order;
  try {
    // Reads nextOrderId without advancing it, so a refusal uses up no id. With 40 next, a refused
    // preview leaves 40; an accepted one takes 40 and leaves 41.
    order = makeFuturesMarginPreview(contract, side, account, managedAccountIds, nextOrderId);
  } catch (const std::invalid_argument& refused) {
    fail(refused.what());
    return;
  }
  const long long id = nextOrderId++;
  payload["orderId"] = id;
  payload["account"] = order.account;
  // Both records are stored before the request goes out, so that its first row already finds them.
  marginPreviewPayloads[id] = payload;
  pendingMarginPreviews[id] = PendingMarginPreview{contract, order, now()};
  // The order id doubles as the summary's request id, which lets the rows, the end and the later
  // open order lead back to one preview. NetLiquidation rows give the base currency, the ledger
  // rows the exchange rates.
  client->reqAccountSummary(static_cast<int>(id), "All", "NetLiquidation,$LEDGER:ALL");
}

// ---- stage 2: the account summary

void IBTWS::marginPreviewRow(int reqId, const std::string& account, const std::string& tag, const std::string& value,
                             const std::string& currency) {
  // The id must belong to a pending preview; at() throws otherwise.
  const PendingMarginPreview& pending = pendingMarginPreviews.at(reqId);
  Json& payload = marginPreviewPayloads[reqId];
  const std::string& previewAccount = pending.order.account;
  if (isMarginPreviewBaseCurrency(previewAccount, account, tag, currency)) {
    payload["accountCurrency"] = currency;
    payload["accountCurrencySource"] = "accountSummary.NetLiquidation";
  }
  const double rate = marginPreviewExchangeRate(previewAccount, managedAccountIds, account, tag, currency,
                                                pending.contract.currency, value);
  if (rate > 0) {
    payload["accountBasePerContractCurrency"] = rate;
    payload["accountFxSource"] = "accountSummary.ExchangeRate";
    // The local time at which the row was handled, in milliseconds since the epoch; it is not a
    // time stated by the broker.
    payload["accountFxTimestampMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          options_.clocks.system_now().time_since_epoch())
                                          .count();
  }
}

void IBTWS::marginPreviewSummaryEnd(int reqId) {
  // An account summary is a subscription and would go on sending rows until cancelled.
  client->cancelAccountSummary(reqId);
  // Taken out before the erase, because a reference into the table would not outlive it.
  const PendingMarginPreview pending = std::move(pendingMarginPreviews.at(reqId));
  pendingMarginPreviews.erase(reqId);
  Json& payload = marginPreviewPayloads[reqId];
  if (payload["accountCurrency"].is_string()) {
    // When both currencies match, for example USD and USD, the rate is 1 and replaces any rate a
    // row has left.
    if (payload["accountCurrency"].get<std::string>() == pending.contract.currency) {
      payload["accountBasePerContractCurrency"] = 1.0;
      payload["accountFxSource"] = "sameCurrency";
      payload["accountFxTimestampMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            options_.clocks.system_now().time_since_epoch())
                                            .count();
    } else if (!payload.contains("accountBasePerContractCurrency")) {
      payload["error"] = "account summary did not provide an account-scoped contract-to-base ExchangeRate";
    }
  } else {
    payload["error"] = "account summary did not provide an authoritative base currency";
  }
  // A preview without currency or rate stops here, before any order is sent.
  if (payload.contains("error")) {
    payload["errorCode"] = -1;
    publish(kPreviewTopic, payload);
    return;
  }
  if (!client->placeWhatIfOrder(reqId, pending.contract, pending.order, kMarginPreviewOrderRef)) {
    payload["error"] = "margin preview order is not a what-if order; not sent";
    payload["errorCode"] = -1;
    publish(kPreviewTopic, payload);
  }
}

// ---- stage 3: the what-if result

bool IBTWS::isOwnPreviewId(long long orderId, long long clientId) const {
  // Order ids are counted per client, so another client may use the same number; the client id has
  // to match as well.
  return isOwnMarginPreviewId(marginPreviewPayloads.count(orderId) != 0, clientId, client->clientId());
}

void IBTWS::publishMarginPreviewResult(long long orderId, const api::OrderState& state) {
  // A preview the broker took as a live order has failed already; a late
  // what-if answer for it must not read as a result.
  if (liveMarginPreviewOrders.count(orderId) != 0) return;
  // A copy, so the stored payload stays without result fields and a repeated answer starts from
  // the same base.
  Json result = marginPreviewPayloads.at(orderId);
  result["status"] = state.status;
  result["initialMarginChange"] = state.initMarginChange;
  result["maintenanceMarginChange"] = state.maintMarginChange;
  result["initialMarginBefore"] = state.initMarginBefore;
  result["initialMarginAfter"] = state.initMarginAfter;
  result["maintenanceMarginBefore"] = state.maintMarginBefore;
  result["maintenanceMarginAfter"] = state.maintMarginAfter;
  result["warningText"] = state.warningText;
  result["commission"] = state.commission;
  result["minCommission"] = state.minCommission;
  result["maxCommission"] = state.maxCommission;
  result["commissionCurrency"] = state.commissionCurrency;
  publish(kPreviewTopic, result);
}

void IBTWS::marginPreviewWentLive(long long orderId) {
  // Cancelled on every sign that it still works: a cancel only lowers the
  // risk, while an order left working could trade.
  client->cancelOrder(orderId, "");
  // The first sign sends the cancel and goes on to report; a second sign for the same id sends the
  // cancel again and returns here, so the failure is published once.
  if (!liveMarginPreviewOrders.insert(orderId).second) return;
  errLine("Margin preview order " + std::to_string(orderId) +
          " reached the broker as a live order; cancel sent");
  // If the summary is still running, dropping the pending entry ends stage 2 for this id, and the
  // subscription is closed with it.
  if (pendingMarginPreviews.erase(orderId) > 0) client->cancelAccountSummary(static_cast<int>(orderId));
  Json failure = marginPreviewPayloads.at(orderId);
  failure["error"] = "margin preview reached the broker as a live order; cancelled";
  failure["errorCode"] = -1;
  publish(kPreviewTopic, failure);
  publish("ibtws:error", Json{{"event", "marginPreviewLiveOrder"}, {"orderId", orderId}});
}

}  // namespace twslink
