/*
 * Decides whether each futures contract is collateralised by a broker preview or by its full
 * notional, and records the choice both in a policy and in JSON disclosures. A request enters
 * through request_futures_margins, which trims the account and then either replays frozen
 * decisions or walks the tickers live. The live path checks point value and currency first, then
 * queries on a detached thread and validates the snapshot before accepting it. The finished policy
 * is written into the context by apply_futures_margins, while futures_margin_config_json turns it
 * into a configuration that a later run can replay.
 */
#include "zir/toolserver/tools/futures_margin_setup.h"

#include <cmath>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/codec/json_value_codec.h"
#include "zir/accounting/money.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/futures_margin_json.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace futures_margin_setup_detail {

// Bytes outside a to z pass through unchanged and no locale is consulted, so "usd" becomes "USD"
// on every machine.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return ascii_upper(a) == ascii_upper(b); }

Json snapshot_json(const FuturesMarginSnapshot& snapshot) { return quenlor::codec::to_json_value(snapshot); }

Json full_notional_disclosure(const std::string& ticker, std::string_view reason) {
  Json d = Json::object();
  d["ticker"] = ticker;
  d["mode"] = "full_notional";
  d["basis"] = "price * point_value";
  d["reason"] = std::string(reason);
  return d;
}

// The "reason" key is left out altogether when no reason is given, so a live preview has none and
// a replayed one does.
Json preview_disclosure(const std::string& ticker, const FuturesMarginSnapshot& snapshot,
                        std::optional<std::string_view> reason) {
  Json d = Json::object();
  d["ticker"] = ticker;
  d["mode"] = "broker_preview";
  d["snapshot"] = snapshot_json(snapshot);
  if (reason) d["reason"] = std::string(*reason);
  return d;
}

// Sources are tried in a fixed order: the contract's own metadata, then synthesized metadata, then
// the IB contract. Metadata that exists but names no currency does not end the search. An empty
// result makes prepare_futures_margins refuse the contract, with "None" in the message.
std::optional<std::string> contract_currency(const Ticker& ticker) {
  if (const FuturesMeta* meta = futures_meta(ticker); meta != nullptr && meta->currency) return meta->currency;
  if (std::optional<FuturesMeta> synthesized = synthesized_futures_meta(ticker); synthesized && synthesized->currency) {
    return synthesized->currency;
  }
  if (const IbContract* contract = ticker.if_ib_contract()) return contract->currency;
  return std::nullopt;
}

// What the query's thread hands back: the snapshot, or the text of the error
// it met. A refusal travels as text, not as the error object: the thread
// ends on its own, often after the caller has read the refusal, and an
// object the two shared would then be freed by whichever let go last, an
// ordering kept by reference counts inside the C++ runtime that the thread
// sanitizer cannot see. Running out of memory, and anything that is no
// std::exception, is passed on as it was thrown.
struct PreviewAnswer {
  // Null together with an empty `refusal` and `thrown` means the provider itself returned null;
  // prepare_futures_margins turns that into a failure of its own.
  std::shared_ptr<const FuturesMarginSnapshot> snapshot;
  std::optional<std::string> refusal;
  std::exception_ptr thrown;
};

// One preview, given up after `limit`: the query runs on a thread of its own
// that is left to finish by itself when it is too slow.
std::shared_ptr<const FuturesMarginSnapshot> preview_within(std::shared_ptr<const DataProvider> provider,
                                                            const Ticker& ticker,
                                                            const std::optional<std::string>& account,
                                                            std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<PreviewAnswer>>();
  std::future<PreviewAnswer> pending = promise->get_future();
  // Everything is captured by value because the thread may outlive this call: references to
  // `ticker` or `account` would dangle after a timeout. The shared promise likewise stays alive
  // until the late answer has been stored, even if nobody reads it.
  std::thread([promise, provider = std::move(provider), ticker, account]() {
    PreviewAnswer answer;
    try {
      answer.snapshot = provider->futures_margin(ticker, account);
    } catch (const std::bad_alloc&) {
      answer.thrown = std::current_exception();
    } catch (const std::exception& error) {
      answer.refusal = error.what();
    } catch (...) {
      answer.thrown = std::current_exception();
    }
    promise->set_value(std::move(answer));
  }).detach();
  // A future obtained from a std::promise does not block in its destructor, unlike one from
  // std::async, so this throw really leaves the slow query behind.
  if (pending.wait_for(limit) != std::future_status::ready) throw ToolError("Broker futures margin preview timed out");
  PreviewAnswer answer = pending.get();
  // Rethrown in the caller's thread with its type intact, which lets prepare_futures_margins tell
  // memory exhaustion from a failed preview.
  if (answer.thrown) std::rethrow_exception(std::move(answer.thrown));
  if (answer.refusal) throw ToolError(*answer.refusal);
  return std::move(answer.snapshot);
}

}  // namespace futures_margin_setup_detail

std::string capital_currency_of(const std::optional<std::string>& argument) {
  // The default applies when the argument is absent, not when it is blank: " usd " gives "USD",
  // but a string of spaces gives an empty currency.
  return futures_margin_setup_detail::ascii_upper(text_rules::trim(argument.value_or("USD")));
}

// The snapshot's own check comes first, so the comparisons below read fields that have passed it.
// Without an `account`, a snapshot for whichever account the broker used is accepted.
FuturesMarginSnapshot validate_margin_snapshot(FuturesMarginSnapshot snapshot,
                                               const std::optional<std::string>& account,
                                               const std::string& capital_currency) {
  snapshot.validate();
  if (!futures_margin_setup_detail::equal_ignoring_case(snapshot.currency, capital_currency)) {
    throw ToolError("Broker margin currency " + snapshot.currency + " does not match capital_currency " +
                    capital_currency);
  }
  if (account && snapshot.account != *account) throw ToolError("Broker margin preview account does not match margin_account");
  return snapshot;
}

// Expects `capital_currency` already in upper case, as capital_currency_of returns it: the
// contract's currency is upper-cased before the comparison but this argument is not, so "usd"
// would fail against "USD". A throw abandons the whole setup, including contracts already decided.
FuturesMarginSetup prepare_futures_margins(std::shared_ptr<const DataProvider> provider, std::span<const Ticker> tickers,
                                           const std::optional<std::string>& account,
                                           const std::string& capital_currency, FuturesMarginMode mode,
                                           std::chrono::milliseconds time_limit) {
  using namespace futures_margin_setup_detail;
  FuturesMarginSetup setup;
  for (const Ticker& ticker : tickers) {
    if (!ticker.is_futures()) continue;
    const std::string text = ticker.to_string();
    bool seen = false;
    // The disclosures double as the list of handled contracts, since both outcomes below add one
    // carrying "ticker". A repeated ticker therefore costs no second broker query.
    for (const Json& d : setup.disclosures) seen = seen || d["ticker"] == text;
    if (seen) continue;
    // Checked before the mode is looked at, so a contract without a finite, positive point value
    // is refused even if a broker preview would have succeeded.
    const std::optional<double> point = zir::point_value(ticker);
    if (!point || !std::isfinite(*point) || *point <= 0) {
      throw ToolError("Point value not specified or invalid for futures contract: " + text);
    }
    const std::optional<std::string> currency = contract_currency(ticker);
    if (!currency || ascii_upper(*currency) != capital_currency) {
      throw ToolError("Futures contract " + text + " currency " + (currency ? *currency : std::string("None")) +
                      " does not match capital_currency " + capital_currency + "; no FX conversion is configured");
    }
    if (mode == FuturesMarginMode::FullNotional) {
      setup.policy.set_full_notional(ticker);
      setup.disclosures.push_back(full_notional_disclosure(text, "explicit full_notional request"));
      continue;
    }
    std::string failure;
    // Failures inside this block, whether a timeout, a refusal or a mismatch, end up as text in
    // `failure`; the mode then decides whether that text is fatal. An exception that is no
    // std::exception passes both handlers and leaves the function.
    try {
      std::shared_ptr<const FuturesMarginSnapshot> snapshot =
          preview_within(provider, ticker, account, time_limit);
      if (!snapshot) throw ToolError("Broker futures margin preview returned nothing");
      if (snapshot->requested_ticker != text) throw ToolError("Broker margin preview ticker does not match " + text);
      FuturesMarginSnapshot accepted = validate_margin_snapshot(*snapshot, account, capital_currency);
      // The disclosure has to be built before the next line moves `accepted` into the policy.
      setup.disclosures.push_back(preview_disclosure(text, accepted, std::nullopt));
      setup.policy.snapshots.emplace(text, std::move(accepted));
      continue;
    } catch (const std::bad_alloc&) {
      throw;  // no reason to fall back: the tool ends with its out-of-memory status
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (mode == FuturesMarginMode::BrokerPreview) {
      throw ToolError("Futures margin preview required for " + text + ": " + failure);
    }
    // Reached when the preview failed and the mode does not insist on one: the contract falls back
    // to full notional and the failure text becomes the disclosed reason.
    setup.policy.set_full_notional(ticker);
    setup.disclosures.push_back(full_notional_disclosure(text, failure));
  }
  return setup;
}

FuturesMarginSetup frozen_futures_margins(const FuturesMarginConfig& config, std::span<const Ticker> tickers,
                                          const std::string& capital_currency,
                                          const std::optional<std::string>& account, FuturesMarginMode mode) {
  using namespace futures_margin_setup_detail;
  FuturesMarginSetup setup;
  try {
    setup.policy = validated_collateral_policy(config, tickers, capital_currency, account, mode);
  } catch (const std::exception& error) {
    throw ToolError(error.what());
  }
  for (const Ticker& ticker : tickers) {
    if (!ticker.is_futures()) continue;
    const std::string text = ticker.to_string();
    // A contract without a snapshot in the validated policy is reported as full notional, matching
    // the null that futures_margin_config_json writes for it.
    if (const auto found = setup.policy.snapshots.find(text); found != setup.policy.snapshots.end()) {
      setup.disclosures.push_back(preview_disclosure(text, found->second, "reused frozen snapshot; no broker query"));
    } else {
      setup.disclosures.push_back(
          full_notional_disclosure(text, "reused frozen full-notional decision; no broker query"));
    }
  }
  return setup;
}

void apply_futures_margins(ZirContext& context, const FuturesCollateralPolicy& policy) {
  try {
    policy.apply_to_context(context);
  } catch (const std::exception& error) {
    throw ToolError(error.what());
  }
}

Json futures_margin_config_json(std::span<const Ticker> tickers, const FuturesCollateralPolicy& policy,
                                const std::string& capital_currency) {
  Json decisions = Json::object();
  for (const Ticker& ticker : tickers) {
    if (!ticker.is_futures()) continue;
    const std::string text = ticker.to_string();
    // The first occurrence of a ticker settles its entry; repeats would look up the same policy
    // key again.
    if (decisions.contains(text)) continue;
    const auto found = policy.snapshots.find(text);
    // Null is a recorded decision for full notional, not a gap. With a snapshot for one contract
    // and none for a second, "decisions" holds both tickers, the second mapped to null.
    decisions[text] =
        found == policy.snapshots.end() ? Json(nullptr) : futures_margin_setup_detail::snapshot_json(found->second);
  }
  Json config = Json::object();
  config["capital_currency"] = capital_currency;
  config["decisions"] = std::move(decisions);
  return config;
}

// An InterpreterError becomes a ToolError with the same text; exceptions of other types pass
// through unchanged.
void check_instrument_currency(const Ticker& ticker, const std::string& capital_currency) {
  try {
    validate_instrument_currency(ticker, capital_currency);
  } catch (const InterpreterError& error) {
    throw ToolError(error.what());
  }
}

FuturesMarginSetup request_futures_margins(const std::optional<FuturesMarginConfig>& frozen,
                                           std::shared_ptr<const DataProvider> provider,
                                           std::span<const Ticker> tickers,
                                           const std::optional<std::string>& margin_account,
                                           const std::string& capital_currency, FuturesMarginMode mode) {
  std::optional<std::string> account;
  if (margin_account) {
    const std::string_view trimmed = text_rules::trim(*margin_account);
    if (!trimmed.empty()) account = std::string(trimmed);
  }
  // Frozen decisions win even when a provider is supplied, and the provider is then never touched.
  // The live call passes no limit and so uses kMarginPreviewTimeLimit.
  if (frozen) return frozen_futures_margins(*frozen, tickers, capital_currency, account, mode);
  return prepare_futures_margins(std::move(provider), tickers, account, capital_currency, mode);
}

}  // namespace zir::toolserver
