#pragma once
// zir_capital: the capital rules every money calculation shares.
//
//   instrument.h          Instrument facts (kind, point value, lot, currency)
//                         and the InstrumentReference that answers them
//   option_reading.h      the one reader of numeric, flag and whole-number
//                         script options
//   capital_settings.h    CapitalSizingSettings from a script's options
//   futures_collateral.h  FuturesCollateralPolicy and required_margin_per_unit
//   sizing_probe.h        what a strategy does on one instrument (probe record)
//   min_capital.h         the minimum-capital estimate and its verdict
//   futures_costs.h       futures commission per contract settled for a run
//
// Errors: operations that can fail throw InterpreterError, always its Runtime
// variant, with the texts given at each declaration (futures_costs::prepare
// also passes on the strategy doctor's ZirError for a script that does not
// parse). Lookups never fail.
#include "zir/capital/capital_settings.h"
#include "zir/capital/futures_collateral.h"
#include "zir/capital/futures_costs.h"
#include "zir/capital/instrument.h"
#include "zir/capital/min_capital.h"
#include "zir/capital/option_reading.h"
