#pragma once
// The money side of live and paper-live runs (zir_accounting): what a paper
// fill costs, the point value of an instrument, conversion of broker-reported
// amounts into the run's capital currency through the account's FX rates,
// and the guard that only instruments priced in the capital currency take
// part in a run's accounting.
//
//   accounting_records.h  the records a run's checkpoint keeps: ConvertedFee,
//                         RunAccounting (ingest, pnl, realized_by_contract),
//                         LiveCommissionModel (from a script's run options;
//                         charging a fill), the return ledger (ingest_fill)
//   confidence.h          StrategyBaseline, ConfidenceValidator (the CI and
//                         SPRT tests), ConfidenceReport
//   risk_records.h        the risk gate's records and limits
//   risk_gate.h           RiskGate, session_day_key_with, flatten plans
//   money.h               contract_point_value, validated_fx_rate,
//                         convert_account_money, validate_instrument_currency
//
// The books (RunAccounting, LiveReturnLedger, RiskGate) are plain values
// with one owner, the run's execution handler, which calls them from its own
// task: none has a lock. Everything else is a pure function of its
// arguments (the instrument tables are the process-wide, read-only ones),
// safe on any thread.
//
// Errors: InterpreterError (Runtime) carrying exactly one of these texts
// ({ticker} the ticker's text, {base}, {currency}, {capital} the codes given):
//   "invalid modeled commission"                       amount not finite or below 0
//   "unsupported commission model"                     a mode other than 1, 2, 3
//   "futures point value unknown for {ticker}"
//   "missing directed {base}/{currency} broker FX"
//   "invalid, conflicting, stale or future {base}/{currency} broker FX"
//   "unknown monetary currency"                        a code not three capitals A-Z
//   "non-finite monetary amount"
//   "account base currency unknown"
//   "currency conversion overflow"
//   "option contract accounting is unsupported; use stocks or qualified futures"
//   "currency of {ticker} could not be established; use a currency-qualified contract"
//   "{ticker} is priced in {currency}, capital is {capital}; mixed-currency
//    strategies require historical FX and are not supported; use separate
//    currency books"                                   (one line)
// and from RunAccounting::pnl ({ticker} the ticker's text):
//   "execution accounting limit reached; new risk blocked"
//   "execution instrument unknown"
//   "execution side unknown"
//   "invalid execution quantity or price"
//   "broker commission pending; new risk is blocked until fees are known"
//   "mark missing for {ticker}; risk cannot be measured"
//   "non-finite run P&L"
// JSON readers throw quenlor::codec::CodecError.
#include "zir/accounting/accounting_records.h"
#include "zir/accounting/confidence.h"
#include "zir/accounting/money.h"
#include "zir/accounting/risk_gate.h"
#include "zir/accounting/risk_records.h"
