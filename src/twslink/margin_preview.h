#pragma once
// The futures margin preview's pure rules: the what-if order it may send
// and the tests that tell its own callbacks and its account-summary rows.
// The preview's stages run on IBTWS (margin_preview.cpp).

#include <string>
#include <string_view>
#include <vector>

#include "twslink/api/records.h"

namespace twslink {

// The what-if order for one contract: account (the given one, else the
// only managed account), action = side, "MKT", quantity 1, "DAY", what-if
// and transmit set, the preview's order reference. Throws
// std::invalid_argument with the refusal's text: "margin preview requires a
// resolved FUT contract with positive conId", "margin preview side must be
// BUY or SELL", "margin preview requires an initialized broker order id",
// "margin preview requires an explicit account when managed accounts are
// unavailable or ambiguous", "margin preview account is not a managed
// account" (checked in that order).
api::Order makeFuturesMarginPreview(const api::Contract& contract, const std::string& side,
                                    const std::string& account, const std::vector<std::string>& managedAccounts,
                                    long long orderId);

inline bool isOwnMarginPreviewId(bool found, long long clientId, long long ownClientId) {
  return found && clientId == ownClientId;
}

inline bool isOwnMarginPreviewOrder(bool found, long long orderClientId, long long ownClientId, bool whatIf) {
  return whatIf && isOwnMarginPreviewId(found, orderClientId, ownClientId);
}

// A "NetLiquidation" row of the preview's account whose currency is three
// capital letters: the account's base currency.
bool isMarginPreviewBaseCurrency(const std::string& previewAccount, const std::string& rowAccount,
                                 const std::string& tag, const std::string& currency);

// The contract-to-base rate an "ExchangeRate" row gives (finite, above 0,
// below the largest double), or 0 when the row gives none.
double marginPreviewExchangeRate(const std::string& previewAccount, const std::vector<std::string>& managedAccounts,
                                 const std::string& rowAccount, const std::string& tag,
                                 const std::string& rowCurrency, const std::string& contractCurrency,
                                 const std::string& value);

}  // namespace twslink
