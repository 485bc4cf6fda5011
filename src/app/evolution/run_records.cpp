/*
 * Builds the small untyped JSON pieces of an evolution run: two kinds of progress report, the
 * status reply and the timestamp text. Scores and rates pass through one helper, so both reports
 * treat values that are not finite alike.
 */
#include "app/evolution/run_records.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/float_text.h"
#include "common/utc_text.h"

namespace quenlor::app::evolution {
namespace {

// NaN and both infinities have no JSON number form, so they become null; 1.25 stays 1.25.
JsonValue number_or_null(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr); }

}  // namespace

std::string log_timestamp() { return rfc3339_now_with_offset(); }

JsonValue periodic_progress_report(std::uint64_t iteration, double best_score, double success_rate,
                                   std::uint64_t population_size) {
  JsonValue report = JsonValue::object();
  report["iteration"] = iteration;
  report["best_score"] = number_or_null(best_score);
  report["success_rate"] = number_or_null(success_rate);
  report["population_size"] = population_size;
  return report;
}

JsonValue target_reached_report(std::uint64_t iteration, double target, double best_score) {
  std::string message = "Target score ";
  append_plain_float_text(message, target);
  message += " achieved";
  JsonValue report = JsonValue::object();
  report["iteration"] = iteration;
  report["message"] = std::move(message);
  report["best_score"] = number_or_null(best_score);
  return report;
}

// The success member is fixed at true, so a failure has to be reported by another route.
JsonValue session_status_reply(std::string_view session_id, std::string_view status) {
  JsonValue reply = JsonValue::object();
  reply["success"] = true;
  reply["session_id"] = std::string(session_id);
  reply["status"] = std::string(status);
  return reply;
}

}  // namespace quenlor::app::evolution
