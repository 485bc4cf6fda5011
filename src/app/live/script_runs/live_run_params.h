#pragma once
// The text settings of a live run as the engine's enumerations and records,
// spelled the same for a one-shot live run and a supervised session.
//
// The four text parsers take an optional text (absent: the default
// spelling), trim white space, lower-case ASCII letters and look the
// result up; no match fails with the message and that trimmed, lower-cased
// text:
//   order type        default "market": market|mkt, marketonopen|moo|opg,
//                     marketonclose|moc, limit|lmt
//                     "Invalid live order type: {}"
//   execution mode    default "paper-live": live; paper|paperlive|paper-live
//                     "Invalid live execution mode: {}"
//   reconciliation    default "net-to-target": adopt|adoptandmanage|
//                     adopt-and-manage, net|nettotarget|net-to-target,
//                     ignore|isolate|ignoreandisolate|ignore-and-isolate
//                     "Invalid reconciliation policy: {}"
//   confidence test   default "ci-mean": ci|mean|cimean|ci-mean|ci_mean,
//                     sprt|wald|sequential
//                     "Invalid confidence test: {}"
//
// parse_confidence_baseline: the first inline key present (whatever its
// type; its "baseline" member when it has one) read as a StrategyBaseline,
// else "Invalid confidence baseline: {reader's text}"; else the first path
// key holding a string names a JSON file (its "baseline" member, else the
// whole document). Only files inside the trusted backtest directory are
// read (both sides canonical), since the path comes from the request:
//   "Failed to read confidence baseline {path}: outside the trusted backtest directory"
//   "Failed to read confidence baseline {path}: {system text}"
//   "Invalid confidence baseline {path}: {reader's text}"
// No inline key and no path string: no baseline.
//
// Errors: AppError with those texts.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "zir/accounting/confidence.h"
#include "zir/broker/order_request.h"
#include "zir/market/market_enums.h"

namespace quenlor::app {

zir::BrokerOrderType parse_live_order_type(std::optional<std::string_view> text);
zir::ExecutionMode parse_live_execution_mode(std::optional<std::string_view> text);
zir::ReconciliationPolicy parse_reconciliation_policy(std::optional<std::string_view> text);
zir::ConfidenceTest parse_confidence_test(std::optional<std::string_view> text);

// "backtests" under the shared data folder: where exact backtests publish
// their baseline artifacts.
std::filesystem::path trusted_backtest_dir();

std::optional<zir::StrategyBaseline> parse_confidence_baseline(const codec::JsonValue& settings);
// The same against another trusted folder (tests, callers with their own).
std::optional<zir::StrategyBaseline> parse_confidence_baseline(const codec::JsonValue& settings,
                                                               const std::filesystem::path& trusted_dir);

}  // namespace quenlor::app
