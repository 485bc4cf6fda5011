#pragma once
// Crash points: named places in the code where a test harness can have the
// process killed at once, the way a power cut or kill -9 would, to prove
// that whatever was made durable before the point survives and nothing torn
// is left behind.
//
//   QUENLOR_CRASH_POINT("store.before_rename");
//
// Every name is a row of kCrashPointNames below (one table for the whole
// system, so a harness can list them); a name missing from it does not
// compile. The points are compiled in when the build defines
// QUENLOR_CRASH_POINTS (the CMake option of the same name, ON by default and
// OFF for release packages, where the macro is empty and costs nothing).
//
// Environment, read once per process:
//   QUENLOR_CRASH_AT=NAME[:N]  the N-th hit of NAME (N from 1, default 1)
//                              writes "crash point NAME" to standard error and
//                              kills the process with SIGKILL; a NAME that is
//                              not in the table, or an N that is not a
//                              positive whole number, stops the program at
//                              start with "unknown crash point NAME" (or
//                              "invalid crash point count: TEXT") and exit
//                              status 2.
//   QUENLOR_CRASH_TRACE=FILE   appends the name of every hit, one per line,
//                              so a test learns which points a run passes.
//
// Nothing here throws.
#include <array>
#include <string_view>

namespace quenlor::crash {

inline constexpr std::array kCrashPointNames = {
    std::string_view("store.before_rename"),  // the live runs file's new text is in its synced temporary file
    std::string_view("store.after_rename"),   // the temporary file replaced the live runs file; its folder is not yet synced
    std::string_view("store.after_append"),   // a record is synced into the live runs file's journal; the call has not yet returned
    std::string_view("cancel.after_send"),    // a queued intent cancel was sent; the queue is not yet re-read
    std::string_view("allocation.after_place"),  // an allocation cut was placed; the new capital is not yet stored
    std::string_view("stop.after_revision_write"),  // a stop-loss revision is checkpointed, its action not yet sent
    std::string_view("stop.after_realize"),  // the revision's action reached the broker, not yet confirmed
    std::string_view("frontier.after_preflight"),     // a live frontier's recovery is done; its state is written with the next broker call or the record
    std::string_view("frontier.after_registration"),  // the frontier's intents are registered (written with the next broker call or the record)
    std::string_view("frontier.before_record"),       // the frontier is done; its record, which carries its last state, is not stored
    std::string_view("dispatch.before_send"),    // an intent's dispatching state is stored; its order is not yet sent
    std::string_view("dispatch.after_send"),     // the broker took an order; its id is not yet stored
    std::string_view("dispatch.after_id_checkpoint"),  // a sent order's id is taken (stored with the next broker call or the record); its acknowledgement not yet asked
    std::string_view("ack.after_join"),          // a frontier's acknowledgements are in; none yet applied
    std::string_view("winddown.after_pending_write"),  // a close is recorded as pending; it is not yet sent
    std::string_view("winddown.after_close_sent"),     // the broker took a close; its id is not yet stored
    std::string_view("bracket.after_parent"),  // a bracket's parent is placed; its children are not yet sent
    std::string_view("futu.bracket.after_stage"),  // futulink staged a bracket durably; its entry is not yet sent
    std::string_view("futu.bracket.after_send"),   // futulink's bracket entry was answered; its id is not yet recorded
    std::string_view("futu.timed.before_send"),    // a timed release is quarantined durably; its order is not yet sent
    std::string_view("futu.timed.after_send"),     // a timed release was answered; the timed order is not yet settled
};

constexpr bool is_crash_point(std::string_view name) {
  for (const std::string_view known : kCrashPointNames) {
    if (known == name) return true;
  }
  return false;
}

// Whether this build carries the crash points.
bool compiled_in() noexcept;

// Reads the environment (once; later calls do nothing) and ends the process
// with status 2 when QUENLOR_CRASH_AT names no crash point. Programs call it
// first thing in main; a hit reads the environment itself when they did not.
void check_environment() noexcept;

// One pass through the point `name`: traced, and the process killed when it
// is the armed hit. Call it through QUENLOR_CRASH_POINT.
void hit(std::string_view name) noexcept;

}  // namespace quenlor::crash

#if defined(QUENLOR_CRASH_POINTS)
#define QUENLOR_CRASH_POINT(name)                                                         \
  do {                                                                                    \
    static_assert(::quenlor::crash::is_crash_point(name), "not in kCrashPointNames: " name); \
    ::quenlor::crash::hit(name);                                                          \
  } while (false)
#else
#define QUENLOR_CRASH_POINT(name) \
  do {                            \
  } while (false)
#endif
