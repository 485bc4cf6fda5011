#pragma once
// One indicator script placed on a chart, with the user's parameter values,
// as the user interface describes it. Read from JSON (records_json.h: an
// object with "id", "instanceKey" and "params", or an array of those three);
// handed to the parameter registry.
#include <string>

#include "common/codec/field_table.h"
#include "zir/records/param_records.h"

namespace zir {

struct IndicatorInstance {
  std::string id;            // indicator name and a number, such as RSI1
  std::string instance_key;  // key of this placement on the chart
  ParamMap params;           // the user's parameter values

  QUENLOR_RECORD(IndicatorInstance, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(instance_key, "instanceKey"),
                 QUENLOR_FIELD(params, "params"))
  bool operator==(const IndicatorInstance&) const = default;
};

}  // namespace zir
