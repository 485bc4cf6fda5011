// zir live accumulate: one SessionDailyAccumulator driven by JSON operations
// on standard input (live_driver.h), one answer line each:
//   {"op":"new","session":{"trading_segments":[{"start","end"},...],"session":{"venue","trading_date"},
//                          "session_open","session_close","data_through","bar_time"}}  -> {}
//   {"op":"ingest","bar":BAR,"observed_at":TIME,"merge":false,"id":7}        -> {}
//   {"op":"bootstrap","bars":[BAR,...],"watermark":TIME,"through":TIME}      -> QUALITY
//   {"op":"quality","at":TIME}                                               -> QUALITY
//   {"op":"preview","at":TIME}   -> {"quality","session","bar","source_bar_kind"}
//   {"op":"finalize","bar":BAR,"at":TIME}                                    -> the same
//   {"op":"minute","t":TIME}     -> the stored bar of t's minute, or null
//   {"op":"forming"}             -> the forming daily bar
// ("merge" defaults to false, "id" to none.) Exit codes: 0 end of input, 1 a
// bad line, 2 usage.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "live_commands.h"
#include "live_driver.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/session_daily_accumulator.h"

namespace zir_tool {
namespace {

// The "session" object inside a "new" operation. Two of its JSON keys have other names in the
// resolved session: data_through becomes completed_at and bar_time becomes
// canonical_daily_timestamp (see resolved_from).
struct AccumulateSession {
  std::vector<zir::UtcInterval> trading_segments;
  zir::SessionKey session;
  zir::UtcDateTime session_open{};
  zir::UtcDateTime session_close{};
  zir::UtcDateTime data_through{};
  zir::UtcDateTime bar_time{};
  QUENLOR_RECORD(AccumulateSession,
                 QUENLOR_FIELD(trading_segments, "trading_segments"),
                 QUENLOR_FIELD(session, "session"),
                 QUENLOR_FIELD(session_open, "session_open"),
                 QUENLOR_FIELD(session_close, "session_close"),
                 QUENLOR_FIELD(data_through, "data_through"),
                 QUENLOR_FIELD(bar_time, "bar_time"))
};

struct AccumulateNew {
  AccumulateSession session;
  QUENLOR_RECORD(AccumulateNew, QUENLOR_FIELD(session, "session"))
};

struct AccumulateIngest {
  zir::Bar bar;
  zir::UtcDateTime observed_at{};
  bool merge = false;
  // No value when the key is left out, and handed on that way, so a bar sent without an id stays
  // distinct from one sent with id 0.
  std::optional<std::uint64_t> id;
  QUENLOR_RECORD(AccumulateIngest,
                 QUENLOR_FIELD(bar, "bar"),
                 QUENLOR_FIELD(observed_at, "observed_at"),
                 QUENLOR_FIELD(merge, "merge").with_default(),
                 QUENLOR_FIELD(id, "id"))
};

struct AccumulateBootstrap {
  std::vector<zir::Bar> bars;
  zir::UtcDateTime watermark{};
  zir::UtcDateTime through{};
  QUENLOR_RECORD(AccumulateBootstrap,
                 QUENLOR_FIELD(bars, "bars"),
                 QUENLOR_FIELD(watermark, "watermark"),
                 QUENLOR_FIELD(through, "through"))
};

// Shared by "quality" and "preview", which both take nothing but a time.
struct AccumulateAt {
  zir::UtcDateTime at{};
  QUENLOR_RECORD(AccumulateAt, QUENLOR_FIELD(at, "at"))
};

struct AccumulateFinalize {
  zir::Bar bar;
  zir::UtcDateTime at{};
  QUENLOR_RECORD(AccumulateFinalize, QUENLOR_FIELD(bar, "bar"), QUENLOR_FIELD(at, "at"))
};

struct AccumulateMinute {
  zir::UtcDateTime t{};
  QUENLOR_RECORD(AccumulateMinute, QUENLOR_FIELD(t, "t"))
};

// Takes its argument by value so that the segment list can be moved out of it; the caller passes a
// temporary.
zir::ResolvedExchangeSession resolved_from(AccumulateSession s) {
  zir::ResolvedExchangeSession resolved;
  resolved.segments = std::move(s.trading_segments);
  resolved.session = s.session;
  resolved.session_open = s.session_open;
  resolved.session_close = s.session_close;
  resolved.completed_at = s.data_through;
  resolved.canonical_daily_timestamp = s.bar_time;
  return resolved;
}

}  // namespace

int run_live_accumulate_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live accumulate    (JSON operations on stdin, one per line)\n", stderr);
    return 2;
  }
  // Empty until the first "new". It lives outside the handler so that the session and its bars
  // carry over from one input line to the next.
  std::optional<zir::SessionDailyAccumulator> accumulator;
  // Every operation but "new" reaches the accumulator through this, so an operation sent too early
  // ends in a clear error instead of reading an empty optional.
  const auto current = [&]() -> zir::SessionDailyAccumulator& {
    if (!accumulator) throw zir::InterpreterError::runtime("no session yet: send a \"new\" operation first");
    return *accumulator;
  };
  return run_live_driver(
      "accumulate", std::cin, std::cout, [&](std::string_view op, quenlor::codec::JsonValue& line) -> std::optional<quenlor::codec::JsonValue> {
        using quenlor::codec::to_json_value;
        if (op == "new") {
          // The old session goes before the new arguments are read: a "new" that cannot be read
          // leaves no session at all, not the previous one.
          accumulator.reset();
          accumulator.emplace(resolved_from(read_live_args<AccumulateNew>(line).session));
          return quenlor::codec::JsonValue::object();
        }
        if (op == "ingest") {
          const auto a = read_live_args<AccumulateIngest>(line);
          // The braces fill the observation by position, id first, which is not the field order of
          // AccumulateIngest. Adding or moving a field there must not disturb this list.
          current().ingest_live({a.id, a.bar, a.observed_at, a.merge});
          return quenlor::codec::JsonValue::object();
        }
        if (op == "bootstrap") {
          const auto a = read_live_args<AccumulateBootstrap>(line);
          return to_json_value(current().complete_bootstrap(a.bars, a.watermark, a.through));
        }
        if (op == "quality") return to_json_value(current().quality_through(read_live_args<AccumulateAt>(line).at));
        if (op == "preview") return to_json_value(current().preview(read_live_args<AccumulateAt>(line).at));
        if (op == "finalize") {
          const auto a = read_live_args<AccumulateFinalize>(line);
          return to_json_value(current().finalize_from_reconciled(a.bar, a.at));
        }
        if (op == "minute") {
          const zir::UtcDateTime t = read_live_args<AccumulateMinute>(line).t;
          const auto& minutes = current().minutes();
          // The minute holding t: the last stored minute at or before t, if t lies in it.
          auto found = minutes.upper_bound(t);
          // With minutes 14:30 and 14:32 stored, t = 14:30:45 finds 14:32, steps back to 14:30 and
          // is 45 seconds in, so that bar is the answer. For t = 14:31:10 the step back also gives
          // 14:30, but 70 seconds is too far. The begin() test comes first because an empty map,
          // or a t before the first minute, has no earlier element to step back to.
          if (found != minutes.begin() && t - std::prev(found)->first < std::chrono::minutes(1)) {
            return to_json_value(std::prev(found)->second);
          }
          // A JSON null: the operation is known but has no bar to show. The nullopt at the end
          // means something else, that the operation's name is unknown.
          return quenlor::codec::JsonValue();
        }
        if (op == "forming") return to_json_value(current().forming_bar());
        return std::nullopt;
      });
}

}  // namespace zir_tool
