/*
 * Describes the JSON of an evolution run as plain structs whose field tables tie each C++ member
 * to its key. Renaming a member leaves the JSON alone, while changing a key breaks whoever reads
 * it. Each event struct fills in its own event name; its writer sets the rest before converting
 * it. The parameter structs carry reading rules too, because they also accept arrays. The report
 * and status functions return JSON built directly, without a field table, so their keys are
 * spelled out in their bodies.
 */
#pragma once
// The records evolution runs exchange with the web view: the five events a
// batch pushes ("vazozizuvir_begin", "_child", "_progress", "_log",
// "_end"), the arguments of the step, run, cancel and close commands and
// their replies.
//
// Events use snake_case keys, arguments and typed replies camelCase. An
// optional member is written as null when absent, except the log line's
// "iteration_index" and "data", which are then left out. A number that is
// not finite is written as null. Times are RFC 3339 with "+00:00"
// (log_timestamp). Arguments read from an object (unknown keys ignored, a
// missing or repeated "sessionId" refused) or from an array of every
// member in declaration order ("struct VazozIzuvirSessionIdParams",
// "struct VazozIzuvirRunIterationsParams" in the reader's messages).
//
// The log record has one declaration and so one set of keys for both its
// writers: to_json_text (the batch runner) and to_json_value (the mutation
// engine's emitter).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app::evolution {

using codec::JsonValue;

// These names are also the default event_type of the matching structs, so the name inside a
// payload follows a change made here.
inline constexpr std::string_view kBeginEvent = "vazozizuvir_begin";
inline constexpr std::string_view kChildEvent = "vazozizuvir_child";
inline constexpr std::string_view kProgressEvent = "vazozizuvir_progress";
inline constexpr std::string_view kLogEvent = "vazozizuvir_log";
inline constexpr std::string_view kEndEvent = "vazozizuvir_end";

// The current UTC time, "+00:00", with 0, 3, 6 or 9 fraction digits.
std::string log_timestamp();

// Echoes the settings a batch starts with. The target score is optional and appears as null
// without one, so a reader can rely on the key being there.
struct VazozIzuvirBeginEvent {
  std::string event_type{kBeginEvent};
  std::string session_id;
  std::uint64_t requested_iterations = 0;
  std::optional<double> target_score;
  // Holds a resolved number, not an optional, so a default for an absent argument has to be
  // applied before this is filled; effective_report_interval does that.
  std::uint64_t report_interval = 1;
  std::string started_at;

  QUENLOR_RECORD(VazozIzuvirBeginEvent, QUENLOR_FIELD(event_type, "event_type"),
                 QUENLOR_FIELD(session_id, "session_id"), QUENLOR_FIELD(requested_iterations, "requested_iterations"),
                 QUENLOR_FIELD(target_score, "target_score").null_when_absent(),
                 QUENLOR_FIELD(report_interval, "report_interval"), QUENLOR_FIELD(started_at, "started_at"))
};

// Carries one child with its full code and metrics, so a receiver needs no second request to show
// it. The members from child_id to mutation_note match those of VazozIzuvirEvolveStepResult, apart
// from iteration_index; a change to one usually belongs in the other, with the key in its own case
// style.
struct VazozIzuvirChildEvent {
  std::string event_type{kChildEvent};
  std::string session_id;
  std::string child_id;
  std::string parent_id;
  std::uint64_t generation = 0;
  std::uint64_t iteration_index = 0;
  std::string code;
  // Free-form JSON: the record passes on whatever keys the metrics have and checks none of them.
  JsonValue metrics;
  double improvement_delta = 0.0;
  std::optional<std::string> mutation_note;
  std::string timestamp;

  QUENLOR_RECORD(VazozIzuvirChildEvent, QUENLOR_FIELD(event_type, "event_type"),
                 QUENLOR_FIELD(session_id, "session_id"), QUENLOR_FIELD(child_id, "child_id"),
                 QUENLOR_FIELD(parent_id, "parent_id"), QUENLOR_FIELD(generation, "generation"),
                 QUENLOR_FIELD(iteration_index, "iteration_index"), QUENLOR_FIELD(code, "code"),
                 QUENLOR_FIELD(metrics, "metrics"), QUENLOR_FIELD(improvement_delta, "improvement_delta"),
                 QUENLOR_FIELD(mutation_note, "mutation_note").null_when_absent(),
                 QUENLOR_FIELD(timestamp, "timestamp"))
};

// A snapshot of running totals. It has the same four values as periodic_progress_report plus the
// event name, session and time, so the two should stay in step.
struct VazozIzuvirProgressEvent {
  std::string event_type{kProgressEvent};
  std::string session_id;
  std::uint64_t iteration = 0;
  double best_score = 0.0;
  double success_rate = 0.0;
  std::uint64_t population_size = 0;
  std::string timestamp;

  QUENLOR_RECORD(VazozIzuvirProgressEvent, QUENLOR_FIELD(event_type, "event_type"),
                 QUENLOR_FIELD(session_id, "session_id"), QUENLOR_FIELD(iteration, "iteration"),
                 QUENLOR_FIELD(best_score, "best_score"), QUENLOR_FIELD(success_rate, "success_rate"),
                 QUENLOR_FIELD(population_size, "population_size"), QUENLOR_FIELD(timestamp, "timestamp"))
};

// One log line. The kind and message are plain strings with no fixed set of values enforced here,
// and structured detail goes into data.
struct VazozIzuvirLogEvent {
  std::string event_type{kLogEvent};
  std::string session_id;
  std::optional<std::uint64_t> iteration_index;
  std::string kind;
  std::string message;
  std::optional<JsonValue> data;
  std::string timestamp;

  // Neither optional carries null_when_absent, which is what drops their keys from the output;
  // adding the mark would make them appear as null.
  QUENLOR_RECORD(VazozIzuvirLogEvent, QUENLOR_FIELD(event_type, "event_type"), QUENLOR_FIELD(session_id, "session_id"),
                 QUENLOR_FIELD(iteration_index, "iteration_index"), QUENLOR_FIELD(kind, "kind"),
                 QUENLOR_FIELD(message, "message"), QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(timestamp, "timestamp"))
};

// Closes the account of a batch: what was asked, what was completed, what remains and how it
// ended. The counts are separate members and nothing here keeps them consistent, so the writer
// must. With 10 requested and 4 completed, for instance, it sets both numbers itself.
struct VazozIzuvirEndEvent {
  std::optional<std::string> question;
  std::uint64_t remaining_iterations = 0;
  std::string event_type{kEndEvent};
  std::string session_id;
  std::uint64_t requested_iterations = 0;
  std::uint64_t completed_iterations = 0;
  double final_best_score = 0.0;
  std::uint64_t final_population_size = 0;
  // Optional here, though the same rate is a plain number in the progress event and in
  // VazozIzuvirRunIterationsResult; a reader of this event must accept null.
  std::optional<double> success_rate;
  std::uint64_t total_duration_ms = 0;
  std::string ended_at;
  // Has no default, unlike the status of the run replies, so an event whose writer forgets it goes
  // out with an empty string.
  std::string status;
  std::optional<std::string> error_message;

  QUENLOR_RECORD(VazozIzuvirEndEvent, QUENLOR_FIELD(question, "question").null_when_absent(),
                 QUENLOR_FIELD(remaining_iterations, "remaining_iterations"), QUENLOR_FIELD(event_type, "event_type"),
                 QUENLOR_FIELD(session_id, "session_id"), QUENLOR_FIELD(requested_iterations, "requested_iterations"),
                 QUENLOR_FIELD(completed_iterations, "completed_iterations"),
                 QUENLOR_FIELD(final_best_score, "final_best_score"),
                 QUENLOR_FIELD(final_population_size, "final_population_size"),
                 QUENLOR_FIELD(success_rate, "success_rate").null_when_absent(),
                 QUENLOR_FIELD(total_duration_ms, "total_duration_ms"), QUENLOR_FIELD(ended_at, "ended_at"),
                 QUENLOR_FIELD(status, "status"), QUENLOR_FIELD(error_message, "error_message").null_when_absent())
};

struct VazozIzuvirSessionIdParams {
  std::string session_id;

  QUENLOR_RECORD(VazozIzuvirSessionIdParams, QUENLOR_FIELD(session_id, "sessionId"))
};

// Arguments of a run. The optionals stay unresolved here, so code that uses one has to decide what
// absence means; only the report interval has its rule in this struct.
struct VazozIzuvirRunIterationsParams {
  std::optional<std::string> user_guidance;
  std::string session_id;
  std::optional<std::uint64_t> num_iterations;
  std::optional<double> target_score;
  std::optional<std::uint64_t> report_interval;

  // The order of this table is the order of the array form, with the guidance before the session
  // id. As an array, [null, "s1", 10, 1.5, 0] names session s1, 10 iterations, target 1.5 and
  // interval 0. Inserting or moving a field would shift the meaning of such arrays. The optionals
  // may be left out of an object but not out of an array.
  QUENLOR_RECORD(VazozIzuvirRunIterationsParams,
                 QUENLOR_FIELD(user_guidance, "userGuidance").null_when_absent().required_in_sequence(),
                 QUENLOR_FIELD(session_id, "sessionId"),
                 QUENLOR_FIELD(num_iterations, "numIterations").null_when_absent().required_in_sequence(),
                 QUENLOR_FIELD(target_score, "targetScore").null_when_absent().required_in_sequence(),
                 QUENLOR_FIELD(report_interval, "reportInterval").null_when_absent().required_in_sequence())
  static constexpr std::size_t positional_minimum = 5;

  // Absent means 5; values below 1 count as 1.
  std::uint64_t effective_report_interval() const {
    // Code that needs the interval should call this instead of reading the member, since the
    // result is at least 1: absent gives 5, 0 gives 1 and 20 stays 20.
    return report_interval ? std::max<std::uint64_t>(*report_interval, 1) : 5;
  }
};

// The reply for one step, and also the element type of the children list in the run result, so a
// new member here shows up in both.
struct VazozIzuvirEvolveStepResult {
  bool success = true;
  std::string session_id;
  std::string child_id;
  std::string parent_id;
  std::uint64_t generation = 0;
  std::string code;
  JsonValue metrics;
  double improvement_delta = 0.0;
  std::optional<std::string> mutation_note;

  QUENLOR_RECORD(VazozIzuvirEvolveStepResult, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(session_id, "sessionId"),
                 QUENLOR_FIELD(child_id, "childId"), QUENLOR_FIELD(parent_id, "parentId"),
                 QUENLOR_FIELD(generation, "generation"), QUENLOR_FIELD(code, "code"),
                 QUENLOR_FIELD(metrics, "metrics"), QUENLOR_FIELD(improvement_delta, "improvementDelta"),
                 QUENLOR_FIELD(mutation_note, "mutationNote").null_when_absent())
};

// Answers before the results exist, hence the default status "running" and no scores. Its session
// key is "sessionId", whereas session_status_reply writes "session_id"; readers cannot treat the
// two alike.
struct VazozIzuvirRunIterationsAsyncResult {
  bool success = true;
  std::string session_id;
  std::string status = "running";

  QUENLOR_RECORD(VazozIzuvirRunIterationsAsyncResult, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(session_id, "sessionId"), QUENLOR_FIELD(status, "status"))
};

// The reply that carries a run's results in full.
struct VazozIzuvirRunIterationsResult {
  // Starts as "completed", so a run that stops for another reason has to overwrite it.
  std::string status = "completed";
  std::optional<std::string> question;
  std::uint64_t remaining_iterations = 0;
  bool success = true;
  std::string session_id;
  std::uint64_t requested_iterations = 0;
  std::uint64_t completed_iterations = 0;
  double final_best_score = 0.0;
  std::uint64_t final_population_size = 0;
  double success_rate = 0.0;
  // Raw JSON rather than a record, so the differently shaped objects of periodic_progress_report
  // and target_reached_report both fit. Such objects keep their snake_case keys inside this
  // camelCase reply.
  std::vector<JsonValue> progress_reports;
  std::vector<VazozIzuvirEvolveStepResult> children;

  QUENLOR_RECORD(VazozIzuvirRunIterationsResult, QUENLOR_FIELD(status, "status"),
                 QUENLOR_FIELD(question, "question").null_when_absent(),
                 QUENLOR_FIELD(remaining_iterations, "remainingIterations"), QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(session_id, "sessionId"), QUENLOR_FIELD(requested_iterations, "requestedIterations"),
                 QUENLOR_FIELD(completed_iterations, "completedIterations"),
                 QUENLOR_FIELD(final_best_score, "finalBestScore"),
                 QUENLOR_FIELD(final_population_size, "finalPopulationSize"),
                 QUENLOR_FIELD(success_rate, "successRate"), QUENLOR_FIELD(progress_reports, "progressReports"),
                 QUENLOR_FIELD(children, "children"))
};

// {"iteration", "best_score", "success_rate", "population_size"}.
JsonValue periodic_progress_report(std::uint64_t iteration, double best_score, double success_rate,
                                   std::uint64_t population_size);
// {"iteration", "message": "Target score <shortest> achieved", "best_score"}.
JsonValue target_reached_report(std::uint64_t iteration, double target, double best_score);

// The two small replies: {"success": true, "session_id", "status"}.
JsonValue session_status_reply(std::string_view session_id, std::string_view status);

}  // namespace quenlor::app::evolution
