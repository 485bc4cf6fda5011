#pragma once
// JSON forms of the parameter and stop records, as codecs of the shared
// record codec (common/codec/record.h). Include this header wherever these
// records are read or written, or embedded in a record that is:
//
//   quenlor::codec::to_json_text(param_value)            {"Integer":20}
//   quenlor::codec::read_json_text<zir::ParamMap>(text)
//   quenlor::codec::read_json_value<zir::IndicatorInstance>(std::move(json))
//
// ParamValue   written as a one-member object {"<Variant>": payload} (a
//              Number always as a float, null when not finite; a Style as an
//              array of style names). Read from a bare JSON value by its JSON
//              type: true/false Boolean; an integer in the signed 64-bit
//              range Integer, any other number Number; a string "#..." Color,
//              a date (20240115 or 2024-01-15) Date, a time (093000 or
//              09:30:00) Time, else String; null fails with "null values not
//              supported", arrays and objects with "unsupported value type".
// ParamMap     read only: an object of parameter names and values; a member
//              named "price" (any case) holding an Integer becomes a Field.
// ParamType    written only: {"<Variant>": {fields in declared order}}.
// ParamConfig  written only: "name", "param_type", "description" and
//              "section", the optional members written as null when absent.
// IndicatorInstance  read from {"id", "instanceKey", "params"} or from an
//              array of those three.
// StopType, StopMode, ExitReason  the bare variant name; also read from
//              {"<name>": null}.
// StopSpec     {"stop_type","mode","amount","volatile"}, all required; also an
//              array of the four values.
//
// Errors: readers throw quenlor::codec::CodecError with the exact message;
// writers never throw.
#include "common/codec/record.h"
#include "zir/records/indicator_instance.h"
#include "zir/records/param_records.h"
#include "zir/records/stop_records.h"

namespace zir {

constexpr auto enum_table(StopType) {
  return quenlor::codec::enumeration<StopType>(
      "StopType", {{StopType::StopTypeLoss, "StopTypeLoss", "StopTypeLoss"},
                   {StopType::StopTypeProfit, "StopTypeProfit", "StopTypeProfit"},
                   {StopType::StopTypeTrailing, "StopTypeTrailing", "StopTypeTrailing"},
                   {StopType::StopTypeNBar, "StopTypeNBar", "StopTypeNBar"}});
}

constexpr auto enum_table(StopMode) {
  return quenlor::codec::enumeration<StopMode>(
      "StopMode", {{StopMode::StopModeDisable, "StopModeDisable", "StopModeDisable"},
                   {StopMode::StopModePercent, "StopModePercent", "StopModePercent"},
                   {StopMode::StopModeBars, "StopModeBars", "StopModeBars"},
                   {StopMode::StopModePoint, "StopModePoint", "StopModePoint"},
                   {StopMode::StopModeRisk, "StopModeRisk", "StopModeRisk"}});
}

constexpr auto enum_table(ExitReason) {
  return quenlor::codec::enumeration<ExitReason>(
      "ExitReason", {{ExitReason::RegularExit, "RegularExit", "RegularExit"},
                     {ExitReason::MaxLoss, "MaxLoss", "MaxLoss"},
                     {ExitReason::Profit, "Profit", "Profit"},
                     {ExitReason::Trail, "Trail", "Trail"},
                     {ExitReason::NBar, "NBar", "NBar"},
                     {ExitReason::Ruin, "Ruin", "Ruin"},
                     {ExitReason::MarginCall, "MarginCall", "MarginCall"},
                     {ExitReason::DailyLossLimit, "DailyLossLimit", "DailyLossLimit"}});
}

QUENLOR_RECORD_OF(StopSpec,
                  QUENLOR_FIELD(stop_type, "stop_type"),
                  QUENLOR_FIELD(mode, "mode"),
                  QUENLOR_FIELD(amount, "amount"),
                  QUENLOR_FIELD(volatile_, "volatile"))

}  // namespace zir

namespace quenlor::codec {

template <>
struct ValueCodec<zir::ParamValue> {
  static void write(JsonTextWriter& w, const zir::ParamValue& value);
  static void write(EventSink& w, const zir::ParamValue& value);
  static void read(Content& c, zir::ParamValue& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::ParamValue& value);
};

template <>
struct ValueCodec<zir::ParamMap> {
  static void read(Content& c, zir::ParamMap& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::ParamMap& map);
};

template <>
struct ValueCodec<zir::ParamType> {
  static void write(JsonTextWriter& w, const zir::ParamType& type);
  static void write(EventSink& w, const zir::ParamType& type);
};

template <>
struct ValueCodec<zir::ParamConfig> {
  static void write(JsonTextWriter& w, const zir::ParamConfig& config);
  static void write(EventSink& w, const zir::ParamConfig& config);
};

}  // namespace quenlor::codec
