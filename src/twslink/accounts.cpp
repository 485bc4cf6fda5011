// Accounts and reference data: the account-summary and account-updates
// commands with the callbacks that fill their JSON objects (managed
// accounts, summary rows, account values, portfolio, positions, PnL), and
// the contract-details and symbol-search commands with their answers on
// "ibtws:sync". Rows of a margin preview's account summary go to the
// preview (margin_preview.cpp).
#include <algorithm>
#include <limits>

#include "twslink/command_text.h"
#include "twslink/ibtws.h"
#include "twslink/utils.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace twslink {

namespace {

// TWS's unset doubles arrive as the largest finite double already; a NaN
// or an infinity would reach the JSON writer as null, so they are kept at
// that marker too.
double pnlValue(double value) { return std::isfinite(value) ? value : std::numeric_limits<double>::max(); }

// For log text only: the JSON objects keep the number itself, not this string.
std::string orBlank(double value) { return Utils::doubleMaxString(value); }

}  // namespace

// ---- commands

void IBTWS::subAccountSummaryCommand(const ibcmd::Command& command) {
  // "_reqId" marks a live subscription. While it is there a second command is ignored, even one
  // with other tags; the caller must unsubscribe first to change the set.
  if (accountSummaryValues.is_object() && accountSummaryValues.contains("_reqId")) return;
  const auto* tags = command.account_summary_tags();
  // Without tags nothing is requested and the stored summary stays as it was.
  if (tags == nullptr || tags->size() == 0) return;
  // The tag vector is viewed in place as signed bytes, without a copy, so the span must not
  // outlive the command.
  const std::string text = UtilsNS::acctSummaryTagsString(
      std::span<const std::int8_t>(reinterpret_cast<const std::int8_t*>(tags->data()), tags->size()));
  const int reqId = takeOwnId();
  // This replaces the whole object, so values of an earlier subscription are gone before the first
  // new row. The rows are added next to "_reqId" and "_tags", and these two are therefore part of
  // each published summary.
  accountSummaryValues = Json{{"_reqId", reqId}, {"_tags", text}};
  client->reqAccountSummary(reqId, "All", text);
}

// Cancelling needs the id that the subscription stored, so without one there is nothing to do. The
// empty object left behind removes "_reqId", which lets the next subscribe command through.
void IBTWS::unsubAccountSummaryCommand() {
  if (!accountSummaryValues.is_object() || !accountSummaryValues.contains("_reqId")) return;
  client->cancelAccountSummary(accountSummaryValues["_reqId"].get<int>());
  accountSummaryValues = Json::object();
}

// Positions are requested once for all accounts and PnL once per account, but account updates
// follow a single account. Subscribing to A and then to B leaves one positions request, PnL
// running for both, and updates moved from A to B.
void IBTWS::subAccountUpdatesCommand(const ibcmd::Command& command) {
  const std::string account = fbString(command.account_code());
  if (account.empty()) return;
  // Creates the account's object on first use. With "account" set it has at least one member,
  // which the size test further down counts on.
  Json& entry = accountUpdates[account];
  entry["account"] = account;
  if (!positionsSubscribed) {
    client->reqPositions();
    positionsSubscribed = true;
  }
  // The map goes from request id to account, because pnl() gets only the id; finding out whether
  // an account already has a request means searching the values.
  const bool hasPnl = std::any_of(pnlRequestAccounts.begin(), pnlRequestAccounts.end(),
                                  [&](const auto& each) { return each.second == account; });
  if (!hasPnl) {
    const int id = takeOwnId();
    // Stored before the request goes out, so that pnl() can match the first answer to its account.
    pnlRequestAccounts[id] = account;
    client->reqPnL(id, account, "");
  }
  const SteadyTime t = now();
  if (accountUpdatesAccount == account) {
    // A repeated command for the followed account gets the cached object at once. A size of 1
    // means that only "account" is filled in, so there is nothing worth sending yet.
    if (entry.size() > 1) publish("ibtws:acct:updates", entry);
    // Repeats restart the updates only when more than the refresh interval has passed since the
    // last request; at exactly the interval they still do not.
    if (t - lastAccountUpdatesRequest > std::chrono::seconds(kAccountUpdatesRefreshSeconds)) {
      lastAccountUpdatesRequest = t;
      entry["DownloadComplete"] = false;
      // The running subscription is ended before it is started again. "DownloadComplete" stays
      // false from here until accountDownloadEnd() sets it.
      client->reqAccountUpdates(false, account);
      client->reqAccountUpdates(true, account);
    }
    return;
  }
  // One followed account at a time.
  if (!accountUpdatesAccount.empty()) client->reqAccountUpdates(false, accountUpdatesAccount);
  // Set before the new request, because callbacks that come without an account name are filed
  // under this account.
  accountUpdatesAccount = account;
  lastAccountUpdatesRequest = t;
  entry["DownloadComplete"] = false;
  client->reqAccountUpdates(true, account);
  // Even a new account is published right away, with "DownloadComplete" false. An account seen
  // before also brings its cached values, such as positions received while another account was
  // followed.
  publish("ibtws:acct:updates", entry);
}

// Ends the subscriptions of all accounts, not just the followed one, and forgets their cached
// objects.
void IBTWS::unsubAccountUpdatesCommand() {
  if (!accountUpdatesAccount.empty()) {
    client->reqAccountUpdates(false, accountUpdatesAccount);
    // With no followed account, the next subscribe command takes the full path and requests
    // updates at once, whatever the refresh interval says.
    accountUpdatesAccount.clear();
  }
  // The ids are needed for cancelling, so the map is emptied only afterwards. A PnL message that
  // still arrives for one of them finds no account and is only logged.
  for (const auto& [id, account] : pnlRequestAccounts) client->cancelPnL(id);
  pnlRequestAccounts.clear();
  if (positionsSubscribed) {
    client->cancelPositions();
    positionsSubscribed = false;
  }
  accountUpdates.clear();
}

// Each command gets its own id, under which contractDetails() gathers the answers until
// contractDetailsEnd() publishes them. A command without a contract sends nothing and so gets no
// answer.
void IBTWS::reqContractDetailsCommand(const ibcmd::Command& command) {
  if (command.contract() == nullptr) return;
  const api::Contract contract = UtilsNS::createContract(command.contract());
  client->reqContractDetails(takeOwnId(), contract);
}

// The answer comes in a single symbolSamples() call. An empty pattern is dropped here, and nothing
// is published for it.
void IBTWS::searchStocksCommand(const ibcmd::Command& command) {
  const std::string pattern = fbString(command.stk_search());
  if (pattern.empty()) return;
  client->reqMatchingSymbols(takeOwnId(), pattern);
}

// ---- managed accounts and the account summary

void IBTWS::familyCodes(const std::vector<api::FamilyCode>& codes) {
  // Numbered from 1 in the log: two codes give lines starting with "1/2" and "2/2".
  for (std::size_t i = 0; i < codes.size(); ++i) {
    line(std::to_string(i + 1) + "/" + std::to_string(codes.size()) + " accountID: " + codes[i].accountID +
         " familyCodeStr: " + codes[i].familyCodeStr);
  }
}

void IBTWS::accountSummary(int reqId, const std::string& account, const std::string& tag, const std::string& value,
                           const std::string& currency) {
  // Account summaries and margin previews share this callback, and the request id tells them
  // apart. The preview takes its rows first, so they never reach accountSummaryValues.
  if (pendingMarginPreviews.count(reqId) != 0) {
    marginPreviewRow(reqId, account, tag, value, currency);
    return;
  }
  // An id with a preview payload that is no longer pending is dropped before it is logged, which
  // keeps its rows out of the account's summary.
  if (marginPreviewPayloads.count(reqId) != 0) return;
  line("Acct Summary. ReqId: " + std::to_string(reqId) + ", Account: " + account + ", Tag: " + tag +
       ", Value: " + value + ", Currency: " + currency);
  if (!accountSummaryValues.is_object()) accountSummaryValues = Json::object();
  // The tag alone is the key: a later row with the same tag replaces the earlier one, whatever its
  // account or currency.
  accountSummaryValues[tag] = typedAccountValue(value);
}

// Makes the same split by request id as accountSummary(), and the two must stay in step, or a
// preview's end would publish the account summary.
void IBTWS::accountSummaryEnd(int reqId) {
  if (pendingMarginPreviews.count(reqId) != 0) {
    marginPreviewSummaryEnd(reqId);
    return;
  }
  if (marginPreviewPayloads.count(reqId) != 0) return;
  line("AccountSummaryEnd. Req Id: " + std::to_string(reqId));
  // The values are kept after publishing, so later rows update the same object. If no row or
  // subscription has created one, an empty object goes out.
  publish("ibtws:acct:summary", accountSummaryValues.is_object() ? accountSummaryValues : Json::object());
}

// ---- account updates, portfolio, positions and PnL

void IBTWS::updateAccountValue(const std::string& key, const std::string& value, const std::string& currency,
                               const std::string& accountName) {
  // Nothing is published from here. The stored value travels with the account's next publish, for
  // example from updateAccountTime() or accountDownloadEnd().
  line("UpdateAccountValue. Key: " + key + ", Value: " + value + ", Currency: " + currency +
       ", Account Name: " + accountName);
  // A message without an account name belongs to the followed account. If there is none either,
  // the value is stored under the empty name and gets no "account" member.
  const std::string account = accountName.empty() ? accountUpdatesAccount : accountName;
  Json& object = accountUpdates[account];
  if (!account.empty()) object["account"] = account;
  // Values without a currency sit directly in the account's object. Others go one level down: key
  // "CashBalance" with currency "USD" ends up as object["USD"]["CashBalance"].
  if (currency.empty()) {
    object[key] = typedAccountValue(value);
    return;
  }
  Json& perCurrency = object[currency];
  // A plain value already stored under the currency's name gives way to an object, since members
  // can't be added to it.
  if (!perCurrency.is_object()) perCurrency = Json::object();
  perCurrency[key] = typedAccountValue(value);
  // An exchange rate also gets the time of its arrival, in milliseconds, taken from the configured
  // clock and not from the message.
  if (key == "ExchangeRate") {
    perCurrency["ExchangeRateAsOf"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          options_.clocks.system_now().time_since_epoch())
                                          .count();
  }
}

void IBTWS::updatePortfolio(const api::Contract& contract, api::Decimal position, double marketPrice,
                            double marketValue, double averageCost, double unrealizedPNL, double realizedPNL,
                            const std::string& accountName) {
  line("UpdatePortfolio. " + contract.symbol + ", " + contract.secType + " @ " + contract.primaryExchange +
       ": Position: " + Utils::decimalString(position) + ", MarketPrice: " + orBlank(marketPrice) +
       ", MarketValue: " + orBlank(marketValue) + ", AverageCost: " + orBlank(averageCost) +
       ", UnrealizedPNL: " + orBlank(unrealizedPNL) + ", RealizedPNL: " + orBlank(realizedPNL) +
       ", AccountName: " + accountName);
  // Unlike updateAccountValue(), this uses the account name as it comes, with no fall-back to the
  // followed account.
  Json& object = accountUpdates[accountName];
  object["account"] = accountName;
  Json& portfolio = object["Portfolio"];
  if (!portfolio.is_object()) portfolio = Json::object();
  // Replaces the whole entry, while position() changes only four of its members. Both build the
  // key with accountPositionKey(), so a contract has one entry however it was reported.
  portfolio[UtilsNS::accountPositionKey(contract)] = Json{{"AverageCost", averageCost},
                                                          {"Contract", contractToJson(contract)},
                                                          {"Currency", contract.currency},
                                                          {"MarketPrice", marketPrice},
                                                          {"MarketValue", marketValue},
                                                          {"Position", decimal_json(position)},
                                                          {"RealizedPNL", realizedPNL},
                                                          {"UnrealizedPNL", unrealizedPNL}};
  publish("ibtws:acct:updates", object);
}

void IBTWS::updateAccountTime(const std::string& time) {
  line("UpdateAccountTime. Time: " + time);
  // The message names no account, so the time can be filed only while an account is followed.
  if (accountUpdatesAccount.empty()) return;
  Json& object = accountUpdates[accountUpdatesAccount];
  object["account"] = accountUpdatesAccount;
  object["Time"] = time;
  publish("ibtws:acct:updates", object);
}

void IBTWS::accountDownloadEnd(const std::string& accountName) {
  line("Account download finished: " + accountName);
  // Falls back to the followed account like updateAccountValue(), but gives up when that is empty
  // too, so no nameless object is published.
  const std::string account = accountName.empty() ? accountUpdatesAccount : accountName;
  if (account.empty()) return;
  Json& object = accountUpdates[account];
  object["account"] = account;
  object["DownloadComplete"] = true;
  publish("ibtws:acct:updates", object);
}

void IBTWS::position(const std::string& account, const api::Contract& contract, api::Decimal position,
                     double avgCost) {
  line("Position. " + account + " - Symbol: " + contract.symbol + ", SecType: " + contract.secType +
       ", Currency: " + contract.currency + ", Position: " + Utils::decimalString(position) +
       ", Avg Cost: " + orBlank(avgCost));
  // Positions come for whichever accounts TWS reports, so this may create an object for an account
  // that no command asked for.
  Json& object = accountUpdates[account];
  object["account"] = account;
  Json& portfolio = object["Portfolio"];
  if (!portfolio.is_object()) portfolio = Json::object();
  Json& entry = portfolio[UtilsNS::accountPositionKey(contract)];
  // An existing entry is kept and merged into, so the market price, market value and PnL from
  // updatePortfolio() survive a position message.
  if (!entry.is_object()) entry = Json::object();
  entry["Position"] = decimal_json(position);
  entry["AverageCost"] = avgCost;
  entry["Currency"] = contract.currency;
  entry["Contract"] = contractToJson(contract);
  publish("ibtws:acct:updates", object);
}

void IBTWS::positionEnd() {
  line("PositionEnd");
  // Publishes every cached account once more, including those that received no position.
  for (const auto& [account, object] : accountUpdates) publish("ibtws:acct:updates", object);
}

void IBTWS::pnl(int reqId, double dailyPnL, double unrealizedPnL, double realizedPnL) {
  line("PnL. ReqId: " + std::to_string(reqId) + ", daily PnL: " + orBlank(dailyPnL) +
       ", unrealized PnL: " + orBlank(unrealizedPnL) + ", realized PnL: " + orBlank(realizedPnL));
  // Only ids still in the map are accepted; unsubAccountUpdatesCommand() empties it.
  const auto found = pnlRequestAccounts.find(reqId);
  if (found == pnlRequestAccounts.end()) return;
  Json& object = accountUpdates[found->second];
  object["account"] = found->second;
  // Each figure passes through pnlValue(), so the three members stay numbers even when TWS sends a
  // NaN or an infinity.
  object["DailyPnL"] = pnlValue(dailyPnL);
  object["UnrealizedPnL"] = pnlValue(unrealizedPnL);
  object["RealizedPnL"] = pnlValue(realizedPnL);
  publish("ibtws:acct:updates", object);
}

// Logged only; no cached object changes.
void IBTWS::pnlSingle(int reqId, api::Decimal pos, double dailyPnL, double unrealizedPnL, double realizedPnL,
                      double value) {
  line("PnL Single. ReqId: " + std::to_string(reqId) + ", pos: " + Utils::decimalString(pos) +
       ", daily PnL: " + orBlank(dailyPnL) + ", unrealized PnL: " + orBlank(unrealizedPnL) +
       ", realized PnL: " + orBlank(realizedPnL) + ", value: " + orBlank(value));
}

// Logged only. These positions are not merged into "Portfolio", which position() and
// updatePortfolio() fill.
void IBTWS::positionMulti(int reqId, const std::string& account, const std::string& modelCode,
                          const api::Contract& contract, api::Decimal pos, double avgCost) {
  line("Position Multi. Request: " + std::to_string(reqId) + ", Account: " + account + ", ModelCode: " + modelCode +
       ", Symbol: " + contract.symbol + ", SecType: " + contract.secType + ", Currency: " + contract.currency +
       ", Position: " + Utils::decimalString(pos) + ", Avg Cost: " + orBlank(avgCost));
}

void IBTWS::positionMultiEnd(int reqId) { line("Position Multi End. Request: " + std::to_string(reqId)); }

// ---- contract details and symbol search

void IBTWS::contractDetails(int reqId, const api::ContractDetails& details) {
  const std::string id = std::to_string(reqId);
  line("ContractDetails begin. ReqId: " + id + "\n" + Utils::contractString(details.contract) +
       Utils::contractDetailsString(details) + "ContractDetails end. ReqId: " + id);
  if (!contractDetailsResults.is_object()) contractDetailsResults = Json::object();
  // Each request has its own list, so answers to overlapping requests do not mix: request 42
  // collects under "reqId_42".
  Json& list = contractDetailsResults["reqId_" + id];
  if (!list.is_array()) list = Json::array();
  list.push_back(UtilsNS::contractDetailsJson(details));
}

void IBTWS::contractDetailsEnd(int reqId) {
  line("ContractDetailsEnd. " + std::to_string(reqId));
  // If no details were collected for the request, nothing is published, here or at the key lookup
  // below.
  if (!contractDetailsResults.is_object()) return;
  const std::string key = "reqId_" + std::to_string(reqId);
  const auto found = contractDetailsResults.find(key);
  if (found == contractDetailsResults.end()) return;
  // The list is moved out before its key is erased, because erasing destroys the element that the
  // iterator points to.
  const Json list = std::move(*found);
  contractDetailsResults.erase(key);
  publish("ibtws:sync", list);
}

// Bond details are logged and not added to contractDetailsResults.
void IBTWS::bondContractDetails(int reqId, const api::ContractDetails& details) {
  const std::string id = std::to_string(reqId);
  line("BondContractDetails begin. ReqId: " + id + "\n" + Utils::contractString(details.contract) +
       "BondContractDetails end. ReqId: " + id);
}

// The whole answer arrives in one call, so nothing is kept between calls. One pass builds both the
// log text and the JSON list.
void IBTWS::symbolSamples(int reqId, const std::vector<api::ContractDescription>& descriptions) {
  std::string text = "Symbol Samples (total=" + std::to_string(descriptions.size()) +
                     ") reqId: " + std::to_string(reqId) + "\n";
  Json list = Json::array();
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const api::Contract& c = descriptions[i].contract;
    text += "Contract (" + std::to_string(i) + "): conId: " + std::to_string(c.conId) + ", symbol: " + c.symbol +
            ", secType: " + c.secType + ", primaryExchange: " + c.primaryExchange + ", currency: " + c.currency +
            ", Derivative Sec-types (" + std::to_string(descriptions[i].derivativeSecTypes.size()) + "):";
    // A new array for each contract, which is why it can be moved into the list entry below.
    Json types = Json::array();
    for (const std::string& type : descriptions[i].derivativeSecTypes) {
      text += " " + type;
      types.push_back(type);
    }
    text += ", description: " + c.description + ", issuerId: " + c.issuerId + "\n";
    list.push_back(Json{{"conId", c.conId},
                        {"currency", c.currency},
                        {"derivativeSecTypes", std::move(types)},
                        {"description", c.description},
                        {"issuerId", c.issuerId},
                        {"primaryExchange", c.primaryExchange},
                        {"secType", c.secType},
                        {"symbol", c.symbol}});
  }
  // The header and each contract end with a line break; the last one is removed before the text is
  // logged as one entry.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  line(std::move(text));
  // Published even when no symbol matched, as an empty array, so a search always gets an answer
  // here.
  publish("ibtws:sync", list);
}

// Logged only; the values of the unnamed parameters, among them both sets, are left out.
void IBTWS::securityDefinitionOptionalParameter(int reqId, const std::string&, int, const std::string& tradingClass,
                                                const std::string& multiplier, const std::set<std::string>&,
                                                const std::set<double>&) {
  line("Security Definition Optional Parameter. Request: " + std::to_string(reqId) + ", Trading Class: " +
       tradingClass + ", Multiplier: " + multiplier);
}

void IBTWS::securityDefinitionOptionalParameterEnd(int reqId) {
  line("Security Definition Optional Parameter End. Request: " + std::to_string(reqId));
}

// Scanner rows are logged one by one and not collected or published.
void IBTWS::scannerData(int reqId, int rank, const api::ContractDetails& details, const std::string& distance,
                        const std::string& benchmark, const std::string& projection, const std::string& legsStr) {
  const api::Contract& c = details.contract;
  line("ScannerData. " + std::to_string(reqId) + " - Rank: " + std::to_string(rank) + ", Symbol: " + c.symbol +
       ", SecType: " + c.secType + ", Currency: " + c.currency + ", Distance: " + distance +
       ", Benchmark: " + benchmark + ", Projection: " + projection + ", Legs String: " + legsStr);
}

void IBTWS::deltaNeutralValidation(int reqId, const api::DeltaNeutralContract& contract) {
  line("DeltaNeutralValidation. " + std::to_string(reqId) + ", ConId: " + std::to_string(contract.conId) +
       ", Delta: " + orBlank(contract.delta) + ", Price: " + orBlank(contract.price));
}

}  // namespace twslink
